#pragma once
// The consent card: the one question card ("may-i-work-as-you") that asks the
// person, once per vault, to accept that an agent works as them, and the
// acceptance record ("browser-handover.json" in the vault's hidden app
// folder) that their accepting answer writes. Only the person's own answer
// records an acceptance: an answer written by an agent never does.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/product_editions.hpp"
#include "models/app_config.hpp"

namespace qm::consent_card {

inline constexpr std::string_view kCardSlug = "may-i-work-as-you";
inline constexpr std::string_view kAcceptanceFile = "browser-handover.json";
/// Who put the card on the queue.
inline constexpr std::string_view kAskedBy = "app:consent";
/// The person, as an answer names who gave it.
inline constexpr std::string_view kPersonAnswerer = "user";

/// One piece of the card's body: a text and what it points at, if anything.
struct BodyPiece {
  std::string text;
  std::optional<std::string> detail;
};

/// The card's texts in the person's language.
struct CardTexts {
  std::string question;
  std::optional<std::string> opening;
  std::vector<BodyPiece> body;
  std::string accept_answer;
};

/// The acceptance record's file.
std::filesystem::path acceptance_file(const std::filesystem::path& vault);
/// Whether the record reads as an acceptance and holds "acceptedAt".
bool acceptance_recorded(const std::filesystem::path& vault);

/// The pieces joined with nothing between them, each with " (detail)".
std::string card_body(const std::vector<BodyPiece>& pieces);
/// The card's texts for an edition, the configured language and engine.
CardTexts card_texts(product_editions::Edition edition, const std::optional<AppConfig>& config);
/// The whole text of a freshly raised card.
std::string card_text(const CardTexts& texts, std::string_view asked_at);

/// The consent card's file for a vault: none when the configuration does not
/// load, names another vault (warning), or has no active identity.
std::optional<std::filesystem::path> card_path_for_vault(const std::filesystem::path& vault);

/// Records the acceptance that an answered card carries. True only when this
/// call recorded it: the card's slug is the consent card's, it holds no
/// `consent_recorded` yet, its status is "answered" with the accept answer,
/// and the answer is the person's own (`answered_by` "user", `answered_via`
/// anything but "agent").
bool record_answer(const std::filesystem::path& card, const std::filesystem::path& vault,
                   product_editions::Edition edition);

/// Once the acceptance is recorded, an open consent card is dismissed by the
/// app (status, dismissed_by, dismissed_at, consent_recorded). Never fails.
void close_answered_card(const std::filesystem::path& vault);

}  // namespace qm::consent_card
