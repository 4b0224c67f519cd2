// The agent-terms acceptance: whether the page shows the acceptance card, and
// the person's answers, recorded in the vault.

#include "vault_reads/acceptance.hpp"
#include "vault_reads/agent_engine.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "commands/command_handler.hpp"
#include "decisions/product_editions.hpp"
#include "app/ui_locale.hpp"
#include "utils/user_dirs.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of acceptance_for.
struct AcceptanceForArgs {
  // Only "login", with surrounding blanks ignored, leads to a decision; any other kind, or none,
  // is answered with a null one.
  std::optional<std::string> kind;
  // Serves as the trigger that is looked up among the record's declines.
  std::string slug;
  // Used only when the vault has no usable locale configured.
  std::optional<std::string> locale;
};

/// The arguments of acceptance_answer.
struct AcceptanceAnswerArgs {
  // Recorded as the trigger and, when a question text is given, also as the first half of the
  // question pair.
  std::string slug;
  std::optional<std::string> question_text;
  bool accept;
};

/// The arguments of consent_banner_answer.
struct ConsentBannerAnswerArgs {
  bool accept;
};

}  // namespace
}  // namespace qm::command_handler

// These specialisations stand outside the command namespace because a template of qm::codec cannot
// be specialised inside it. They follow the completed argument structs and come before the
// commands that use them, since a specialisation must be declared before its first use.
template <>
struct qm::codec::Describe<qm::command_handler::AcceptanceForArgs> {
  static constexpr std::string_view name = "AcceptanceForArgs";
  static constexpr auto fields = std::make_tuple(
      field("kind", &command_handler::AcceptanceForArgs::kind),
      field("slug", &command_handler::AcceptanceForArgs::slug),
      field("locale", &command_handler::AcceptanceForArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::AcceptanceAnswerArgs> {
  static constexpr std::string_view name = "AcceptanceAnswerArgs";
  // The quoted names are the keys the page sends, so "questionText" must stay in step with the
  // page even if the member is renamed.
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::AcceptanceAnswerArgs::slug),
      field("questionText", &command_handler::AcceptanceAnswerArgs::question_text),
      field("accept", &command_handler::AcceptanceAnswerArgs::accept));
};

template <>
struct qm::codec::Describe<qm::command_handler::ConsentBannerAnswerArgs> {
  static constexpr std::string_view name = "ConsentBannerAnswerArgs";
  static constexpr auto fields = std::make_tuple(
      field("accept", &command_handler::ConsentBannerAnswerArgs::accept));
};

namespace qm::command_handler {
namespace {

using command_table::LocaleArgs;
using command_table::NoArgs;

/// The acceptance card for the chosen agent engine and the locale. The card
/// before closing (first run's) quits on a decline; a question card's lets
/// the person fetch the file themselves. Null when it cannot be written.
nlohmann::ordered_json acceptance_card_copy(const CommandContext& ctx, const std::optional<std::string>& locale,
                                            bool before_close) {
  using namespace agent_acceptance;
  // Any engine other than Codex takes the second provider. The same value picks the links and goes
  // into the card, so the two agree.
  const Provider provider =
      agent_engine::chosen(ctx.vault) == agent_engine::Engine::Codex ? Provider::OpenAi : Provider::Anthropic;
  const AcceptanceCard card =
      acceptance_card(agent_acceptance::Platform::Pc, product_editions::Edition::Quillmere,
                      before_close ? DeclineVariant::Quit : DeclineVariant::FetchByHand, user_dirs::app_name(),
                      terms_links(provider), provider, ui_locale::choose(ctx.vault, locale));
  // Going through JSON text turns the card into a value that can be nested in the answer with its
  // keys in order. If that text does not parse, the copy is null although the decision still reads
  // "present".
  auto value = codec::parse_ordered_json(codec::to_json(card));
  return value ? std::move(*value) : nlohmann::ordered_json(nullptr);
}

// The record is read afresh on each call, so an answer given a moment ago already counts. A card
// is built only for "present"; "proceed" and "withheld" carry a null copy.
nlohmann::ordered_json decision_with_card(CommandContext& ctx, std::string_view trigger,
                                          const std::optional<std::string>& locale, bool before_close) {
  const auto status = acceptance::status_for_trigger(trigger, acceptance::read_record(ctx.vault));
  nlohmann::ordered_json out;
  out["decision"] = status;
  out["copy"] = status == "present" ? acceptance_card_copy(ctx, locale, before_close) : nullptr;
  return out;
}

Answer acceptance_for(CommandContext& ctx, const AcceptanceForArgs& args) {
  const auto kind = args.kind;
  // This answer holds the "decision" key alone, without "copy", and the record is not read for it.
  if (!kind || ascii::trim(*kind) != "login") {
    nlohmann::ordered_json out;
    out["decision"] = nullptr;
    return out;
  }
  return decision_with_card(ctx, args.slug, args.locale, false);
}

// Looks under the same trigger that accept_for_close and a refused consent banner record, so a
// decline given there is found here as "withheld".
Answer acceptance_before_close(CommandContext& ctx, const LocaleArgs& args) {
  return decision_with_card(ctx, acceptance::kCloseTrigger, args.locale, true);
}

// The result comes from the record as read back, not from the one just built. A failed write is an
// error, while a record that reads back as none gives false.
Result<bool> accept_for_close(CommandContext& ctx) {
  auto rec = acceptance::accepted_record(acceptance::read_record(ctx.vault), app_log::utc_timestamp(),
                                         std::string(acceptance::kCloseTrigger), std::nullopt);
  auto back = acceptance::record(ctx.vault, rec);
  if (!back) return fail(back.error());
  return *back && (*back)->accepted_at.has_value();
}

Answer acceptance_accept_for_close(CommandContext& ctx, const NoArgs&) {
  auto accepted = accept_for_close(ctx);
  if (!accepted) return fail(accepted.error());
  return *accepted;
}

Answer acceptance_answer(CommandContext& ctx, const AcceptanceAnswerArgs& args) {
  const std::string slug = args.slug;
  const bool accept = args.accept;
  auto current = acceptance::read_record(ctx.vault);
  std::optional<std::pair<std::string, std::string>> question;
  // The question only goes along with an acceptance; on a decline it is dropped and just the slug
  // is recorded.
  if (auto text = args.question_text) question = std::pair{slug, *text};
  const auto rec = accept ? acceptance::accepted_record(std::move(current), app_log::utc_timestamp(), slug, question)
                          : acceptance::declined_record(std::move(current), slug);
  auto back = acceptance::record(ctx.vault, rec);
  if (!back) return fail(back.error());
  // Unlike accept_for_close, a record that reads back as none is an error here, not false.
  if (!*back) return fail(std::string("it did not read back"));
  const auto& d = (*back)->declined;
  // True means that the answer given is now on disk. After a decline it therefore says the slug is
  // among the declines, not that the terms were accepted.
  return accept ? (*back)->accepted_at.has_value() : std::find(d.begin(), d.end(), slug) != d.end();
}

Answer consent_banner_answer(CommandContext& ctx, const ConsentBannerAnswerArgs& args) {
  // An acceptance takes the same path as the card before closing and leaves the application
  // running.
  if (args.accept) return acceptance_accept_for_close(ctx, NoArgs{});
  // A refusal ends the application, whatever became of its record.
  (void)acceptance::record(ctx.vault, acceptance::declined_record(acceptance::read_record(ctx.vault),
                                                                  std::string(acceptance::kCloseTrigger)));
  // Quitting comes after the attempt to record, so that the decline has its chance to reach the
  // disk first.
  ctx.shell.quit();
  return false;
}

}  // namespace

std::span<const command_table::Command> acceptance_commands() {
  using namespace command_table;
  // The table is static because the returned span points into it and must stay valid after the
  // call. Each quoted name is the one its command is registered under, so a new command needs an
  // entry here as well as its function.
  static constexpr Command kCommands[] = {
      command<acceptance_for>("acceptance_for", kNow),
      command<acceptance_before_close>("acceptance_before_close", kNow),
      command<acceptance_answer>("acceptance_answer", kNow),
      command<acceptance_accept_for_close>("acceptance_accept_for_close", kNow),
      command<consent_banner_answer>("consent_banner_answer", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
