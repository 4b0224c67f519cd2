#pragma once
// The speech-to-text side of the GPU scheduler: the scanner that queues the
// voice memos and videos waiting for a transcription, and the dispatch that
// runs one such request through the transcription job, brings the note's
// index row up to date and announces the outcome.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "daemon/gpu_scheduler_loop.hpp"
#include "integrations/speech_engine.hpp"
#include "integrations/speech_transcription.hpp"

namespace qm::whisper_jobs {

using gpu_scheduler::GpuScheduler;
using gpu_scheduler::GpuWorkRequest;
using gpu_scheduler_loop::JobOutcome;

/// At most this many requests are queued by one scan.
inline constexpr std::size_t kQueuedPerScan = 10;
/// The scanner's pause between scans when nothing wakes it.
inline constexpr std::chrono::seconds kScanPeriod{10};

/// The model name of a speech request: "whisper-" and the configured model.
std::string request_model_name(std::string_view whisper_model);

/// One scan: the pending voice memos and videos of the configuration of the
/// moment, at most ten of them queued (those already waiting are skipped);
/// answers how many were queued.
std::size_t scan_once(GpuScheduler& scheduler, RegistrySlot& registry);

/// Scans every `period`, or at once when `wake` is notified; returns when
/// `stop` fires.
void whisper_scanner(GpuScheduler& scheduler, RegistrySlot& registry, Notify& wake,
                     std::stop_token stop, std::chrono::milliseconds period = kScanPeriod);

/// A job error's text: its kind's name, followed by its reason as a quoted
/// string for the kinds that carry one ("Failed(\"disk full\")").
std::string job_error_text(const speech_transcription::TranscriptionError& error);

/// The "asset-status-updated" payload announcing a job error.
nlohmann::json failure_event(const std::filesystem::path& note, std::string_view error_text);

/// What the dispatch works with besides the request.
struct DispatchContext {
  std::shared_ptr<speech_engine::TranscriptionService> service;
  /// The daemon state: events, the registry slot, the photo server's port.
  std::shared_ptr<DaemonState> state;
};

/// Runs one speech request to its end and answers its outcome.
JobOutcome dispatch(const GpuWorkRequest& request, const DispatchContext& context);

/// The speech service of the configured model, published in the state's
/// transcription-service slot (for the status routes), and the dispatch
/// bound to it: the GPU loop's speech worker.
std::function<JobOutcome(const GpuWorkRequest&)> make_worker(
    const std::shared_ptr<DaemonState>& state);

/// Queues one note at once (a person waits for it): the retry, re-transcribe
/// and import routes. A note already waiting is moved up rather than queued
/// twice. False while no scheduler runs (nothing is queued then).
bool enqueue_now(DaemonState& state, const std::filesystem::path& note,
                 const std::string& whisper_model, std::optional<std::int64_t> captured_at);

}  // namespace qm::whisper_jobs
