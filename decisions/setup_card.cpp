/*
 * Rewrites a question card's text as a spoken answer is linked to it, unlinked or written in.
 * Cards come in as text and go out as new strings, so nothing is kept between calls. Field changes
 * pass through with_fields or remove_card_keys, which both return the card in its canonical
 * layout. answer_with_words chains them: it unlinks the clip, records how the answer came, then
 * either extends an earlier answer or turns the card into an answered one. A step that yields none
 * ends the chain with none.
 */
#include "decisions/setup_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "decisions/card_frontmatter.hpp"

namespace qm::setup_card {
namespace {

using card_frontmatter::KeyValue;

std::string_view trim_line_feeds(std::string_view text) { return ascii::trim(text, "\n"); }

// Line feeds at both joins are trimmed before the fixed ones are added, so blank lines do not pile
// up when a card is rewritten again and again.
std::string canonical(std::string_view front_matter, std::string_view body) {
  return fmt::format("---\n{}\n---\n\n{}", trim_line_feeds(front_matter), ascii::trim_start(body, "\n"));
}

std::optional<std::string> with_fields(std::string_view card, const std::vector<KeyValue>& pairs) {
  const auto changed = card_frontmatter::set_fields(card, pairs);
  if (!changed) return std::nullopt;
  return canonical_card(*changed);
}

// The position of the first "## answer" in any ASCII letter case.
std::size_t find_answer_heading(std::string_view card) {
  constexpr std::string_view kHeading = "## answer";
  // Adding to i, rather than subtracting from card.size(), keeps the unsigned arithmetic from
  // wrapping when the card is shorter than the heading.
  for (std::size_t i = 0; i + kHeading.size() <= card.size(); ++i)
    if (ascii::equals_ignoring_case(card.substr(i, kHeading.size()), kHeading)) return i;
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> clip_of_card(std::string_view card) { return card_frontmatter::field(card, "answer_clip"); }

std::optional<std::string> canonical_card(std::string_view card) {
  const auto parts = card_frontmatter::split(card);
  if (!parts) return std::nullopt;
  return canonical(parts->front_matter, parts->body);
}

std::optional<std::string> link_answer_clip(std::string_view card, std::string_view clip) {
  std::vector<KeyValue> pairs{{"answer_clip", card_frontmatter::quote_value(clip)}};
  if (card_frontmatter::field(card, "status") == "open") pairs.push_back({"answer_pending", "spoken"});
  return with_fields(card, pairs);
}

std::optional<std::string> remove_card_keys(std::string_view card, const std::vector<std::string_view>& keys) {
  const auto parts = card_frontmatter::split(card);
  if (!parts) return std::nullopt;
  std::string kept;
  for (const std::string_view line : card_frontmatter::lines(parts->front_matter)) {
    const bool dropped = std::any_of(keys.begin(), keys.end(), [&](std::string_view key) {
      // The colon must follow the key at once and the key must open the line: removing "note"
      // drops "note: x" but keeps "notes: x" and an indented "  note: x".
      return line.starts_with(key) && line.substr(key.size()).starts_with(':');
    });
    if (dropped) continue;
    if (!kept.empty()) kept += '\n';
    kept.append(line);
  }
  return canonical(kept, parts->body);
}

std::optional<std::string> unlink_answer_clip(std::string_view card) {
  return remove_card_keys(card, {"answer_clip", "answer_pending"});
}

std::optional<std::string> answer_with_words(std::string_view card, std::string_view raw_words,
                                             std::string_view answered_at) {
  const std::string_view words = ascii::trim(raw_words);
  if (words.empty()) return std::nullopt;
  // Unlinking comes before the branch below, so neither kind of answered card still waits for
  // speech.
  const auto unlinked = unlink_answer_clip(card);
  if (!unlinked) return std::nullopt;
  const auto via = with_fields(*unlinked, {{"answered_via", "recording"}});
  if (!via) return std::nullopt;
  // A card already answered keeps its status, answered_at and answered_by; the answered_at
  // argument is used only for a first answer.
  if (card_frontmatter::field(*via, "status") == "answered") {
    const std::string joined = join_answers(earlier_answer(*via), words);
    // The heading in any letter case, as the earlier answer is found: an
    // answer under "## ANSWER" is kept and added to, never dropped.
    const auto heading = find_answer_heading(*via);
    if (heading == std::string::npos) return std::nullopt;
    // If the heading ends the card without a line feed, line_end is npos and head runs to the end.
    // Otherwise the text after the heading line is replaced by joined, which already carries the
    // earlier answer.
    const auto line_end = via->find('\n', heading);
    const std::string_view head = std::string_view(*via).substr(0, line_end);
    return fmt::format("{}\n\n{}\n", head, joined);
  }
  const auto without_note = remove_card_keys(*via, {"note"});
  if (!without_note) return std::nullopt;
  const auto answered =
      with_fields(*without_note, {{"status", "answered"}, {"answered_at", std::string(answered_at)},
                                  {"answered_by", "user"}});
  if (!answered) return std::nullopt;
  return fmt::format("{}\n\n## Answer\n\n{}\n", ascii::trim_end(*answered), words);
}

std::optional<std::string> earlier_answer(std::string_view card) {
  const auto all = card_frontmatter::lines(card);
  bool answered = false;
  for (std::size_t i = 1; i < all.size(); ++i) {
    // The scan starts after the opening "---" and stops at the closing one, so a "status:" line in
    // the body does not count.
    if (ascii::trim(all[i]) == "---") break;
    if (!all[i].starts_with("status:")) continue;
    // The seven characters of "status:" are cut, then blanks and double quotes, so answered and
    // "answered" are read alike. The first status line decides.
    answered = ascii::trim(ascii::trim(all[i].substr(7)), "\"") == "answered";
    break;
  }
  if (!answered) return std::nullopt;
  const auto heading = find_answer_heading(card);
  if (heading == std::string_view::npos) return std::nullopt;
  const auto line_end = card.find('\n', heading);
  if (line_end == std::string_view::npos) return std::nullopt;
  // The answer runs to the end of the card, later headings included.
  const std::string_view after = ascii::trim(card.substr(line_end + 1));
  if (after.empty()) return std::nullopt;
  return std::string(after);
}

// When one side is blank the other comes back alone, without a stray empty line; "Yes." and
// "Tomorrow." become two paragraphs.
std::string join_answers(const std::optional<std::string>& earlier, std::string_view raw_words) {
  const std::string_view words = ascii::trim(raw_words);
  const std::string_view before = earlier ? ascii::trim(*earlier) : std::string_view{};
  if (before.empty()) return std::string(words);
  if (words.empty()) return std::string(before);
  return fmt::format("{}\n\n{}", before, words);
}

}  // namespace qm::setup_card
