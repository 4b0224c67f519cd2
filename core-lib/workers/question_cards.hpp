#pragma once
// Question cards as the questions watcher reads and stamps them: where they
// lie (Registry/<identity>/questions/*.md), which identities count, the keys
// stamped when an answer reaches a round, and the texts that hand an answer
// or a set-aside question to a round.
//
// Stamps go through the note's lock, with the card read again just before
// the atomic write, so an answer saved meanwhile is never lost.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm::question_cards {

/// Card path to its modification time (nanoseconds since 1970; 0 unknown).
using CardFiles = std::map<std::filesystem::path, std::int64_t>;

/// File path text to its modification time, as the watcher compares its
/// passes: times read beside the folder listing, one look-up a file.
using FileTimes = std::unordered_map<std::string, std::int64_t>;

/// Every card of every identity folder of the Registry folder.
CardFiles collect_question_files(const std::filesystem::path& registry);
/// The period-close run files under the bookkeeping folder.
CardFiles collect_bookkeeping_files(const std::filesystem::path& bookkeeping);
/// The same two listings into one table of times.
void list_question_times(const std::filesystem::path& registry, FileTimes& out);
void list_bookkeeping_times(const std::filesystem::path& bookkeeping, FileTimes& out);

/// The active identity and every configured identity; none when the
/// configuration does not load or names none.
std::optional<std::set<std::string>> vault_identity_ids();
/// Whether a card belongs to one of the identities.
bool card_in_identities(const std::filesystem::path& card, const std::optional<std::set<std::string>>& ids);

/// One front-matter value of a card (unquoted); none when absent or empty.
std::optional<std::string> card_field(const std::filesystem::path& card, std::string_view key);

/// Replaces or appends keys (values already quoted as they should stand).
void set_card_fields(const std::filesystem::path& card, const std::vector<std::pair<std::string, std::string>>& fields);
/// `taken_by_run` and `taken_on` (this computer).
void mark_taken(const std::filesystem::path& card, std::string_view run);
/// `picked_up_at` once; with a session also `picked_up_by` and the taking run.
void stamp_picked_up(const std::filesystem::path& card, const std::optional<std::string>& session);

/// "[Answer received from the user] You asked: …".
std::string answer_text(std::string_view question, std::string_view answer);
/// "[Question set aside by the user] You asked: …".
std::string set_aside_text(std::string_view question, std::string_view reason);
/// The text that hands an answered card to a round started for it.
std::optional<std::string> card_answer_text(const std::filesystem::path& card);
/// The brief of a round started because the person answered.
std::optional<std::string> started_brief(const std::vector<std::filesystem::path>& cards);

/// The cards whose typing into their round failed (process-wide).
void add_retry_card(const std::filesystem::path& card);
std::vector<std::filesystem::path> take_retry_cards();

}  // namespace qm::question_cards
