// The person's answer to a question card, written into the card's note: its
// status becomes answered, and the answer (with the files attached to it),
// who answered and when stand in its front matter. A card can be dismissed
// instead, with the person's reason. Both answer how many cards are still
// open.

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "base/unicode.hpp"
#include "vault_reads/card_texts.hpp"
#include "commands/command_handler.hpp"
#include "decisions/i18n.hpp"
#include "decisions/question_card.hpp"
#include "vault_reads/demo_household.hpp"
#include "app/ui_locale.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of answer_question.
struct AnswerQuestionArgs {
  std::string slug;
  std::string text;
  std::vector<std::string> attachments;
};

/// The arguments of dismiss_question.
struct DismissQuestionArgs {
  std::string slug;
  std::optional<std::string> reason;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::AnswerQuestionArgs> {
  static constexpr std::string_view name = "AnswerQuestionArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::AnswerQuestionArgs::slug),
      field("text", &command_handler::AnswerQuestionArgs::text),
      field("attachments", &command_handler::AnswerQuestionArgs::attachments).null_as_default());
};

template <>
struct qm::codec::Describe<qm::command_handler::DismissQuestionArgs> {
  static constexpr std::string_view name = "DismissQuestionArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::DismissQuestionArgs::slug),
      field("reason", &command_handler::DismissQuestionArgs::reason));
};

namespace qm::command_handler {
namespace fs = std::filesystem;

namespace {


/// A text in double quotes, its quotes, backslashes, line ends and tabs
/// escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

/// Replaces the line of `key` in place, or appends one.
void set_line(std::vector<std::string>& lines, std::string_view key, const std::string& value) {
  const std::string head = fmt::format("{}:", key);
  const std::string line = fmt::format("{}: {}", key, value);
  for (auto& l : lines)
    if (l.starts_with(head)) {
      l = line;
      return;
    }
  lines.push_back(line);
}

std::string write_answer_into_card(std::string_view note, std::string_view answer, std::string_view at) {
  std::vector<std::string> lines;
  std::string_view body;
  if (note.starts_with("---")) {
    const auto close = note.find("\n---", 3);
    const std::string_view front = note.substr(3, close == std::string_view::npos ? std::string_view::npos : close - 3);
    body = close == std::string_view::npos ? std::string_view() : note.substr(close + 4);
    std::size_t start = 0;
    while (start <= front.size()) {
      const auto end = front.find('\n', start);
      std::string_view line = front.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!(start == 0 && line.empty())) lines.emplace_back(line);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } else {
    body = note;
  }
  set_line(lines, "status", "answered");
  set_line(lines, "answer", quoted(answer));
  set_line(lines, "answered_by", "user");
  set_line(lines, "answered_at", std::string(at));
  std::string out = "---\n";
  for (const auto& l : lines) out += l + '\n';
  out += "---";
  if (!note.starts_with("---")) out += '\n';
  out.append(body);
  return out;
}

/// Rewrites the card of `slug` with `change` under the note's lock, and
/// answers how many cards are still open.
template <class Change>
Answer rewrite_card(CommandContext& ctx, const std::string& slug, Change change) {
  const auto found = QM_TRY(vault_reads::find_card(ctx.vault, slug));
  if (!found) return fail("no open card with slug {}", slug);
  const fs::path note = *found;
  auto lock = note_edit::lock_note(note);
  auto text = file_text::read_all(note);
  if (!text) return fail("{}: {}", unicode::path_to_utf8_lossy(note), text.error().message());
  if (const std::optional<std::string> written = change(*text))
    if (auto saved = atomic_write::write_file_atomic(note, *written); !saved)
      return fail("{}: {}", unicode::path_to_utf8_lossy(note), saved.error().display());
  return vault_reads::count_open_questions(ctx.vault);
}

Answer answer_question(CommandContext& ctx, const AnswerQuestionArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, std::nullopt);
  const std::string answer =
      card_texts::with_attachments(args.text, args.attachments, i18n::render_text("app", "attached_label", {}, locale));
  if (unicode::trim_white_space(answer).empty()) return fail(std::string("nothing was typed"));
  QM_TRY(demo_household::refuse_in_demo(ctx.vault, "answer_question"));
  return rewrite_card(ctx, args.slug, [&](const std::string& text) {
    return std::optional(write_answer_into_card(text, answer, app_log::utc_timestamp()));
  });
}

/// A card the person dismisses: closed, with their reason when they gave
/// one. A note without front matter is left as it is.
Answer dismiss_question(CommandContext& ctx, const DismissQuestionArgs& args) {
  QM_TRY(demo_household::refuse_in_demo(ctx.vault, "dismiss_question"));
  const auto reason = args.reason;
  return rewrite_card(ctx, args.slug, [&](const std::string& text) {
    return question_card::apply_dismissal(text, reason, app_log::utc_timestamp());
  });
}

}  // namespace

std::span<const command_table::Command> question_answer_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<answer_question>("answer_question", kBack),
      command<dismiss_question>("dismiss_question", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
