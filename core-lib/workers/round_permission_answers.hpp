#pragma once
// What a round that asked a round-permission card is told once the person
// has answered it in the app: allowed (and whether the rule could be
// saved), not now, or never. Only an answer the app carried out and stamped
// counts; an answer merely written into the card tells the round nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/agents/round_permissions.hpp"

namespace qm::round_permission_answers {

using round_permissions::AnswerChoice;

/// The text for the round, with the person's choice.
struct RoundText {
  std::string text;
  AnswerChoice outcome = AnswerChoice::NotNow;
  friend bool operator==(const RoundText&, const RoundText&) = default;
};

/// The round's text of an answer to the refused `action` over `rules`;
/// `saved` says for an allowance whether its rule was written.
std::string answer_text(AnswerChoice outcome, std::string_view action, const std::vector<std::string>& rules,
                        bool saved);

/// The text of a round-permission card of the vault whose answer the app
/// carried out; none for any other card.
std::optional<RoundText> apply_answer(const std::filesystem::path& vault, const std::filesystem::path& card);

/// The same with the vault found above the card: the folder holding the
/// nearest "Registry" folder; none without one.
std::optional<RoundText> card_answer(const std::filesystem::path& card);

}  // namespace qm::round_permission_answers
