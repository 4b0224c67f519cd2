/*
 * Takes requests from the GPU queue one at a time, runs each through the worker for its kind and
 * turns the outcome into counters, a recent-jobs list and an event. Starting builds the queue,
 * claims the state's slot for it, then spawns the scanners that fill it, the loop that drains it
 * and a periodic status log. The loop alone owns the caption failure count, while the flag that
 * count trips lives in the shared state. Each pass goes in a fixed order: take, dispatch, finish,
 * record.
 */
#include "daemon/gpu_scheduler_loop.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "daemon/caption_scanner.hpp"
#include "daemon/transcription_tasks.hpp"
#include "daemon/triage_tasks.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "services/questions/setup_answer_clip.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/periodic.hpp"
#include "utils/task_pool.hpp"

namespace qm::gpu_scheduler_loop {
namespace {

using gpu_scheduler::WorkType;

// The static is set up once, on first use, and C++ makes that initialisation thread-safe, so tasks
// on different threads can share it.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("gpu_scheduler_loop");
  return l;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto now = std::chrono::steady_clock::now();
  // A start that is not in the past gives 0; without this, a negative difference cast to unsigned
  // would become a huge number.
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// A duration as a number with the unit that fits its size.
std::string duration_text(std::chrono::steady_clock::duration d) {
  // The largest unit that gives at least 1 wins: 1,500,000 ns misses the 1e9 test, passes 1e6 and
  // prints as "1.5ms".
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", ns);
}

// Counts fatal caption failures and opens the circuit at the threshold. Only a caption success
// resets the count; skipped captions, non-fatal failures and other kinds of work leave it as it
// is, so "consecutive" means with no success in between.
void run_breaker(const GpuWorkRequest& request, const JobOutcome& outcome, CaptionBreaker& breaker,
                 DaemonState* state) {
  if (request.work_type != WorkType::Vlm) return;
  if (outcome.kind == Outcome::Success) {
    breaker.consecutive_fatal = 0;
    return;
  }
  if (outcome.kind != Outcome::Failed || !caption_dispatch::is_fatal_error(outcome.reason)) return;
  // Stops at the maximum, since wrapping to 0 would look like a fresh run of failures.
  if (breaker.consecutive_fatal < UINT32_MAX) ++breaker.consecutive_fatal;
  if (breaker.consecutive_fatal < kCircuitThreshold || !state) return;
  // The exchange sets the flag and tells whether it was already set, so the reason, the warning
  // and the event come once per opening, not once per further failure.
  if (state->vlm_circuit_open.exchange(true)) return;
  auto reason =
      fmt::format("VLM backend produced {} consecutive fatal errors — pausing captioning. Last: {}",
                  breaker.consecutive_fatal, truncate_text(outcome.reason, 200));
  logger()->warn("{}", reason);
  state->vlm_circuit_reason.set(reason);
  state->events->emit("vlm-circuit-tripped", {{"reason", reason}});
}

struct NoteFacts {
  std::optional<std::string> preview, photo_uuid, media_type;
};

// Reads the note after the job has ended, so the preview shows the text as the file holds it then.
// An unreadable or unparsable note gives empty facts rather than an error, and triage gets no
// preview because neither source below applies to it.
NoteFacts note_facts(const GpuWorkRequest& request) {
  NoteFacts facts;
  auto text = file_text::read_all(request.asset_path);
  if (!text) return facts;
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) return facts;
  facts.photo_uuid = fm->photo_uuid;
  facts.media_type = fm->media_type;
  std::optional<std::string> source;
  if (request.work_type == WorkType::Whisper) source = fm->transcription;
  if (request.work_type == WorkType::Vlm) source = fm->caption;
  if (source) facts.preview = gpu_queue_records::completion_preview(*source);
  return facts;
}

// Where the dispatch of a request reports: the state's index and events.
gpu_job::JobReport report_of(DaemonState* state) {
  if (!state) return {};
  return {state->registry.get(), state->events.get()};
}

}  // namespace

std::string truncate_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back until it stands at the
  // start of a character. For "aé" (61 C3 A9) with a limit of 2, byte 2 is A9, so the cut drops to
  // 1 and the result is "a…". The ellipsis comes on top of the limit, adding three bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(text.substr(0, cut)) + "…";
}

void record_job(const GpuWorkRequest& request, const JobOutcome& outcome, CaptionBreaker& breaker,
                DaemonState* state) {
  // Runs before the null check so that failures are counted even without a state.
  run_breaker(request, outcome, breaker, state);
  if (!state) return;
  gpu_queue_records::GpuCompletion record;
  record.work_type = request.work_type;
  record.model_name = request.model_name;
  record.asset_path = request.asset_path.string();
  // Measured from the time of queueing, so it covers the wait in the queue as well as the work
  // itself.
  record.wall_ms = elapsed_ms(request.enqueued_at);
  record.outcome = outcome.kind;
  if (outcome.kind == Outcome::Success) {
    auto facts = note_facts(request);
    record.preview = std::move(facts.preview);
    record.photo_uuid = std::move(facts.photo_uuid);
    record.media_type = std::move(facts.media_type);
  } else {
    record.reason = outcome.reason;
  }
  record.completed_at = utc_time::now_rfc3339();
  switch (outcome.kind) {
    case Outcome::Success:
      ++state->gpu_jobs_success;
      break;
    case Outcome::Skipped:
      ++state->gpu_jobs_skipped;
      break;
    case Outcome::Failed:
      ++state->gpu_jobs_failed;
      break;
  }
  state->gpu_recent_jobs.update([&](auto& recent) {
    // Newest first, so the resize below drops the oldest entry once a 31st arrives.
    recent.insert(recent.begin(), record);
    if (recent.size() > 30) recent.resize(30);
  });
  nlohmann::json payload = {
      {"work_type", gpu_scheduler::work_type_text(record.work_type)},
      {"asset_path", record.asset_path},
      {"wall_ms", record.wall_ms},
      {"outcome", codec::to_value(record.outcome)},
      {"reason", record.reason ? nlohmann::json(*record.reason) : nlohmann::json(nullptr)},
  };
  state->events->emit("gpu-scheduler-completed", std::move(payload));
}

// The hold is read once, before the work starts, so a hold that begins later does not stop a
// request already running. It applies to captions and triage only; transcription runs regardless.
JobOutcome dispatch_one(const GpuWorkRequest& request, const Workers& workers, DaemonState* state) {
  bool held = false;
  if (state) {
    auto now = daemon_state::unix_now_secs();
    held = state->local_llm.hold_in_force(now);
    if (request.work_type == WorkType::Vlm) state->local_llm.mark_used(now);
  }
  switch (request.work_type) {
    case WorkType::Whisper: {
      // Raised just for the duration of the worker call, so readers of the flag can tell when a
      // transcription is running.
      if (state) state->transcription_active->store(true);
      auto outcome = workers.transcription(request);
      if (state) state->transcription_active->store(false);
      return outcome;
    }
    case WorkType::Vlm:
      if (held) return JobOutcome::skipped(std::string(kHeldReason));
      return caption_dispatch::dispatch(request.asset_path, workers.caption, report_of(state));
    case WorkType::Triage:
      if (held) return JobOutcome::skipped(std::string(kHeldReason));
      return triage_dispatch::dispatch(request.asset_path, workers.triage, report_of(state));
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return JobOutcome::failed("unknown work type");
}

// The stop token is checked between requests and while waiting, but is not passed to the dispatch,
// so a request already taken runs to its end and is recorded before the loop returns.
void gpu_dispatch_loop(GpuScheduler& scheduler, const Workers& workers,
                       const std::shared_ptr<DaemonState>& state, std::stop_token stop) {
  CaptionBreaker breaker;
  while (!stop.stop_requested()) {
    auto request = scheduler.next_request();
    if (!request) {
      // A wake-up only means that something was queued, so the loop goes back to ask the queue
      // again instead of assuming there is a request.
      if (!scheduler.wait_for_work(stop)) return;
      continue;
    }
    if (state) state->dispatch_heartbeat.store(daemon_state::unix_now_secs());
    logger()->info("GPU scheduler: dispatching {} item {} (model: {}, waited {})",
                   gpu_scheduler::work_type_text(request->work_type), request->asset_path.string(),
                   request->model_name,
                   duration_text(std::chrono::steady_clock::now() - request->enqueued_at));
    auto outcome = dispatch_one(*request, workers, state.get());
    // Comes before the record so that the active label is already cleared and the request counted
    // when listeners receive the completion event.
    scheduler.finish_request();
    record_job(*request, outcome, breaker, state.get());
    // Only logs; the switch itself happens when the next pass asks the queue for a request.
    if (scheduler.has_immediate())
      logger()->info("GPU scheduler: immediate item detected, switching");
  }
}

std::optional<std::string> queue_status_line(GpuScheduler& scheduler) {
  auto summary = scheduler.queue_summary();
  if (summary.queued == 0 && !summary.active) return std::nullopt;
  std::string active = "None";
  if (summary.active) {
    std::string escaped;
    for (char c : *summary.active) {
      // Backslashes and quotes are escaped so the label stays readable inside its quotes: a label
      // vlm:a"b is shown as Some("vlm:a\"b").
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    active = "Some(\"" + escaped + "\")";
  }
  return fmt::format(
      "GPU scheduler: queue={} (whisper={}, vlm={}, triage={}), processed={}, active={}",
      summary.queued, summary.whisper, summary.vlm, summary.triage, summary.processed, active);
}

}  // namespace qm::gpu_scheduler_loop

namespace qm::gpu_scheduler_loop {
namespace {

void log_queue_status(GpuScheduler& scheduler, std::stop_token stop) {
  // Sleeps before it reports, so the first line comes a minute after the start, and idle minutes
  // log nothing.
  while (periodic::sleep_for(std::chrono::seconds(60), stop))
    if (auto line = queue_status_line(scheduler)) logger()->info("{}", *line);
}

}  // namespace

Workers default_workers(const std::shared_ptr<DaemonState>& state) {
  Workers workers;
  // The transcription of one item is reached through this one seam.
  workers.transcription = transcription_tasks::make_worker(state);
  workers.caption = caption_dispatch::make_worker(state->events);
  // One model server client for the scheduler's life, on the port the server
  // had when the scheduler started.
  workers.triage = triage_dispatch::make_worker(state->events, ollama_sidecar::base_url());
  return workers;
}

Result<SchedulerStart> start_gpu_scheduler(const std::shared_ptr<DaemonState>& state) {
  auto queue = gpu_scheduler::create();
  // Published only into an empty slot: a second start keeps the running
  // scheduler, never a second dispatch loop on the accelerator.
  bool published = state->gpu_scheduler.update([&](std::shared_ptr<GpuQueue>& slot) {
    // The test and the assignment share one update call, so the slot is claimed before any task is
    // spawned. A start that finds it taken drops its own unused queue and returns without a loop
    // handle.
    if (slot) return false;
    slot = queue;
    return true;
  });
  if (!published) {
    logger()->info("GPU scheduler already running; adopting it");
    return SchedulerStart{SchedulerStartKind::Adopted, std::nullopt};
  }
  logger()->info("Starting GPU scheduler...");
  auto workers = default_workers(state);
  // A configuration that fails to load does not stop the start; the default one supplies the
  // registry folder instead.
  auto config = config_service::load_config();
  // Spoken answers transcribed while nothing could hand them to their cards.
  setup_answer_clip::handle_transcribed_clip(
      app_config::registry_dir(config ? *config : app_config::default_app_config()));
  caption_scanner::ScannerInputs captions{
      app_config::registry_dir(config ? *config : app_config::default_app_config()), queue,
      state->registry, state};
  task_pool::spawn([captions](std::stop_token stop) {
    task_pool::BlockingSection long_running;
    caption_scanner::run_scanner(captions, stop);
    if (!stop.stop_requested()) logger()->error("VLM scanner exited unexpectedly");
  });
  triage_tasks::spawn_scanner(queue, state);
  // The lambda holds its own copies of the queue, workers and state because the loop takes them by
  // reference and outlives this function.
  auto dispatch_loop = task_pool::spawn([queue, workers, state](std::stop_token stop) {
    task_pool::BlockingSection long_running;
    gpu_dispatch_loop(*queue, workers, state, stop);
    // A return without a stop request means that queued work is no longer being picked up, hence
    // an error in the log.
    if (!stop.stop_requested()) logger()->error("GPU dispatch loop exited unexpectedly");
  });
  task_pool::spawn([queue, state](std::stop_token stop) {
    task_pool::BlockingSection long_running;
    transcription_tasks::run_scanner(*queue, *state->registry, *state->scan_signal, stop);
    if (!stop.stop_requested()) logger()->error("Whisper scanner exited unexpectedly");
  });
  task_pool::spawn([queue](std::stop_token stop) {
    task_pool::BlockingSection long_running;
    log_queue_status(*queue, stop);
  });
  return SchedulerStart{SchedulerStartKind::Started, std::move(dispatch_loop)};
}

}  // namespace qm::gpu_scheduler_loop
