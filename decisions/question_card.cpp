/*
 * Reads question cards out of Markdown notes and writes their dismissal. parse_card cuts the front
 * matter into lines and looks up each key with the small helpers above it, while read_closure and
 * apply_dismissal pass the whole note to card_frontmatter. parse_actions works on a bare value;
 * parse_card does not call it and splits its own suggested actions more simply, without arrows,
 * brackets or a limit. The stamp given to apply_dismissal lands in dismissed_at, which
 * read_closure compares with off_at.
 */
#include "decisions/question_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/yaml_unquote.hpp"

namespace qm::question_card {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The rest of the first line that begins with "key: ".
std::optional<std::string_view> raw(const std::vector<std::string_view>& lines, std::string_view key) {
  // The space belongs to the prefix, so "slug:x" and indented keys do not match. With duplicate
  // keys the first line wins.
  const std::string prefix = fmt::format("{}: ", key);
  for (const std::string_view line : lines)
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

std::optional<std::string> scalar(const std::vector<std::string_view>& lines, std::string_view key) {
  const auto value = raw(lines, key);
  if (!value) return std::nullopt;
  return yaml_unquote::unquote(*value);
}

// Lets callers treat a key written with an empty value like a missing key.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool flag(const std::vector<std::string_view>& lines, std::string_view key) {
  const auto value = scalar(lines, key);
  // A missing key counts as false, and so does "True", since the comparison respects case.
  return value && unicode::trim_white_space(*value) == "true";
}

}  // namespace

std::optional<QuestionCard> parse_card(std::string_view note) {
  if (note.starts_with(kByteOrderMark)) {
    note.remove_prefix(kByteOrderMark.size());
    if (note.size() < 3) return std::nullopt;
  }
  if (!note.starts_with("---")) return std::nullopt;
  const std::string_view after = note.substr(3);
  // The front matter ends at the first later line that begins with "---"; without one the note is
  // no card.
  const auto end = after.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::string_view line : ascii::split(after.substr(0, end), '\n')) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  // The slug is read raw, without unquoting, so quotes written around it stay part of it.
  const auto slug = raw(lines, "slug");
  if (!slug) return std::nullopt;
  QuestionCard card;
  card.slug = std::string(unicode::trim_white_space(*slug));
  if (card.slug.empty()) return std::nullopt;
  card.question = scalar(lines, "question").value_or("");
  card.status = scalar(lines, "status").value_or("");
  card.kind = scalar(lines, "kind");
  card.period = scalar(lines, "period");
  card.books = scalar(lines, "books");
  card.asked_by = scalar(lines, "asked_by");
  card.asked_at = scalar(lines, "asked_at");
  card.note = non_empty(scalar(lines, "note"));
  if (const auto actions = scalar(lines, "suggested_actions")) {
    for (const std::string_view piece : ascii::split(*actions, '|')) {
      const std::string_view trimmed = unicode::trim_white_space(piece);
      if (!trimmed.empty()) card.suggested_actions.emplace_back(trimmed);
    }
  }
  card.answer = non_empty(scalar(lines, "answer"));
  card.review = non_empty(scalar(lines, "review"));
  card.copy = flag(lines, "copy");
  // Trimming serves the blank check alone; the stored value keeps its outer spaces.
  if (auto studio = scalar(lines, "studio"); studio && !unicode::trim_white_space(*studio).empty())
    card.studio = std::move(studio);
  card.chores = flag(lines, "chores");
  return card;
}

std::vector<SuggestedAction> parse_actions(std::string_view text) {
  std::vector<SuggestedAction> out;
  std::string_view rest = unicode::trim_white_space(text);
  if (rest.empty()) return out;
  // Brackets go only as a pair: "[Yes | No" keeps its bracket in the first label.
  if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  for (const std::string_view raw_piece : ascii::split(rest, '|')) {
    const std::string_view piece = unicode::trim_white_space(raw_piece);
    if (piece.empty()) continue;
    SuggestedAction action;
    if (const auto arrow = piece.find("=>"); arrow != std::string_view::npos) {
      action.label = std::string(unicode::trim_white_space(piece.substr(0, arrow)));
      action.action = std::string(unicode::trim_white_space(piece.substr(arrow + 2)));
      // An arrow needs text on both sides, so "=> pay" is passed over.
      if (action.label.empty() || action.action.empty()) continue;
    } else {
      action.label = action.action = std::string(piece);
    }
    // A repeated label keeps its first action, and the dropped one does not count towards the
    // limit: "A => x | A => y | B" gives A with x, then B.
    const bool taken = std::any_of(out.begin(), out.end(), [&](const auto& a) { return a.label == action.label; });
    if (taken) continue;
    out.push_back(std::move(action));
    if (out.size() == 3) break;
  }
  return out;
}

std::optional<std::string> read_closure(std::string_view note) {
  using card_frontmatter::field;
  const auto off_at = field(note, "off_at");
  if (!off_at) return std::nullopt;
  const auto status = field(note, "status");
  const auto closed_at = status == "answered" ? field(note, "answered_at")
                         : status == "dismissed" ? field(note, "dismissed_at")
                                                 : std::nullopt;
  // off_at holds a value here, so a card that is still open, with closed_at none, is turned away
  // too. Stamps are compared as text: one moment written in two ways does not match.
  if (closed_at != off_at) return std::nullopt;
  const std::string whole = field(note, "question").value_or("");
  const std::string_view question = unicode::first_chars(whole, 140);
  const auto comment = field(note, "off_comment");
  const auto quote = field(note, "off_quote");
  return fmt::format(
      "[Card sent back by the user] You asked: \"{}\" — they marked it \"something's off\"{}{}. Put right what "
      "they point at before you go on; do not ask it again as it stood.",
      question, comment ? fmt::format(": \"{}\"", *comment) : "",
      quote ? fmt::format(" (about this part: \"{}\")", *quote) : "");
}

std::optional<std::string> apply_dismissal(std::string_view note, std::optional<std::string_view> reason,
                                           std::string_view at) {
  const std::string_view why = reason ? unicode::trim_white_space(*reason) : std::string_view();
  std::vector<card_frontmatter::KeyValue> fields = {
      {"status", "dismissed"}, {"dismissed_by", "user"}, {"dismissed_at", std::string(at)}};
  if (!why.empty()) fields.push_back({"dismiss_reason", card_frontmatter::quote_value(why)});
  auto text = card_frontmatter::set_fields(note, fields);
  // A failed set_fields is passed on as none; with a blank reason the changed fields are the whole
  // result.
  if (!text || why.empty()) return text;
  while (text->ends_with('\n')) text->pop_back();
  // With the trailing newlines gone, exactly one blank line precedes the heading. The reason
  // stands here as typed, whereas the front matter holds the form quote_value gives it.
  return fmt::format("{}\n\n## Dismissed ({})\n\n{}\n", *text, at, why);
}

}  // namespace qm::question_card
