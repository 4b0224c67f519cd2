#pragma once
// The hourly utility run: a small unattended agent pass (batched triage and
// skill tags, tasks into the inbox, two standing notes, open questions),
// started at most once per hour on a one-minute tick, behind the same
// consent gate as every agent start.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "utils/app_events.hpp"
#include "workers/worker_types.hpp"

namespace qm::utility_claude_cron {

inline constexpr std::chrono::seconds kMinInterval{3600};

/// The instruction of one utility run.
std::string utility_prompt(const std::string& now, const std::filesystem::path& vault);

class UtilityCron {
 public:
  UtilityCron(std::filesystem::path vault, std::string agent, std::shared_ptr<EventEmitter> events,
              bool enabled = true);
  /// One tick at the monotonic time `now`.
  void tick(std::chrono::steady_clock::time_point now);

 private:
  std::filesystem::path vault_;
  std::string agent_;
  std::shared_ptr<EventEmitter> events_;
  bool enabled_;
  std::optional<std::chrono::steady_clock::time_point> last_start_;
};

/// The worker "utility_claude_cron": a tick at once, then every 60 s.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::utility_claude_cron
