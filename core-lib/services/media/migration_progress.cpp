/*
 * Packs a migration run's counters into a JSON progress event and logs its final result, which
 * passes through to the caller.
 */
#include "services/media/migration_progress.hpp"

#include "base/log.hpp"
#include "utils/app_events.hpp"

namespace qm::migration_progress {

void emit(EventEmitter& events, const ProgressEvent& event,
          const std::array<std::uint64_t, 3>& counts, const std::string& message, bool done) {
  nlohmann::json payload = {{"message", message}, {"done", done}};
  // Names and values pair up by position, so counts must follow the order of event.counters.
  for (std::size_t i = 0; i < counts.size(); ++i)
    payload[std::string(event.counters[i])] = counts[i];
  events.emit(event.name, std::move(payload));
}

Result<std::string> log_outcome(spdlog::logger& logger, std::string_view label,
                                Result<std::string> outcome) {
  if (outcome)
    logger.info("{}: {}", label, *outcome);
  else
    logger.error("{} failed: {}", label, outcome.error().display());
  return outcome;
}

}  // namespace qm::migration_progress
