#pragma once
// The pages' commands as declared (command_list.cpp): names, how each runs,
// and the parameters with their argument keys and kinds; and the reading of a
// call's argument object into a command's arguments, with the refusal texts
// the pages see.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

#include <nlohmann/json.hpp>

namespace qm::command_table {

/// Immediate commands run on the thread that delivers the page's calls;
/// background ones on the command pool.
enum class Run { Immediate, Background };

enum class ValueKind { Text, Whole, Signed, U16, Number, Flag, Texts, Wholes, Bytes, Object, Any };

struct CommandRow {
  std::string_view name;
  Run run;
  std::string_view params;  // "key:kind?, ..." as command_list.cpp describes
};
std::span<const CommandRow> command_rows();

struct Param {
  std::string key;
  ValueKind kind = ValueKind::Text;
  bool optional = false;
};

struct Command {
  std::string_view name;
  Run run = Run::Background;
  std::vector<Param> params;
};

/// Parses one row's parameter text; fails with the piece it could not read.
Result<std::vector<Param>> parse_params(std::string_view text);

/// Every declared command, parsed once.
const std::vector<Command>& commands();
/// The command of exactly this name (no folding, no trimming).
const Command* find(std::string_view name);

/// A command's arguments, in parameter order; an optional one left out or
/// given as null is null here.
class Args {
 public:
  explicit Args(std::vector<nlohmann::json> values) : values_(std::move(values)) {}
  const nlohmann::json& at(std::size_t i) const { return values_.at(i); }
  bool present(std::size_t i) const { return !values_.at(i).is_null(); }
  std::string text(std::size_t i) const { return values_.at(i).get<std::string>(); }
  std::optional<std::string> optional_text(std::size_t i) const;
  bool flag(std::size_t i) const { return values_.at(i).get<bool>(); }
  std::uint64_t whole(std::size_t i) const { return values_.at(i).get<std::uint64_t>(); }
  std::int64_t signed_whole(std::size_t i) const { return values_.at(i).get<std::int64_t>(); }
  double number(std::size_t i) const { return values_.at(i).get<double>(); }
  std::vector<std::string> texts(std::size_t i) const;

 private:
  std::vector<nlohmann::json> values_;
};

/// Reads a call's argument object. Refusals: "invalid args `{key}` for
/// command `{name}`: {reason}", the reason "command {name} missing required
/// key {key}" or the JSON reader's description of a mismatch.
Result<Args> read_args(const Command& command, const nlohmann::json& payload);

}  // namespace qm::command_table
