#pragma once
// The triage side of the GPU scheduler: the scanner that queues notes whose
// caption or transcription is done and that have not been triaged yet. The
// job's dispatch is workers/triage_dispatch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "models/app_config.hpp"

namespace qm::triage_tasks {

inline constexpr std::chrono::seconds kScanPeriod{15};
/// More triage requests than this in the queue and a tick queues nothing.
inline constexpr std::uint64_t kQueuedThreshold = 9;
/// At most this many requests are queued by one tick.
inline constexpr std::size_t kPerTickLimit = 10;

/// The notes pending triage, newest first. Fails with "Registry index not
/// initialized" before the index is open.
Result<std::vector<std::filesystem::path>> find_pending(RegistrySlot& registry);

/// One tick of the scanner with the configuration already loaded; answers
/// how many requests it queued.
std::size_t scan_once(gpu_scheduler::GpuScheduler& queue, RegistrySlot& registry,
                      const AppConfig& config);

/// The scanner: a tick at once, then one every 15 s; returns when `stop` fires.
void run_scanner(gpu_scheduler::GpuScheduler& queue, RegistrySlot& registry, std::stop_token stop);

/// Starts the scanner as a task of the task pool.
void spawn_scanner(std::shared_ptr<gpu_scheduler::GpuScheduler> queue,
                   std::shared_ptr<DaemonState> state);

}  // namespace qm::triage_tasks
