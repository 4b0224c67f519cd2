#pragma once
// The GPU scheduler's tasks: the dispatch loop that runs one queued request at
// a time and turns what its worker answered into a job outcome, the job
// records and the caption circuit breaker, the periodic status line, and the
// start that runs them all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "models/app_config.hpp"

namespace qm::gpu_scheduler_loop {

using gpu_scheduler::GpuScheduler;
using gpu_scheduler::GpuWorkRequest;
using Outcome = gpu_queue_records::GpuOutcome;

struct JobOutcome {
  Outcome kind = Outcome::Success;
  std::string reason;  // empty on success

  static JobOutcome success() { return {}; }
  static JobOutcome skipped(std::string reason) { return {Outcome::Skipped, std::move(reason)}; }
  static JobOutcome failed(std::string reason) { return {Outcome::Failed, std::move(reason)}; }
  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
};

/// The reason of a caption or triage request finished while the local
/// models are held.
inline constexpr std::string_view kHeldReason =
    "local AI held for a heavy local job (POST /local-llm/unload)";
/// Five fatal caption failures in a row open the caption circuit.
inline constexpr std::uint32_t kCircuitThreshold = 5;

/// A caption failure that means the backend itself is sick.
bool is_fatal_vlm_error(std::string_view reason);
/// A caption failure that means the backend could not be reached.
bool is_backend_unavailable(std::string_view reason);
/// At most `max_bytes` of `text`, cut on a character boundary and followed by
/// "…" when it was longer.
std::string truncate_text(std::string_view text, std::size_t max_bytes);

/// A caption worker's error (its top message) as a job outcome.
JobOutcome classify_caption_error(std::string reason);
/// A triage error (its whole chain) as a job outcome: skipped when the model
/// server could not be reached.
JobOutcome classify_triage_error(std::string full_text);

/// The loop's own count of fatal caption failures in a row.
struct CaptionBreaker {
  std::uint32_t consecutive_fatal = 0;
};

/// Runs the circuit breaker for the request, then, with a state, writes the
/// job record and emits "gpu-scheduler-completed".
void record_job(const GpuWorkRequest& request, const JobOutcome& outcome, CaptionBreaker& breaker,
                DaemonState* state);

/// Re-reads a note into the registry index (removing its row when the note
/// is gone) and emits "timeline-updated"; nothing without an open index.
void update_index_for_file(DaemonState& state, const std::filesystem::path& note);

/// The work the loop hands each kind of request to. The caption worker
/// answers the asset's new status record or an error; the triage worker
/// nothing or an error; the whisper dispatch its outcome itself.
struct Workers {
  std::function<JobOutcome(const GpuWorkRequest&)> whisper;
  std::function<Result<nlohmann::json>(const std::filesystem::path& asset, const AppConfig& config)>
      caption;
  std::function<Status(const std::filesystem::path& asset, const AppConfig& config)> triage;
};

/// The workers of this build: captions through the vision model client,
/// triage through the local language model, transcription through the
/// transcription jobs' one-item step.
Workers default_workers(const std::shared_ptr<DaemonState>& state);

/// Runs one request to its end and answers its outcome (the hold, the
/// per-kind dispatch, the index update and the status event).
JobOutcome dispatch_one(const GpuWorkRequest& request, const Workers& workers, DaemonState* state);

/// The only consumer of the queue: sleeps until work is queued, runs it,
/// records it; returns when `stop` fires.
void gpu_dispatch_loop(GpuScheduler& scheduler, const Workers& workers,
                       const std::shared_ptr<DaemonState>& state, std::stop_token stop);

/// The status line every 60 s; empty for an idle scheduler.
std::optional<std::string> queue_status_line(GpuScheduler& scheduler);

/// Creates the queue, publishes it in the state and starts the scheduler's
/// tasks on the task pool.
Status start_gpu_scheduler(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::gpu_scheduler_loop
