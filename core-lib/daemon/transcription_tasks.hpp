#pragma once
// The transcription side of the GPU scheduler: the scanner that queues the
// voice memos and videos waiting for a transcription, the speech engine the
// daemon transcribes with (and the view of it that the status routes read),
// the loop's transcription worker bound to it, and the queueing of one note a
// person waits for. The job's dispatch is workers/transcription_dispatch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "integrations/speech_engine.hpp"
#include "models/app_config.hpp"
#include "workers/gpu_job.hpp"

namespace qm::transcription_tasks {

using gpu_scheduler::GpuScheduler;
using gpu_scheduler::GpuWorkRequest;

/// At most this many requests are queued by one scan.
inline constexpr std::size_t kQueuedPerScan = 10;
/// The scanner's pause between scans when nothing wakes it.
inline constexpr std::chrono::seconds kScanPeriod{10};

/// The model name of a transcription request: "whisper-" and the configured
/// speech model.
std::string request_model_name(std::string_view whisper_model);

/// Why the daemon leaves an imported recording untranscribed under this
/// configuration (transcription switched off, or voice memos not captured,
/// so that the scan passes imports by); none when it transcribes it.
std::optional<std::string> why_imports_wait(const AppConfig& config);

/// One scan: the pending voice memos and videos of the configuration of the
/// moment, at most ten of them queued (those already waiting are skipped);
/// answers how many were queued.
std::size_t scan_once(GpuScheduler& scheduler, RegistrySlot& registry);

/// Scans every `period`, or at once when `wake` is notified; returns when
/// `stop` fires.
void run_scanner(GpuScheduler& scheduler, RegistrySlot& registry, Notify& wake,
                 std::stop_token stop, std::chrono::milliseconds period = kScanPeriod);

/// The speech engine of the configured model, published in the state's
/// speech-engine slot (for the status routes), and the transcription
/// dispatch bound to it and to the state: the GPU loop's transcription worker.
std::function<gpu_job::JobOutcome(const GpuWorkRequest&)> make_worker(
    const std::shared_ptr<DaemonState>& state);

/// The daemon's one speech engine (its sidecar shared by every
/// transcription), published in the state's speech-engine slot; made on
/// first use.
std::shared_ptr<speech_engine::ConfiguredEngine> configured_engine(DaemonState& state);

/// Queues one note at once (a person waits for it): the retry, re-transcribe
/// and import routes. A note already waiting is moved up rather than queued
/// twice. False while no scheduler runs (nothing is queued then).
bool enqueue_now(DaemonState& state, const std::filesystem::path& note,
                 const std::string& whisper_model, std::optional<std::int64_t> captured_at);

}  // namespace qm::transcription_tasks
