#pragma once
// What the vault's migration runs (the voice-memo de-duplication, the title
// backfill) tell while they go: progress events that carry the run's own
// counters, and one log line with the outcome at the end.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace spdlog {
class logger;
}

namespace qm {
class EventEmitter;
}

namespace qm::migration_progress {

/// A run's progress event: its name and the names of its three counters.
struct ProgressEvent {
  std::string_view name;
  std::array<std::string_view, 3> counters;
};

/// Emits `event` with the counters' values, "message" and "done".
void emit(EventEmitter& events, const ProgressEvent& event,
          const std::array<std::uint64_t, 3>& counts, const std::string& message, bool done);

/// Logs the outcome of a run: "{label}: {message}" at info, or "{label}
/// failed: {error}" at error; answers the outcome unchanged.
Result<std::string> log_outcome(spdlog::logger& logger, std::string_view label,
                                Result<std::string> outcome);

}  // namespace qm::migration_progress
