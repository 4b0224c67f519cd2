#pragma once
// The suggested answers of a question card as its `suggested_actions` key
// stores them: at most three one-press answers, each "label => answer" or
// the bare label, joined by " | ", and the refusals of lists that cannot be
// stored that way or that repeat the card's own *Something's off?*.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "records/suggested_action.hpp"

namespace qm::card_actions {

inline constexpr std::size_t kMaxActions = 3;

/// The stored value of the actions; none for an empty list; the refusal
/// text for a list that cannot be stored.
std::expected<std::optional<std::string>, std::string> card_actions(
    const std::vector<SuggestedAction>& actions);

}  // namespace qm::card_actions
