#pragma once
// The dreamer scheduler: the daemon's clock for unattended agent rounds. A
// loop wakes once a minute and, once a day in the daily hour, starts the
// daily round (narrative, detective, weekly or monthly by the date); every
// start of a round, whoever asks for it, goes through one launch that asks
// the consent gate, writes the round's instruction, names the round and
// starts it as an agent session.
//
// What the launch needs of the daemon's higher floors (the agent-session
// start, the consent gate, the people context, the period close's record of
// an interrupted run) comes in through `Seams`, installed once at start-up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "records/dreamer_records.hpp"
#include "utils/app_events.hpp"
#include "utils/vault_edition.hpp"
#include "workers/worker_manager.hpp"

namespace qm::dreamer_cron {

/// The kinds of round, in their fixed order.
enum class DreamerCadence {
  Narrative,
  Detective,
  Weekly,
  Monthly,
  Biography,
  FirstRun,
  PeriodClose,
  AfterClose,
  NightlyCheck,
  MoneyRound,
  GrowthRound,
  Studio,
  Workstream,
};

/// The cadence of a text (lower-cased first, not trimmed).
std::optional<DreamerCadence> parse_cadence(std::string_view text);
/// "narrative", "first-run", …: round ids and `asked_by`.
std::string_view cadence_name(DreamerCadence cadence);
/// "Narrative", "FirstRun", …: logs, events and the instruction's frame.
std::string_view variant_name(DreamerCadence cadence);

/// YYYY, YYYY-MM (month not range-checked) or YYYY-Qn (either case of Q).
bool is_period_slug(std::string_view text);
/// "dreamer-" + cadence name (+ "-" + period slug) (+ "--" + map slug).
std::string round_session_id(std::string_view cadence_name, const std::optional<std::string>& period_slug,
                             const std::optional<std::string>& map_slug);
/// The value of the first line of the whole text that starts with "key:",
/// trimmed and unquoted.
std::optional<std::string> frontmatter_line_value(std::string_view text, std::string_view key);

/// The word the daemon's command line is started with.
inline constexpr std::string_view kDaemonProcessName = "quillmered";
/// This edition's name as the person reads it.
inline constexpr std::string_view kEditionName = "Quillmere";

/// The display name of the edition a vault folder belongs to ("Tallyhand").
std::string_view edition_display_name(vault_edition::Edition edition);

/// The refusal of the consent gate while the acceptance is missing.
std::string consent_refusal_text();

/// The consent gate (it raises the acceptance card when it refuses).
using ConsentGate = std::function<Status(const std::filesystem::path& vault)>;

/// What a round start needs of the floors above this one.
struct Seams {
  /// Starts an agent session for a round (agent program, round id, prompt,
  /// vault); answers its session name.
  std::function<Result<std::string>(const std::string& agent, std::string_view id, std::string_view prompt,
                                    const std::filesystem::path& vault)>
      launch_session;
  /// While empty, the acceptance record alone decides.
  ConsentGate consent_gate;
};
/// Installs the seams (at start-up, before any round starts).
void install_seams(Seams seams);
/// A copy of the installed seams.
Seams seams();

/// The gate every agent start passes: the consent gate, or the acceptance
/// record while no gate is wired.
Status check_consent(const std::filesystem::path& vault);

/// One round as a caller asks for it.
struct RoundRequest {
  std::filesystem::path vault;
  std::string agent_command;
  std::optional<dreamer_records::EraRef> era;
  std::optional<std::string> note;
  std::optional<std::string> period;
  std::optional<std::string> map;
};

/// The local clock as the launch and the loop read it.
struct LocalMoment {
  std::string rfc3339;                  // local time with its offset
  std::chrono::year_month_day today;    // local date
  std::int64_t seconds_of_day = 0;      // local time of day
};
LocalMoment local_moment();

/// The instruction a round starts with at the local moment `moment`: the
/// cadence's text, the piece of its map, studio or workstream, the note, the
/// chosen period of a close and the sentence naming its arguments file.
std::string round_instruction(DreamerCadence cadence, const RoundRequest& request, const LocalMoment& moment);

/// The inner start: consent, instruction, events, session. Answers the
/// session name.
Result<std::string> spawn_round(DreamerCadence cadence, const RoundRequest& request, EventEmitter& events);
/// The full start: parses the cadence, adopts a live round of the same kind
/// ("Already running: NAME") or starts one ("Dreamer session spawned: NAME").
Result<std::string> spawn_dreamer_session(std::string_view cadence, const RoundRequest& request,
                                          EventEmitter& events);
/// The start the routes and the watcher use.
inline Result<std::string> trigger_round(std::string_view cadence, const RoundRequest& request,
                                         EventEmitter& events) {
  return spawn_dreamer_session(cadence, request, events);
}

/// The passes' retry back-off: true while fewer than 900 s have passed since
/// the key was last marked.
bool warned_recently(std::string_view key);
void mark_warned(std::string_view key);
/// Logs a line of the wake-up pass (info) or of the maps' keep-alive (warn)
/// once while the same line repeats; each keeps its own last line.
void log_wakeup_note(const std::string& line);
void log_map_note(const std::string& line);

/// The names of the rounds this daemon started (in no particular order).
std::vector<std::string> session_table();

/// The daily round's cadence for a local date.
DreamerCadence daily_cadence(std::chrono::year_month_day date);

/// The loop's state between ticks.
struct LoopState {
  std::optional<std::chrono::year_month_day> last_run;
};

/// The loop's inputs.
struct LoopOptions {
  std::filesystem::path vault;
  std::string agent_command;
  bool enabled = true;
  std::uint32_t daily_hour = 23;
  std::shared_ptr<EventEmitter> events;
  /// The local clock; the system's when empty.
  std::function<LocalMoment()> clock;
  /// The edition the loop works for, fixed when the program is built; it
  /// decides which of the editions' own passes a tick runs.
  product_editions::Edition edition = product_editions::Edition::Quillmere;
};

/// Reads the stored last run date (start of the loop).
LoopState start_loop(const LoopOptions& options);
/// One tick.
void tick(const LoopOptions& options, LoopState& state);

/// The worker "dreamer_cron": a tick at once, then every 60 s, missed ticks
/// delivered back to back.
void run(worker_manager::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::dreamer_cron
