#pragma once
// The GPU scheduler's tasks: the dispatch loop that runs one queued request at
// a time and hands it to the dispatch of its kind (workers/transcription_dispatch,
// workers/caption_dispatch, workers/triage_dispatch, beside the job bodies),
// the job records and the caption circuit breaker, the periodic status line,
// and the start that runs them all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "utils/task_pool.hpp"
#include "workers/caption_dispatch.hpp"
#include "workers/gpu_job.hpp"
#include "workers/triage_dispatch.hpp"

namespace qm::gpu_scheduler_loop {

using gpu_job::JobOutcome;
using gpu_job::Outcome;
using gpu_scheduler::GpuScheduler;
using gpu_scheduler::GpuWorkRequest;

/// The reason of a caption or triage request finished while the local
/// models are held.
inline constexpr std::string_view kHeldReason =
    "local AI held for a heavy local job (POST /local-llm/unload)";
/// Five fatal caption failures in a row open the caption circuit.
inline constexpr std::uint32_t kCircuitThreshold = 5;

/// At most `max_bytes` of `text`, cut on a character boundary and followed by
/// "…" when it was longer.
std::string truncate_text(std::string_view text, std::size_t max_bytes);

/// The loop's own count of fatal caption failures in a row.
struct CaptionBreaker {
  std::uint32_t consecutive_fatal = 0;
};

/// Runs the circuit breaker for the request, then, with a state, writes the
/// job record and emits "gpu-scheduler-completed".
void record_job(const GpuWorkRequest& request, const JobOutcome& outcome, CaptionBreaker& breaker,
                DaemonState* state);

/// The work the loop hands each kind of request to. The caption worker
/// answers the asset's new status record or an error; the triage worker
/// nothing or an error; the transcription worker its outcome itself.
struct Workers {
  std::function<JobOutcome(const GpuWorkRequest&)> transcription;
  caption_dispatch::CaptionWorker caption;
  triage_dispatch::TriageWorker triage;
};

/// The workers of this build: captions through the vision model client,
/// triage through the local language model, transcription through the
/// transcription job's dispatch.
Workers default_workers(const std::shared_ptr<DaemonState>& state);

/// Runs one request to its end and answers its outcome: the hold, then the
/// dispatch of its kind (which refreshes the index and sends the status event).
JobOutcome dispatch_one(const GpuWorkRequest& request, const Workers& workers, DaemonState* state);

/// The only consumer of the queue: sleeps until work is queued, runs it,
/// records it; returns when `stop` fires.
void gpu_dispatch_loop(GpuScheduler& scheduler, const Workers& workers,
                       const std::shared_ptr<DaemonState>& state, std::stop_token stop);

/// The status line every 60 s; empty for an idle scheduler.
std::optional<std::string> queue_status_line(GpuScheduler& scheduler);

/// What a start of the GPU scheduler did: created the queue and started its
/// tasks, or kept the scheduler the state already holds, so that one queue
/// and one dispatch loop serve the daemon however often a start is asked for.
enum class SchedulerStartKind { Started, Adopted };
struct SchedulerStart {
  SchedulerStartKind kind = SchedulerStartKind::Started;
  /// The dispatch loop's task, when this start created it.
  std::optional<task_pool::JoinHandle<void>> dispatch_loop;
};

/// Creates the queue, publishes it in the state and starts the scheduler's
/// tasks on the task pool, answering the dispatch loop's handle. When the
/// state already holds a scheduler, that one is adopted and nothing starts.
Result<SchedulerStart> start_gpu_scheduler(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::gpu_scheduler_loop
