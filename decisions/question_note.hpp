#pragma once
// The text of a new question card: its front matter in the order every
// writer of cards uses, then "# Question" and the question.

#include <optional>
#include <string>

namespace qm::question_note {

struct NewCard {
  std::string slug;
  std::string question;
  std::string status = "open";
  std::string asked_by;
  std::string asked_at;
  std::optional<std::string> period;
  std::optional<std::string> kind;
  std::optional<std::string> suggested_actions;
  std::string urgency = "medium";
  std::optional<std::string> note;
};

/// The card's whole text; the question, the actions and the note are quoted
/// so that each stays on one line.
std::string render(const NewCard& card);

}  // namespace qm::question_note
