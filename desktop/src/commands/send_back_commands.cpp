// A question card sent back instead of answered: the person's reasons, their
// words and the passage they quoted are written into the card (its front
// matter and a section at the end), so that the agents rework the card or,
// when it is only "not relevant", drop it. On request a report goes to the
// product team as well; a report that does not go is said in the answer and
// never undoes the card.

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "vault_reads/card_texts.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/i18n.hpp"
#include "vault_reads/demo_household.hpp"
#include "app/ui_locale.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of send_back_question.
struct SendBackQuestionArgs {
  std::string slug;
  nlohmann::json send;
  std::optional<std::string> locale;
  std::vector<std::string> attachments;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::SendBackQuestionArgs> {
  static constexpr std::string_view name = "SendBackQuestionArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::SendBackQuestionArgs::slug),
      field("send", &command_handler::SendBackQuestionArgs::send).with<command_table::AnObject>(),
      field("locale", &command_handler::SendBackQuestionArgs::locale),
      field("attachments", &command_handler::SendBackQuestionArgs::attachments).null_as_default());
};

namespace qm::command_handler {
namespace fs = std::filesystem;

namespace {

using card_frontmatter::KeyValue;
using card_frontmatter::quote_value;

constexpr std::string_view kLogTopic = "something-off";
constexpr std::string_view kApp = "Quillmere";
/// How much of the card a report to the team carries, in characters.
constexpr std::size_t kReportCardChars = 12000;

/// The reasons in the order they are always written.
constexpr std::array<std::string_view, 7> kReasons = {
    "writing_ai", "misunderstood", "not_good_enough", "wrong_question", "out_of_date", "not_relevant", "broken"};

struct SendBack {
  std::vector<std::string_view> reasons;  // chosen, in the order above, each once
  std::string comment;                    // trimmed
  std::string quote;                      // trimmed
  bool to_team = false;
  /// Every chosen reason is "not relevant": the card is dropped.
  bool dropped() const {
    return !reasons.empty() && std::ranges::all_of(reasons, [](auto r) { return r == "not_relevant"; });
  }
};

/// The chosen reasons among `codes`, in the written order, each once.
std::vector<std::string_view> in_order(const std::vector<std::string>& codes) {
  std::vector<std::string_view> out;
  for (auto reason : kReasons)
    if (std::ranges::find(codes, reason) != codes.end()) out.push_back(reason);
  return out;
}

/// Reads the "send" argument; fails as the argument reader does.
Result<SendBack> read_send(const nlohmann::json& send) {
  auto refuse = [](std::string reason) {
    return fail("invalid args `send` for command `send_back_question`: {}", reason);
  };
  if (!send.contains("reasons")) return refuse("missing field `reasons`");
  const auto& reasons = send.at("reasons");
  if (!reasons.is_array()) return refuse("invalid type: expected a sequence for `reasons`");
  std::vector<std::string> codes;
  for (const auto& r : reasons) {
    if (!r.is_string() || std::ranges::find(kReasons, r.get<std::string>()) == kReasons.end())
      return refuse(fmt::format("unknown variant `{}`, expected one of `{}`",
                                r.is_string() ? r.get<std::string>() : r.dump(), fmt::join(kReasons, "`, `")));
    codes.push_back(r.get<std::string>());
  }
  SendBack out;
  out.reasons = in_order(codes);
  for (auto [key, into] : {std::pair{"comment", &out.comment}, std::pair{"quote", &out.quote}}) {
    const auto v = send.value(key, nlohmann::json());
    if (v.is_null()) continue;
    if (!v.is_string()) return refuse(fmt::format("invalid type: expected a string or null for `{}`", key));
    *into = std::string(unicode::trim_white_space(v.get<std::string>()));
  }
  const auto team = send.value("to_team", nlohmann::json());
  if (!team.is_null() && !team.is_boolean()) return refuse("invalid type: expected a boolean for `to_team`");
  out.to_team = team.is_boolean() && team.get<bool>();
  return out;
}

std::string shell_text(std::string_view key, const i18n::Locale& locale) {
  return std::string(i18n::text("shell", key, locale).value_or(key));
}

std::string codes_joined(const SendBack& send, std::string_view separator) {
  return fmt::format("{}", fmt::join(send.reasons, separator));
}

/// The card with the send-back in its front matter and a section at its end;
/// none when nothing was picked or the card has no front matter.
std::optional<std::string> sent_back_note(std::string_view note, const SendBack& send, const std::string& at,
                                          const i18n::Locale& locale) {
  if (send.reasons.empty()) return std::nullopt;
  std::vector<std::string> all(send.reasons.begin(), send.reasons.end());
  const std::string recorded = card_frontmatter::field(note, "off_reasons").value_or("");
  for (std::string_view piece : ascii::split(recorded, ','))
    all.emplace_back(unicode::trim_white_space(piece));
  const bool dropped = send.dropped();
  std::vector<KeyValue> fields = {{"off_reasons", fmt::format("{}", fmt::join(in_order(all), ","))},
                                  {"off_at", quote_value(at)}};
  if (!send.comment.empty()) fields.push_back({"off_comment", quote_value(send.comment)});
  if (!send.quote.empty()) fields.push_back({"off_quote", quote_value(send.quote)});
  if (send.to_team) fields.push_back({"off_to_team", "true"});
  if (dropped) {
    fields.push_back({"status", "dismissed"});
    fields.push_back({"dismissed_by", "user"});
    fields.push_back({"dismissed_at", quote_value(at)});
    if (!send.comment.empty()) fields.push_back({"dismiss_reason", quote_value(send.comment)});
  } else {
    std::vector<std::string> labels;
    for (auto r : send.reasons) labels.push_back(shell_text(fmt::format("off_reason_{}", r), locale));
    std::string answer = i18n::fill_placeholders(
        i18n::text("shell", "off_answer", locale).value_or("Something's off: {reasons}."),
        {{"reasons", card_texts::join_labels(labels, "app", "", locale)}});
    if (!send.comment.empty()) answer += " " + send.comment;
    fields.push_back({"status", "answered"});
    fields.push_back({"answered_by", "user"});
    fields.push_back({"answered_at", quote_value(at)});
    fields.push_back({"answer", quote_value(answer)});
  }
  auto text = card_frontmatter::set_fields(note, fields);
  if (!text) return std::nullopt;
  std::string section = "Something's off: " + codes_joined(send, ", ");
  if (!send.quote.empty()) section += "\n\n> " + file_text::replace_all(send.quote, "\n", "\n> ");
  if (!send.comment.empty()) section += "\n\n" + send.comment;
  while (text->ends_with('\n')) text->pop_back();
  return fmt::format("{}\n\n## {} ({})\n\n{}\n", *text, dropped ? "Dismissed" : "Sent back", at, section);
}

/// What the product team is told: the reasons, the person's words, the
/// passage and the card as it was.
std::string team_report_text(std::string_view note, const SendBack& send) {
  std::string out = fmt::format("Something's off? on a card. Reasons: {}.", codes_joined(send, ", "));
  if (!send.comment.empty()) out += "\nTheir words: " + send.comment;
  if (!send.quote.empty()) out += fmt::format("\nThe passage they selected: \"{}\"", send.quote);
  // Cut, then without the white space it ends with.
  const std::string_view cut = unicode::first_chars(note, kReportCardChars);
  const std::string_view kept = unicode::trim_white_space(cut);
  const std::string_view card = kept.empty() ? kept : cut.substr(0, kept.data() + kept.size() - cut.data());
  return fmt::format("{}\n\nThe card:\n```\n{}\n```", out, card);
}

/// "Sent back." with what happens next for each reason, and whether the team
/// hears of it.
std::string receipt(const SendBack& send, const i18n::Locale& locale) {
  if (send.reasons.empty()) return "";
  std::vector<std::string> parts = {shell_text("off_receipt", locale)};
  for (auto r : send.reasons)
    if (r != "broken") parts.push_back(shell_text(fmt::format("off_hint_{}", r), locale));
  if (send.to_team)
    parts.push_back(i18n::fill_placeholders(shell_text("off_receipt_team", locale), {{"app", kApp}}));
  return fmt::format("{}", fmt::join(parts, " "));
}

/// Sends the report to the team through the daemon; the reason it did not
/// go, or none.
std::optional<std::string> report_to_team(CommandContext& ctx, std::string_view note, const SendBack& send) {
  nlohmann::json body;
  body["description"] = team_report_text(note, send);
  auto answer = daemon_link::read_answer(daemon_link::daemon_post(ctx.vault, "/bug-report/submit", body));
  if (!answer) return answer.error().display();
  if (daemon_link::answered_ok(*answer)) return std::nullopt;
  return daemon_link::error_or(*answer, "the server did not say why");
}

Answer send_back_question(CommandContext& ctx, const SendBackQuestionArgs& args) {
  const std::string slug = args.slug;
  auto send = QM_TRY(read_send(args.send));
  QM_TRY(demo_household::refuse_in_demo(ctx.vault, "send_back_question"));
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  if (const auto names = args.attachments; !names.empty())
    send.comment = card_texts::with_attachments(send.comment, names,
                                                i18n::render_text("app", "attached_label", {}, locale));
  const auto found = QM_TRY(vault_reads::find_card(ctx.vault, slug));
  if (!found) return fail("no open card with slug {}", slug);
  const fs::path path = *found;
  const std::string shown = unicode::path_to_utf8_lossy(path);
  std::string note;
  {
    auto lock = note_edit::lock_note(path);
    auto text = file_text::read_all(path);
    if (!text) return fail("{}: {}", shown, text.error().message());
    note = std::move(*text);
    const auto written = sent_back_note(note, send, app_log::utc_timestamp(), locale);
    if (!written) return fail(std::string("nothing picked, or the card has no frontmatter"));
    if (auto saved = atomic_write::write_file_atomic(path, *written); !saved)
      return fail("{}: {}", shown, saved.error().display());
  }
  app_log::log_line(kLogTopic, fmt::format("{}: {} team={}", slug, codes_joined(send, ","), send.to_team));
  nlohmann::ordered_json team_failure = nullptr;
  if (send.to_team) {
    if (auto reason = report_to_team(ctx, note, send)) {
      app_log::log_line(kLogTopic, fmt::format("the team's report did not go: {}", *reason));
      team_failure = i18n::fill_placeholders(i18n::text("shell", "off_team_failed", locale).value_or("{error}"),
                                             {{"app", kApp}, {"error", *reason}});
    }
  }
  nlohmann::ordered_json out;
  out["receipt"] = receipt(send, locale);
  out["team_failure"] = team_failure;
  out["outcome"] = send.dropped() ? "dropped" : "sent_back";
  return out;
}

}  // namespace

std::span<const command_table::Command> send_back_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<send_back_question>("send_back_question", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
