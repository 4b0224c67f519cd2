#pragma once
// The suggested actions of a question card as its front matter keeps them:
// at most three buttons, "label" or "label => answer", joined with " | ".

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "records/suggested_action.hpp"

namespace qm::suggested_actions {

inline constexpr std::size_t kMaxActions = 3;

/// The front-matter text of the actions; none for no actions; the refusal
/// text (for the agent that asked) when one cannot stand on a card.
std::expected<std::optional<std::string>, std::string> card_actions(std::span<const ActionWithAnswer> actions);

}  // namespace qm::suggested_actions
