#pragma once
// A question card as the desktop application reads it: the front matter of a
// note in the questions folder, and the suggested actions it offers as
// choices instead of a typed answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::question_card {

struct QuestionCard {
  std::string slug;
  std::string question;
  std::string status;  // "open", "answered" or "dismissed" as the writers use
  std::optional<std::string> kind;
  std::optional<std::string> period;
  std::optional<std::string> books;
  std::optional<std::string> asked_by;
  std::optional<std::string> asked_at;
  std::optional<std::string> note;
  std::vector<std::string> suggested_actions;
  std::optional<std::string> answer;
  std::optional<std::string> review;
  bool copy = false;
  std::optional<std::string> studio;
  bool chores = false;
  friend bool operator==(const QuestionCard&, const QuestionCard&) = default;
};

/// One choice: what the person sees, and the text that stands for it.
struct SuggestedAction {
  std::string label;
  std::string action;
  friend bool operator==(const SuggestedAction&, const SuggestedAction&) = default;
};

/// The card a note holds; none when it has no front matter or no slug.
std::optional<QuestionCard> parse_card(std::string_view note);
/// At most three choices from a suggested-actions value ("[Pay it => pay | Later]").
std::vector<SuggestedAction> parse_actions(std::string_view text);

/// The text that tells the asking round the person sent the card back as
/// "something's off" (its question, `off_comment`, `off_quote`): only when
/// the card is answered or dismissed at the very time of its `off_at`; none
/// otherwise.
std::optional<std::string> read_closure(std::string_view note);

/// The card dismissed by the person at `at` (a UTC stamp): "status"
/// dismissed, "dismissed_by" user, "dismissed_at"; a reason that is not blank
/// is kept in "dismiss_reason" and in a "## Dismissed ({at})" section at the
/// end. None when the note has no front matter.
std::optional<std::string> apply_dismissal(std::string_view note, std::optional<std::string_view> reason,
                                           std::string_view at);

}  // namespace qm::question_card
