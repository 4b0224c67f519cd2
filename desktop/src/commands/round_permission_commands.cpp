// What unattended rounds may do on this computer: the rules the person
// allowed (from the daemon), the round-permission cards that wait for an
// answer (read from the vault's questions folder), the person's answer to
// such a card and the removal of a rule.
//
// An answer is carried out by the daemon only with its answer token, which
// the daemon writes for the person's own programs (0600, beside its other
// local data); a round that can reach the daemon's port cannot read it, so a
// card can be answered from this application and from nowhere else.

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/round_permission_texts.hpp"
#include "app/ui_locale.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of round_permission_remove.
struct RoundPermissionRemoveArgs {
  std::string card;
};

/// The arguments of round_permission_answer.
struct RoundPermissionAnswerArgs {
  std::string card;
  std::string answer;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::RoundPermissionRemoveArgs> {
  static constexpr std::string_view name = "RoundPermissionRemoveArgs";
  static constexpr auto fields = std::make_tuple(
      field("card", &command_handler::RoundPermissionRemoveArgs::card));
};

template <>
struct qm::codec::Describe<qm::command_handler::RoundPermissionAnswerArgs> {
  static constexpr std::string_view name = "RoundPermissionAnswerArgs";
  static constexpr auto fields = std::make_tuple(
      field("card", &command_handler::RoundPermissionAnswerArgs::card),
      field("answer", &command_handler::RoundPermissionAnswerArgs::answer));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {

using command_table::LocaleArgs;

/// The daemon's answer as a JSON object; a body that is none is a refusal.
Result<nlohmann::ordered_json> daemon_object(const daemon_link::Reply& reply) {
  auto value = daemon_link::read_answer(reply);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail("the daemon's answer is not a JSON object");
  return std::move(*value);
}

/// A daemon answer whose "ok" is false is a refusal with its "error".
Status refused(const nlohmann::ordered_json& answer) {
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || ok->get<bool>()) return {};
  return fail(daemon_link::error_or(answer, "the daemon refused"));
}

/// The open round-permission cards of the active identity, oldest name first.
nlohmann::ordered_json asking_cards(const fs::path& vault) {
  std::vector<fs::path> cards;
  std::error_code ec;
  for (fs::directory_iterator it(vault_reads::questions_dir(vault), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") cards.push_back(it->path());
  std::sort(cards.begin(), cards.end());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& card : cards) {
    auto text = file_text::read_all(card);
    if (!text || !vault_reads::front_matter_field(*text, "round_permission")) continue;
    if (vault_reads::front_matter_field(*text, "status").value_or("") != "open") continue;
    nlohmann::ordered_json row;
    row["card"] = unicode::path_to_utf8_lossy(card.stem());
    row["question"] = vault_reads::front_matter_field(*text, "question").value_or("");
    out.push_back(std::move(row));
  }
  return out;
}

Answer round_permissions(CommandContext& ctx, const LocaleArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  nlohmann::ordered_json words;
  for (std::string_view key : {"perm_title", "perm_intro", "perm_could_not_ask", "perm_empty", "perm_allowed_on",
                               "perm_remove", "perm_remove_failed"})
    words[std::string(key)] = std::string(i18n::text("sessions", key, locale).value_or(key));
  const auto labels = round_permission_texts::answer_labels(locale);
  words["allow"] = labels.allow;
  words["not_now"] = labels.not_now;
  words["never"] = labels.never;
  nlohmann::ordered_json out;
  auto listed = daemon_object(daemon_link::daemon_get(ctx.vault, "/round-permissions"));
  if (listed && refused(*listed)) {
    out["ok"] = true;
    out["words"] = std::move(words);
    out["allowed"] = nlohmann::ordered_json::array();
    if (auto allowed = listed->find("allowed"); allowed != listed->end() && allowed->is_array())
      for (const auto& entry : *allowed) {
        nlohmann::ordered_json row;
        for (const char* key : {"rules", "at", "what", "card"})
          row[key] = entry.contains(key) ? entry[key] : nlohmann::ordered_json(nullptr);
        out["allowed"].push_back(std::move(row));
      }
  } else {
    out["ok"] = false;
    out["words"] = std::move(words);
    out["error"] = listed ? refused(*listed).error().display() : listed.error().display();
  }
  out["asking"] = asking_cards(ctx.vault);
  return out;
}

Answer round_permission_remove(CommandContext& ctx, const RoundPermissionRemoveArgs& args) {
  auto answer = daemon_object(daemon_link::daemon_post(ctx.vault, "/round-permissions/remove", {{"card", args.card}}));
  nlohmann::ordered_json out;
  out["ok"] = answer && refused(*answer).has_value();
  if (!out["ok"].get<bool>()) out["error"] = answer ? refused(*answer).error().display() : answer.error().display();
  return out;
}

Answer round_permission_answer(CommandContext& ctx, const RoundPermissionAnswerArgs& args) {
  const std::string answer = args.answer;
  if (answer != "allow" && answer != "not_now" && answer != "never")
    return fail(fmt::format("answer must be allow, not_now or never, not {}", answer));
  const fs::path token_file = user_dirs::app_local_data_dir() / user_dirs::kAnswerTokenFile;
  auto token = file_text::read_all(token_file);
  if (!token) return fail(fmt::format("the daemon's answer token could not be read: {}", token.error().message()));
  const std::string secret(unicode::trim_white_space(*token));
  auto reply = daemon_object(daemon_link::daemon_post(ctx.vault, "/round-permissions/answer",
                                                      {{"card", args.card}, {"answer", answer}},
                                                      {"X-Answer-Token: " + secret}));
  if (!reply) return fail(reply.error());
  QM_TRY(refused(*reply));
  return std::move(*reply);
}

}  // namespace

std::span<const command_table::Command> round_permission_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<round_permissions>("round_permissions", kBack),
      command<round_permission_remove>("round_permission_remove", kBack),
      command<round_permission_answer>("round_permission_answer", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
