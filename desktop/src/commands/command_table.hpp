#pragma once
// The one shape of a page's command: a row of the command table holding its
// name, how it runs, its argument record and its body. A body reads its
// record (a struct described for the codec next to it) and answers a value
// tree or a record the codec writes. The rows live in the screens' files, a
// slice each, joined into one table by command_table.cpp; a command whose
// screen has no body yet is declared with its record alone and answers
// "Command {} not found" until its body comes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"

namespace qm::command_handler {
struct CommandContext;
}

namespace qm::command_table {

/// Immediate commands run on the thread that delivers the page's calls;
/// background ones on the command pool.
enum class Run { Immediate, Background };

/// A command's answer as JSON text, or its refusal.
using Settled = Result<std::string>;
/// Reads the argument record from a call's argument object and runs the body.
using Call = Settled (*)(command_handler::CommandContext&, std::string_view name, const nlohmann::json& payload);
/// Reads the argument record only: whether the call's arguments would do.
using Check = Status (*)(std::string_view name, const nlohmann::json& payload);

struct Command {
  std::string_view name;
  Run run = Run::Background;
  Check check = nullptr;
  /// None: declared, without a body yet.
  Call call = nullptr;
};

/// The record of a command that takes no arguments.
struct NoArgs {};
/// The records of the commands that take only the page's locale, or one
/// text: a period, a name or an id.
struct LocaleArgs {
  std::optional<std::string> locale;
};
struct PeriodArgs {
  std::string period;
};
struct NameArgs {
  std::string name;
};
struct IdArgs {
  std::string id;
};

/// A field adapter: a value tree that must be an object ("a map").
struct AnObject {
  static bool read(codec::ValueSource& s, nlohmann::json& out);
  static void write(codec::ValueSink& w, const nlohmann::json& v);
};

/// Every declared command, in the screens' order.
std::span<const Command> commands();
/// The command of exactly this name (no folding, no trimming).
const Command* find(std::string_view name);

/// "invalid args `{key}` for command `{name}`: {reason}".
Error refusal(std::string_view name, std::string_view key, std::string_view reason);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class Body>
struct body_traits;
template <class A, class T>
struct body_traits<Result<T> (*)(command_handler::CommandContext&, const A&)> {
  using Args = A;
  using Answer = T;
};

template <class R, class F>
bool read_field(R& record, const F& f, std::string_view name, const nlohmann::json& payload,
                std::optional<Error>& error) {
  using M = typename F::Member;
  M& member = record.*(f.member);
  const nlohmann::json* value = nullptr;
  if (payload.is_object())
    if (auto it = payload.find(f.key); it != payload.end()) value = &*it;
  if (value == nullptr || (value->is_null() && (is_optional<M>::value || f.null_default))) {
    if constexpr (is_optional<M>::value) {
      member.reset();
      return true;
    } else {
      if (f.has_default) {
        member = f.default_fn != nullptr ? f.default_fn() : M{};
        return true;
      }
      error = refusal(name, f.key, fmt::format("command {} missing required key {}", name, f.key));
      return false;
    }
  }
  codec::JsonValueSource source(*value);
  bool read = false;
  if constexpr (std::is_same_v<typename F::AdapterType, codec::NoAdapter>) {
    read = codec::read_value(source, member);
  } else {
    read = F::AdapterType::read(source, member);
  }
  if (!read) error = refusal(name, f.key, source.error().text());
  return read;
}
}  // namespace detail

/// Reads a call's argument object into the record, field by field in the
/// record's order, each value through the codec. A key left out, or null
/// where the field is optional, reads as none; other keys are passed by; an
/// argument that is not an object leaves every key out. Refusals: "invalid
/// args `{key}` for command `{name}`: {reason}", the reason "command {name}
/// missing required key {key}" or the codec's description of the mismatch.
template <class Args>
Result<Args> read_args(std::string_view name, const nlohmann::json& payload) {
  Args record{};
  std::optional<Error> error;
  const bool read = std::apply(
      [&](const auto&... f) { return (detail::read_field(record, f, name, payload, error) && ...); },
      codec::Describe<Args>::fields);
  if (!read) return std::unexpected(std::move(*error));
  return record;
}

/// An answer as JSON text: a value tree as it is, a record as the codec
/// writes it.
template <class T>
std::string answer_text(const T& answer) {
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return codec::write_ordered_json(answer);
  } else {
    return codec::to_json(answer);
  }
}

template <class Args>
Status check_args(std::string_view name, const nlohmann::json& payload) {
  auto args = read_args<Args>(name, payload);
  if (!args) return std::unexpected(std::move(args.error()));
  return {};
}

template <auto Body>
Settled call_body(command_handler::CommandContext& ctx, std::string_view name, const nlohmann::json& payload) {
  using Traits = detail::body_traits<decltype(Body)>;
  auto args = read_args<typename Traits::Args>(name, payload);
  if (!args) return std::unexpected(std::move(args.error()));
  auto answer = Body(ctx, *args);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer_text(*answer);
}

/// The row of a command and its body, `Result<T> body(CommandContext&, const
/// Args&)`: the body's parameter names the argument record.
template <auto Body>
constexpr Command command(std::string_view name, Run run) {
  using Args = typename detail::body_traits<decltype(Body)>::Args;
  return Command{name, run, &check_args<Args>, &call_body<Body>};
}

/// The row of a command declared with its argument record, without a body.
template <class Args>
constexpr Command declared(std::string_view name, Run run) {
  return Command{name, run, &check_args<Args>, nullptr};
}

/// Commands that wait on the daemon (a request under the client's time
/// limits, or a start or stop of the daemon) run on the pool, so that a slow
/// daemon never freezes the window: the page awaits every answer.
inline constexpr Run kNow = Run::Immediate;
inline constexpr Run kBack = Run::Background;
inline constexpr Run kWaits = Run::Background;

}  // namespace qm::command_table

namespace qm::command_handler {

// The slices of the table, one per screen's file.
std::span<const command_table::Command> acceptance_commands();
std::span<const command_table::Command> account_commands();
std::span<const command_table::Command> clip_commands();
std::span<const command_table::Command> daemon_commands();
std::span<const command_table::Command> first_run_commands();
std::span<const command_table::Command> first_run_words_commands();
std::span<const command_table::Command> life_commands();
std::span<const command_table::Command> machine_commands();
std::span<const command_table::Command> page_rule_commands();
std::span<const command_table::Command> people_commands();
std::span<const command_table::Command> problem_report_commands();
std::span<const command_table::Command> question_answer_commands();
std::span<const command_table::Command> question_list_commands();
std::span<const command_table::Command> review_commands();
std::span<const command_table::Command> round_permission_commands();
std::span<const command_table::Command> screen_rule_commands();
std::span<const command_table::Command> send_back_commands();
std::span<const command_table::Command> session_commands();
std::span<const command_table::Command> sessions_commands();
std::span<const command_table::Command> shell_commands();
std::span<const command_table::Command> shell_words_commands();
std::span<const command_table::Command> story_commands();
/// The commands of the screens still to come: their records, no bodies.
std::span<const command_table::Command> awaited_commands();


}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_table::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct qm::codec::Describe<qm::command_table::LocaleArgs> {
  static constexpr std::string_view name = "LocaleArgs";
  static constexpr auto fields = std::make_tuple(field("locale", &qm::command_table::LocaleArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_table::PeriodArgs> {
  static constexpr std::string_view name = "PeriodArgs";
  static constexpr auto fields = std::make_tuple(field("period", &qm::command_table::PeriodArgs::period));
};

template <>
struct qm::codec::Describe<qm::command_table::NameArgs> {
  static constexpr std::string_view name = "NameArgs";
  static constexpr auto fields = std::make_tuple(field("name", &qm::command_table::NameArgs::name));
};

template <>
struct qm::codec::Describe<qm::command_table::IdArgs> {
  static constexpr std::string_view name = "IdArgs";
  static constexpr auto fields = std::make_tuple(field("id", &qm::command_table::IdArgs::id));
};
