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

using command_table::Args;

/// The acceptance card for the chosen agent engine and the locale. The card
/// before closing (first run's) quits on a decline; a question card's lets
/// the person fetch the file themselves. Null when it cannot be written.
nlohmann::ordered_json acceptance_card_copy(const CommandContext& ctx, const std::optional<std::string>& locale,
                                            bool before_close) {
  using namespace agent_acceptance;
  const Provider provider =
      agent_engine::chosen(ctx.vault) == agent_engine::Engine::Codex ? Provider::OpenAi : Provider::Anthropic;
  const AcceptanceCard card =
      acceptance_card(agent_acceptance::Platform::Pc, product_editions::Edition::Quillmere,
                      before_close ? DeclineVariant::Quit : DeclineVariant::FetchByHand, user_dirs::app_name(),
                      terms_links(provider), provider, ui_locale::choose(ctx.vault, locale));
  auto value = codec::parse_ordered_json(codec::to_json(card));
  return value ? std::move(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json decision_with_card(CommandContext& ctx, std::string_view trigger,
                                          const std::optional<std::string>& locale, bool before_close) {
  const auto status = acceptance::status_for_trigger(trigger, acceptance::read_record(ctx.vault));
  nlohmann::ordered_json out;
  out["decision"] = status;
  out["copy"] = status == "present" ? acceptance_card_copy(ctx, locale, before_close) : nullptr;
  return out;
}

Answer acceptance_for(CommandContext& ctx, const Args& args) {
  const auto kind = args.optional_text(0);
  if (!kind || ascii::trim(*kind) != "login") {
    nlohmann::ordered_json out;
    out["decision"] = nullptr;
    return out;
  }
  return decision_with_card(ctx, args.text(1), args.optional_text(2), false);
}

Answer acceptance_before_close(CommandContext& ctx, const Args& args) {
  return decision_with_card(ctx, acceptance::kCloseTrigger, args.optional_text(0), true);
}

Result<bool> accept_for_close(CommandContext& ctx) {
  auto rec = acceptance::accepted_record(acceptance::read_record(ctx.vault), app_log::utc_timestamp(),
                                         std::string(acceptance::kCloseTrigger), std::nullopt);
  auto back = acceptance::record(ctx.vault, rec);
  if (!back) return fail(back.error());
  return *back && (*back)->accepted_at.has_value();
}

Answer acceptance_accept_for_close(CommandContext& ctx, const Args&) {
  auto accepted = accept_for_close(ctx);
  if (!accepted) return fail(accepted.error());
  return *accepted;
}

Answer acceptance_answer(CommandContext& ctx, const Args& args) {
  const std::string slug = args.text(0);
  const bool accept = args.flag(2);
  auto current = acceptance::read_record(ctx.vault);
  std::optional<std::pair<std::string, std::string>> question;
  if (auto text = args.optional_text(1)) question = std::pair{slug, *text};
  const auto rec = accept ? acceptance::accepted_record(std::move(current), app_log::utc_timestamp(), slug, question)
                          : acceptance::declined_record(std::move(current), slug);
  auto back = acceptance::record(ctx.vault, rec);
  if (!back) return fail(back.error());
  if (!*back) return fail(std::string("it did not read back"));
  const auto& d = (*back)->declined;
  return accept ? (*back)->accepted_at.has_value() : std::find(d.begin(), d.end(), slug) != d.end();
}

Answer consent_banner_answer(CommandContext& ctx, const Args& args) {
  if (args.flag(0)) return acceptance_accept_for_close(ctx, args);
  // A refusal ends the application, whatever became of its record.
  (void)acceptance::record(ctx.vault, acceptance::declined_record(acceptance::read_record(ctx.vault),
                                                                  std::string(acceptance::kCloseTrigger)));
  ctx.shell.quit();
  return false;
}

}  // namespace

void add_acceptance_commands(BodyTable& table) {
  table.emplace("acceptance_for", acceptance_for);
  table.emplace("acceptance_before_close", acceptance_before_close);
  table.emplace("acceptance_answer", acceptance_answer);
  table.emplace("acceptance_accept_for_close", acceptance_accept_for_close);
  table.emplace("consent_banner_answer", consent_banner_answer);
}

}  // namespace qm::command_handler
