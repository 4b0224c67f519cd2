// A card's suggested answers as stored, and the lists that cannot be stored.

#include "decisions/card_actions.hpp"

#include <gtest/gtest.h>

namespace qm::card_actions {
namespace {

TEST(CardActions, StoredValueAndRefusals) {
  using A = std::vector<SuggestedAction>;
  // A plain string is a label without an answer; this builds the kind that carries one.
  auto full = [](std::string label, std::optional<std::string> answer) {
    return SuggestedAction(ActionWithAnswer{std::move(label), std::move(answer)});
  };
  // Success with no value, not an error: an empty list is allowed and leaves nothing to store.
  EXPECT_EQ(card_actions({}).value(), std::nullopt);
  // Label and answer are trimmed, so " Same " equals its label and the "=>" part is left out.
  EXPECT_EQ(card_actions(A{std::string(" Pay it "), full("Later", "not now"), full("Same", " Same ")}).value(),
            "Pay it | Later => not now | Same");
  // Messages are compared whole, so a change of wording must be made here too. The last case shows
  // that the reserved label is matched despite a curly apostrophe, other case and a missing
  // question mark.
  const std::vector<std::pair<A, std::string>> refused = {
      {A{std::string("a"), std::string("b"), std::string("c"), std::string("d")},
       "4 suggested actions — at most 3 are allowed. Past three they stop being shortcuts and become a form, and the answer field is right there."},
      {A{std::string("  ")}, "a suggested action needs a label"},
      {A{std::string("a | b")},
       "suggested action label \"a | b\" contains \"|\", which separates the list on disk — choose wording without it"},
      {A{std::string("a => b")},
       "suggested action label \"a => b\" contains \"=>\", which separates the list on disk — choose wording without it"},
      {A{full("a", "x|y")}, "suggested action answer \"x|y\" contains \"|\", which separates the list on disk"},
      {A{std::string("Yes"), full("Yes", "y")}, "suggested action \"Yes\" is listed twice"},
      {A{std::string("something\u2019s OFF")},
       "suggested action \"something\u2019s OFF\" is the app's own *Something's off?*, which every card already carries: leave it out, the person reaches it from the card"},
  };
  for (const auto& [actions, text] : refused) {
    auto stored = card_actions(actions);
    // Stops on an unexpected success, because error() is meant for a failed result.
    ASSERT_FALSE(stored) << text;
    EXPECT_EQ(stored.error(), text);
  }
}

}  // namespace
}  // namespace qm::card_actions
