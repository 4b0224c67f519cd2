/*
 * Queues recordings for transcription and runs each queued request to an outcome. The scanner, or
 * enqueue_now on behalf of a route, puts a request on the scheduler; the function from make_worker
 * later passes it to dispatch, which checks the configuration, the model and the note before it
 * starts the job. Afterwards dispatch refreshes the note's index row and then emits the status
 * event. Job errors travel as text: job_error_text writes them, and failure_statuses and is_skip
 * read the kind back out of it, so the three must change together.
 */
#include "daemon/whisper_jobs.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/speech_engine_view.hpp"
#include "integrations/speech_model_files.hpp"
#include "models/app_config.hpp"
#include "models/speech_models.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "workers/pending_audio.hpp"
#include "workers/transcription_job.hpp"

namespace qm::whisper_jobs {
namespace fs = std::filesystem;
using gpu_scheduler::Priority;
using gpu_scheduler::WorkType;
using speech_transcription::ErrorKind;

namespace {

auto logger() {
  static auto l = log::get("gpu_scheduler");
  return l;
}

// These names are matched as text further down, so a changed spelling of Aborted or Stalled here
// would turn a skipped job into a failed one.
std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Aborted:
      return "Aborted";
    case ErrorKind::StallTimeout:
      return "StallTimeout";
    case ErrorKind::NotApplicable:
      return "NotApplicable";
    case ErrorKind::Stalled:
      return "Stalled";
    case ErrorKind::Failed:
      return "Failed";
  }
  return "Failed";
}

/// The statuses of a job error's event, by what its text says.
struct FailureStatuses {
  std::string_view status, audio_status, detail;
};

// The text is searched for the kind's name and the first match wins. StallTimeout does not contain
// the word Stalled, so it falls through to the last line and is announced as failed, while a
// Stalled error is announced as pending.
FailureStatuses failure_statuses(std::string_view error_text) {
  if (error_text.contains("Aborted")) return {"pending", "pending", "preempted"};
  if (error_text.contains("Stalled")) return {"pending", "pending", "stalled"};
  if (error_text.contains("NotApplicable")) return {"done", "not_applicable", "not_applicable"};
  return {"failed", "failed", "failed"};
}

/// A job error that leaves the note for a later scan, not a failure of the model.
bool is_skip(std::string_view error_text) {
  for (std::string_view phrase : {"Aborted", "Stalled", "no longer pending", "locked"})
    if (error_text.contains(phrase)) return true;
  return false;
}

/// The failure a job wrote into the note, as a job error's text.
std::string written_failure_text(const fs::path& note) {
  // This general reason remains when the note cannot be read or parsed, or carries no error of its
  // own.
  std::string reason = "transcription failed";
  if (auto text = file_text::read_all(note))
    if (auto fm = frontmatter::parse_asset_note(*text); fm && fm->transcription_error)
      reason = *fm->transcription_error;
  return job_error_text({ErrorKind::Failed, std::nullopt, std::move(reason)});
}

// Sleeps until `wake` is notified (true) or `period` ran out or `stop` fired (false).
bool woken_within(Notify& wake, std::chrono::milliseconds period, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  // Notify has no stop-aware timed wait: wait in short slices.
  while (!stop.stop_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    // Slices of at most 250 ms bound how long a stop goes unnoticed: a 10 s period takes about 40
    // waits, the last one cut to the time left.
    if (wake.wait_for(std::min(left, std::chrono::milliseconds(250)))) return true;
  }
  return false;
}

}  // namespace

std::string request_model_name(std::string_view whisper_model) {
  return fmt::format("whisper-{}", whisper_model);
}

std::size_t scan_once(GpuScheduler& scheduler, RegistrySlot& registry) {
  // The configuration is asked for anew on each scan; when it fails to load, nothing is queued
  // this time.
  auto config = config_service::load_config();
  if (!config) return 0;
  const auto features = app_config::effective_features(*config);
  if (!features.transcribe_audio) return 0;
  // Recordings made in the desktop application are transcribed even when
  // voice memos are not captured.
  const bool app_recorded_only = !features.capture_voice_memos;
  const auto model = request_model_name(config->whisper_model);
  auto items = pending_audio::find_pending_audio(
      app_config::registry_dir(*config), registry,
      app_recorded_only ? pending_audio::Scope::AppRecordedOnly : pending_audio::Scope::All);
  std::size_t queued = 0;
  for (const auto& item : items) {
    if (queued == kQueuedPerScan) break;
    if (app_recorded_only && !item.app_recorded) continue;
    // Notes already queued are passed over before counting: if 4 of 14 pending notes are waiting
    // already, the other 10 are still all queued.
    if (scheduler.is_queued(item.note_path)) continue;
    scheduler.enqueue_request(item.captured_at, model, item.note_path, WorkType::Whisper,
                              item.app_recorded ? Priority::Immediate : Priority::High);
    ++queued;
  }
  return queued;
}

void whisper_scanner(GpuScheduler& scheduler, RegistrySlot& registry, Notify& wake,
                     std::stop_token stop, std::chrono::milliseconds period) {
  while (!stop.stop_requested()) {
    // The scan follows either way; the answer decides only about the log line. As the wait comes
    // first, the first scan happens after a wake or a full period, not at the start.
    if (woken_within(wake, period, stop)) logger()->debug("Whisper scanner: woken by notify");
    // A stop also ends the wait, so without this second check one more scan would run during
    // shutdown.
    if (stop.stop_requested()) return;
    scan_once(scheduler, registry);
  }
}

std::string job_error_text(const speech_transcription::TranscriptionError& error) {
  std::string text(kind_name(error.kind));
  switch (error.kind) {
    case ErrorKind::NotApplicable:
    case ErrorKind::Stalled:
    case ErrorKind::Failed:
      // Writing the reason as a JSON value quotes it and also escapes quotes and line breaks
      // inside it, so the text stays on one line.
      text += "(" + codec::write_json_value(nlohmann::json(error.text)) + ")";
      break;
    case ErrorKind::Aborted:
    case ErrorKind::StallTimeout:
      break;
  }
  return text;
}

// Builds the event from the path and the error's text alone, without reading the note. The item
// type depends on whether the path has a component named voice; a note elsewhere is announced as a
// video.
nlohmann::json failure_event(const fs::path& note, std::string_view error_text) {
  const auto file_path = unicode::path_to_utf8_lossy(note);
  const auto s = failure_statuses(error_text);
  return {
      {"file_path", file_path},
      {"status", s.status},
      {"audio_status", s.audio_status},
      {"visual_status", nullptr},
      {"item_type", gpu_scheduler::has_path_component(file_path, "voice") ? "voice_memo" : "video"},
      {"detail", s.detail}};
}

JobOutcome dispatch(const GpuWorkRequest& request, const DispatchContext& context) {
  const fs::path& note = request.asset_path;
  auto config = config_service::load_config();
  if (!config) {
    logger()->error("Whisper dispatch: failed to load config: {}", config.error().display());
    return JobOutcome::failed("config load: " + config.error().display());
  }

  // The lambda gives QM_TRY a function to return from, so an error from models_dir arrives in
  // `ready` instead of leaving dispatch. A failed check and a missing model both end as a skip,
  // before the note is read.
  auto ready = [&]() -> Result<bool> {
    auto dir = QM_TRY(speech_model_files::models_dir());
    return speech_models::whisper_model_ready(config->whisper_model, dir);
  }();
  if (!ready) {
    logger()->warn("Whisper dispatch: model readiness check failed ({}) — skipping to be safe",
                   ready.error().display());
    return JobOutcome::skipped("model readiness check failed: " + ready.error().display());
  }
  if (!*ready) {
    logger()->info(
        "Whisper dispatch: model '{}' not ready yet (downloading/missing) — leaving asset pending, will retry when ready",
        config->whisper_model);
    return JobOutcome::skipped("whisper model not downloaded yet");
  }

  auto text = file_text::read_all(note);
  if (!text && text.error() == std::errc::no_such_file_or_directory) {
    logger()->debug(
        "Whisper dispatch: {} is already gone — transcribed and cleaned up, or deleted since it was queued",
        note.string());
    return JobOutcome::skipped("asset no longer on disk");
  }
  if (!text) {
    logger()->error("Whisper dispatch: failed to read {}: {}", note.string(),
                    text.error().message());
    return JobOutcome::failed("read: " + text.error().message());
  }
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) {
    logger()->error("Whisper dispatch: failed to parse {}: {}", note.string(),
                    fm.error().display());
    return JobOutcome::failed("parse: " + fm.error().display());
  }

  // A note may be queued more than once (by the scanner and by a route, or
  // found again while its run was starting): it is transcribed once.
  if (!pending_audio::awaits_transcription(*fm)) {
    // Waiting or running, yet not free: a live lock holds it.
    const bool locked =
        fm->audio_status == AudioStatus::Pending || fm->audio_status == AudioStatus::Processing;
    logger()->info("Whisper dispatch: {} is {} — not transcribing it again", note.string(),
                   locked ? "locked by another transcription" : "no longer pending");
    return JobOutcome::skipped(locked ? "asset locked by another transcription"
                                      : "asset no longer pending");
  }

  DaemonState& state = *context.state;
  transcription_job::WorkItem item{note, fm->media_type == "video"};
  transcription_job::JobContext job;
  job.registry_dir = app_config::registry_dir(*config);
  // The job borrows plain pointers to the service and the event emitter; the context keeps their
  // owners alive for the whole call.
  job.service = context.service.get();
  job.events = state.events.get();
  job.language = config->whisper_language;
  job.translate = config->whisper_translate;
  // A port of 0 is treated as none, and photo_port is then left as it was.
  if (auto port = state.http_port.load(); port != 0) job.photo_port = port;
  job.answer_question = daemon_wiring::services().answer_with_recording;
  auto done = transcription_job::process_item(item, job);

  if (done) {
    logger()->info("GPU scheduler: Whisper completed {}", note.string());
    // Re-reads the note, or removes the row of one the job deleted (an
    // ephemeral recording), and emits "timeline-updated".
    gpu_scheduler_loop::update_index_for_file(state, note);
    state.events->emit("asset-status-updated",
                       transcription_job::asset_status_update_payload(*done));
    // A failure written into the note is the job's failure, not the loop's.
    if (done->audio_status == "failed") return JobOutcome::failed(written_failure_text(note));
    return JobOutcome::success();
  }

  const auto error_text = job_error_text(done.error());
  logger()->warn("GPU scheduler: Whisper failed {}: {}", note.string(), error_text);
  // The index row is refreshed before the event goes out, as on success. An Aborted error is then
  // announced as pending with the detail preempted and ends as a skip, while Failed("disk full")
  // is announced as failed and ends as a failure.
  gpu_scheduler_loop::update_index_for_file(state, note);
  state.events->emit("asset-status-updated", failure_event(note, error_text));
  if (is_skip(error_text)) return JobOutcome::skipped(error_text);
  return JobOutcome::failed(error_text);
}

std::function<JobOutcome(const GpuWorkRequest&)> make_worker(
    const std::shared_ptr<DaemonState>& state) {
  // This configuration picks the service's model once, when the worker is made. The defaults are
  // used if it fails to load, and an empty path if the model's path cannot be had.
  auto config = config_service::load_config();
  const AppConfig settings = config ? *config : app_config::default_app_config();
  auto path = speech_model_files::model_path(settings.whisper_model);
  auto service =
      speech_engine::new_transcription_service(settings.whisper_model, path ? *path : fs::path());
  // The view is taken before the next line moves the service into the context; after the move this
  // pointer would be empty.
  state->transcription_service.set(speech_engine_view::view_of(service));
  DispatchContext context{std::move(service), state};
  return [context](const GpuWorkRequest& request) { return dispatch(request, context); };
}

bool enqueue_now(DaemonState& state, const fs::path& note, const std::string& whisper_model,
                 std::optional<std::int64_t> captured_at) {
  // The cast gives null both for an empty slot and for a scheduler of another type, and both are
  // answered with false.
  auto queue = std::dynamic_pointer_cast<GpuScheduler>(state.gpu_scheduler.get());
  if (!queue) return false;
  queue->enqueue_immediate(captured_at, request_model_name(whisper_model), note, WorkType::Whisper);
  return true;
}

}  // namespace qm::whisper_jobs
