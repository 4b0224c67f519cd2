#pragma once
// The caption scanner, one of the GPU scheduler's tasks: every 30 seconds it
// finds the photos and videos whose caption is pending, makes sure the
// configured vision-model server can take work, and queues at most 20 new
// caption requests (looking at no more than 40 pending notes) on the GPU
// queue. It captions nothing itself.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "workers/caption_file_scan.hpp"

namespace qm::caption_scanner {

using caption_file_scan::PendingVisualAsset;

inline constexpr std::chrono::seconds kPassPeriod{30};
inline constexpr std::size_t kLookedAtPerPass = 40;
inline constexpr std::size_t kQueuedPerPass = 20;

struct ScannerInputs {
  std::filesystem::path registry;
  std::shared_ptr<gpu_scheduler::GpuScheduler> scheduler;
  std::shared_ptr<RegistrySlot> registry_slot;
  std::shared_ptr<DaemonState> state;  // may be empty
};

/// One pass; answers how many caption requests it queued.
std::size_t run_pass(const ScannerInputs& inputs);

/// Runs a pass at once and then every 30 seconds (missed passes run back to
/// back) until `stop` fires.
void run_scanner(const ScannerInputs& inputs, std::stop_token stop);

/// The pending captions of the current identity: from the registry index, or
/// from the notes themselves while the index is not open or fails.
Result<std::vector<PendingVisualAsset>> find_pending_visual_assets(
    const std::filesystem::path& registry, RegistrySlot& slot);

/// Starts SwiftLM again for pending captions after the daemon had unloaded
/// it. Fails with "SwiftLM runs on Apple Silicon only" where SwiftLM does not
/// run, or with the start's error text.
Status reload_swiftlm_for_pending_captions(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::caption_scanner
