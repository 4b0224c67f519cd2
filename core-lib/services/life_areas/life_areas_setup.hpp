#pragma once
// The life-areas set-up: every line the person ticked on the help list
// becomes a workstream in its area with its regular wake-up and a first
// question. Each round sets up what it can, writes how far it came into
// "setting-up.md", and after three rounds that did not finish asks the
// person with a card (answering Try again starts over).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decisions/product_editions.hpp"
#include "decisions/help_list.hpp"
#include "records/minute_time.hpp"

namespace qm::life_areas_setup {

using product_editions::Edition;
using LocalTime = std::chrono::local_seconds;

inline constexpr std::string_view kCardSlug = "setting-up-not-finished";

enum class Wake { NotSet, Set, NotApplicable };

/// Where one ticked line stands, found afresh each round.
struct ItemStatus {
  help_list::LineView line;
  std::optional<std::string> workstream;
  Wake wake = Wake::NotSet;
  bool first_question_asked = false;
  bool ready() const { return workstream && wake != Wake::NotSet && first_question_asked; }
};

struct SetupRecord {
  std::uint32_t attempts = 0;
  std::optional<MinuteTime> last_round_at;
  std::optional<MinuteTime> finished_at;
  std::optional<MinuteTime> gave_up_at;
};

enum class RoundOutcome { Nothing, Wait, RunRound, GiveUp };
struct RoundResult {
  RoundOutcome outcome = RoundOutcome::Nothing;
  std::vector<std::string> not_ready;  // for GiveUp
};

std::vector<ItemStatus> help_items_status(const std::filesystem::path& vault, Edition edition,
                                          const help_list::HelpList& list);
/// Makes the missing workstreams and books the missing wake-ups; answers
/// how many it made. 0 for every edition but the life-areas one.
std::size_t set_up_ticked(const std::filesystem::path& vault, Edition edition,
                          std::vector<ItemStatus>& statuses, LocalTime now);
/// The next regular run of a line's kind after now.
LocalTime next_regular_time(help_list::RunKind kind, LocalTime now);

SetupRecord read_setup_record(const std::filesystem::path& vault);
std::string setup_record_text(const SetupRecord& record, const std::vector<ItemStatus>& statuses);
/// Writes the record when its text changed (a failure is logged).
void write_setup_record(const std::filesystem::path& vault, const SetupRecord& record,
                        const std::vector<ItemStatus>& statuses);
/// The card asking the person to try again or untick what is not ready.
void raise_setup_card(const std::filesystem::path& vault, const std::vector<std::string>& texts);

/// What a round is told by its caller.
struct RoundInputs {
  /// The browser hand-over consent is on record.
  bool accepted = false;
  /// Another first-run round runs now: no agent round may start.
  bool hold = false;
  /// The questions folder of the vault's identity, when it has one.
  std::optional<std::filesystem::path> questions;
};
/// One set-up round.
RoundResult run_setup_round(const std::filesystem::path& vault, Edition edition,
                            const RoundInputs& in, LocalTime now);
/// After the caller started the round: one more attempt, at `now`.
void record_attempt(const std::filesystem::path& vault, Edition edition, LocalTime now);

}  // namespace qm::life_areas_setup
