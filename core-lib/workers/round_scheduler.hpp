#pragma once
// The round scheduler: the daemon's clock for unattended agent rounds. A
// loop wakes once a minute and, once a day in the daily hour, starts the
// daily round (narrative, detective, weekly or monthly by the date); each
// tick also runs the editions' own passes. Every round it or its passes ask
// for gets its instruction here and starts through the round start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "decisions/product_editions.hpp"
#include "decisions/round_cadence.hpp"
#include "records/round_records.hpp"
#include "services/agents/round_start.hpp"
#include "utils/app_events.hpp"
#include "workers/worker_types.hpp"

namespace qm::round_scheduler {

/// One round as a caller asks for it.
struct RoundRequest {
  std::filesystem::path vault;
  std::string agent_command;
  std::optional<round_records::EraRef> era;
  std::optional<std::string> note;
  std::optional<std::string> period;
  std::optional<std::string> map;
  /// The edition whose consent card a refused start raises.
  product_editions::Edition edition = product_editions::Edition::Quillmere;
};

/// The local clock as the instruction and the loop read it.
struct LocalMoment {
  std::string rfc3339;                  // local time with its offset
  std::chrono::year_month_day today;    // local date
  std::int64_t seconds_of_day = 0;      // local time of day
};
LocalMoment local_moment();

/// Starts a round of the cadence a caller names ("narrative", "map-scan", …),
/// or answers the live round of that cadence and target: the instruction at
/// this local moment, then the round start. An unknown cadence is refused.
round_start::Outcome start_round(std::string_view cadence, const RoundRequest& request, EventEmitter& events);
/// Starts a new round of the cadence even while one of its kind runs (the
/// daily round).
round_start::Outcome start_new_round(round_cadence::Cadence cadence, const RoundRequest& request,
                                     EventEmitter& events);

/// Whether the MCP server offers the people and places tools a round's
/// prompt may point at.
agent_launch::EntityTools entity_tools();

/// The passes' retry back-off: true while fewer than 900 s have passed since
/// the key was last marked.
bool warned_recently(std::string_view key);
void mark_warned(std::string_view key);
/// Logs a line of the wake-up pass (info) or of the maps' keep-alive (warn)
/// once while the same line repeats; each keeps its own last line.
void log_wakeup_note(const std::string& line);
void log_map_note(const std::string& line);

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
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::round_scheduler
