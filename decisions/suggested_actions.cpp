/*
 * Checks the buttons suggested for a question card and joins them into one line of text. Each
 * action is trimmed, validated and appended in turn, and the first one that breaks a rule ends the
 * call with a refusal, so no partial list is returned. Two actions, "Yes" and "Later" with the
 * answer "Ask me Monday", become "Yes | Later => Ask me Monday".
 */
#include "decisions/suggested_actions.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "decisions/i18n.hpp"

namespace qm::suggested_actions {

std::expected<std::optional<std::string>, std::string> card_actions(std::span<const ActionWithAnswer> actions) {
  // No actions is a success holding no value, distinct from a refusal.
  if (actions.empty()) return std::optional<std::string>{};
  if (actions.size() > kMaxActions)
    return std::unexpected(fmt::format(
        "{} suggested actions \u2014 at most {} are allowed. Past three they stop being shortcuts and become a "
        "form, and the answer field is right there.",
        actions.size(), kMaxActions));
  std::vector<std::string_view> labels;
  std::string joined;
  for (const auto& action : actions) {
    const std::string_view label = unicode::trim_white_space(action.label);
    if (label.empty()) return std::unexpected(std::string("a suggested action needs a label"));
    for (const std::string_view separator : {"|", "=>"})
      if (label.find(separator) != std::string_view::npos)
        return std::unexpected(fmt::format(
            "suggested action label {} contains {}, which separates the list on disk \u2014 choose wording without it",
            debug_text::quoted(label), debug_text::quoted(separator)));
    if (i18n::is_something_off(label))
      return std::unexpected(fmt::format(
          "suggested action {} is the app's own *Something's off?*, which every card already carries: leave it out, "
          "the person reaches it from the card",
          debug_text::quoted(label)));
    // Labels are compared after trimming and by exact bytes: "Yes" and " Yes " clash, "Yes" and
    // "yes" do not.
    if (std::find(labels.begin(), labels.end(), label) != labels.end())
      return std::unexpected(fmt::format("suggested action {} is listed twice", debug_text::quoted(label)));
    labels.push_back(label);
    if (!joined.empty()) joined += " | ";
    joined.append(label);
    if (!action.answer) continue;
    const std::string_view answer = unicode::trim_white_space(*action.answer);
    // An answer that is blank or repeats the label adds nothing, so the label stands alone.
    if (answer.empty() || answer == label) continue;
    // Only "|" is refused here: labels cannot contain "=>", so the first one in an entry still
    // marks where the answer begins.
    if (answer.find('|') != std::string_view::npos)
      return std::unexpected(fmt::format("suggested action answer {} contains '|', which separates the list on disk",
                                         debug_text::quoted(answer)));
    joined += " => ";
    joined.append(answer);
  }
  return std::optional<std::string>(std::move(joined));
}

}  // namespace qm::suggested_actions
