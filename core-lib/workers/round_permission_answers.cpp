/*
 * Turns an answered round-permission card into the text the asking round reads. card_answer climbs
 * from the card to the vault, apply_answer has round_permissions carry the answer out, and
 * answer_text words the outcome. An empty result is passed up unchanged, so a caller gets a full
 * text or nothing.
 */
#include "workers/round_permission_answers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qm::round_permission_answers {
namespace fs = std::filesystem;

std::string answer_text(AnswerChoice outcome, std::string_view action, const std::vector<std::string>& rules,
                        bool saved) {
  const std::string joined = fmt::format("{}", fmt::join(rules, ", "));
  switch (outcome) {
    case AnswerChoice::Allow:
      if (saved)
        return fmt::format(
            "[Answer received from the user] Earlier an action was refused because nobody could approve it: `{}`. "
            "The person has now allowed rounds on this computer to do it ({}). If you still need it, try it again "
            "now, then carry on. Keep to what the person asked for.",
            action, joined);
      return fmt::format(
          "[Answer received from the user] The person allowed `{}` ({}), but the app could not save the rule, so it "
          "will still be refused. Carry on without it and say so in your report.",
          action, joined);
    case AnswerChoice::NotNow:
      return fmt::format(
          "[Answer received from the user] The person did not allow `{}` for now. Do not try it again in this round; "
          "carry on without it.",
          action);
    // Never leaves the switch for the text at the end, which also gives every path a return value.
    case AnswerChoice::Never:
      break;
  }
  return fmt::format(
      "[Answer received from the user] The person said rounds may never do `{}` ({}). Do not try it again and do not "
      "ask for it; carry on without it.",
      action, joined);
}

std::optional<RoundText> apply_answer(const fs::path& vault, const fs::path& card) {
  const auto outcome = round_permissions::apply_card_answer(vault, card);
  if (!outcome) return std::nullopt;
  return RoundText{answer_text(outcome->answer, outcome->what, outcome->rules, outcome->applied), outcome->answer};
}

std::optional<RoundText> card_answer(const fs::path& card) {
  // Works on the path text alone, from the card's folder upward, so the Registry nearest the card
  // wins: /v/Registry/me/questions/c.md gives the vault /v. The loop ends at the root, where no
  // relative part is left.
  for (fs::path folder = card.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.filename() != "Registry") continue;
    // A relative path that begins with Registry has no folder above it to serve as the vault.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    return apply_answer(folder.parent_path(), card);
  }
  return std::nullopt;
}

}  // namespace qm::round_permission_answers
