/*
 * Checks a list of suggested actions and joins it into the one-line text that is stored. Each
 * action is trimmed and tested in turn, and the first one that fails ends the work with a message
 * that quotes the offending text. The tests protect the separators of the stored form and keep
 * labels distinct from each other and from the app's own label.
 */
#include "decisions/card_actions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "decisions/i18n.hpp"

namespace qm::card_actions {
namespace {

// The label folded for the comparison with the app's own label: lower case,
// the typographic apostrophe as the plain one, no trailing question mark or
// white space.
std::string folded(std::string_view label) {
  std::string text = unicode::to_lower(unicode::trim_white_space(label));
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The typographic apostrophe takes three bytes in UTF-8; the loop's own step covers the first
    // and this skips the other two. "Something’s off?" thus folds to "something's off".
    if (text.compare(i, 3, "\u2019") == 0) {
      out += '\'';
      i += 2;
    } else {
      out += text[i];
    }
  }
  while (!out.empty() && (out.back() == '?' || out.back() == ' ')) out.pop_back();
  return out;
}

// The label is compared with the app's text in both languages, whichever one is in use. A language
// without that text is skipped.
bool is_something_off(std::string_view label) {
  static constexpr std::array kLanguages = {"en", "de"};
  const std::string mine = folded(label);
  for (const char* language : kLanguages) {
    const auto text = i18n::text("shell", "card_something_off", i18n::locale_or_english(language));
    if (text && folded(*text) == mine) return true;
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> card_actions(
    const std::vector<SuggestedAction>& actions) {
  // An empty list is a success without a value, which callers must tell apart from a refusal.
  if (actions.empty()) return std::nullopt;
  if (actions.size() > kMaxActions)
    return std::unexpected(fmt::format(
        "{} suggested actions — at most {} are allowed. Past three they stop being shortcuts and become a form, and the answer field is right there.",
        actions.size(), kMaxActions));
  std::vector<std::string> labels;
  std::string joined;
  for (const auto& action : actions) {
    std::string label;
    std::optional<std::string> answer;
    if (const auto* plain = std::get_if<std::string>(&action)) {
      label = std::string(unicode::trim_white_space(*plain));
    } else {
      const auto& full = std::get<ActionWithAnswer>(action);
      label = std::string(unicode::trim_white_space(full.label));
      if (full.answer) answer = std::string(unicode::trim_white_space(*full.answer));
    }
    if (label.empty()) return std::unexpected(std::string("a suggested action needs a label"));
    // Either separator inside a label would shift the borders between entries, or between a label
    // and its answer.
    for (std::string_view separator : {"|", "=>"})
      if (label.find(separator) != std::string::npos)
        return std::unexpected(fmt::format(
            "suggested action label {} contains {}, which separates the list on disk — choose wording without it",
            debug_text::quoted(label), debug_text::quoted(separator)));
    // An answer may contain "=>", since only "|" would end its entry early.
    if (answer && answer->find('|') != std::string::npos)
      return std::unexpected(
          fmt::format("suggested action answer {} contains {}, which separates the list on disk",
                      debug_text::quoted(*answer), debug_text::quoted("|")));
    // Labels are compared after trimming but with their case, so "Yes" and "yes" may stand
    // together.
    if (std::find(labels.begin(), labels.end(), label) != labels.end())
      return std::unexpected(
          fmt::format("suggested action {} is listed twice", debug_text::quoted(label)));
    if (is_something_off(label))
      return std::unexpected(fmt::format(
          "suggested action {} is the app's own *Something's off?*, which every card already carries: leave it out, the person reaches it from the card",
          debug_text::quoted(label)));
    labels.push_back(label);
    if (!joined.empty()) joined += " | ";
    // An answer that is blank or equal to the label adds nothing, so the bare label is stored.
    // "Yes" with the answer "Go ahead", followed by a plain "No", gives "Yes => Go ahead | No".
    joined += answer && !answer->empty() && *answer != label ? fmt::format("{} => {}", label, *answer)
                                                             : label;
  }
  return joined;
}

}  // namespace qm::card_actions
