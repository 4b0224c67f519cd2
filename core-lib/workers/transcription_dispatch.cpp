#include "workers/transcription_dispatch.hpp"

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/speech_model_files.hpp"
#include "models/app_config.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "workers/pending_audio.hpp"

namespace qm::transcription_dispatch {
namespace fs = std::filesystem;
using gpu_job::JobOutcome;
using speech_engine_transcribe::ErrorKind;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("transcription_dispatch");
  return l;
}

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
  std::string reason = "transcription failed";
  if (auto text = file_text::read_all(note))
    if (auto fm = frontmatter::parse_asset_note(*text); fm && fm->transcription_error)
      reason = *fm->transcription_error;
  return job_error_text({ErrorKind::Failed, std::nullopt, std::move(reason)});
}

/// Why a background item leaves the missing model alone for now: the last
/// download failed a short while ago.
std::optional<std::string> recent_model_failure(const speech_engine::Engine& engine) {
  if (speech_engine::model_on_disk(engine)) return std::nullopt;
  auto failure = speech_model_files::last_download_failure(engine.model);
  if (!failure || std::chrono::steady_clock::now() - failure->at >= kModelRetryPause)
    return std::nullopt;
  return failure->reason;
}

/// The note's front matter when the note may be transcribed now; the outcome
/// that leaves it alone otherwise.
std::expected<AssetFrontmatter, JobOutcome> note_to_transcribe(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text && text.error() == std::errc::no_such_file_or_directory) {
    logger()->debug(
        "Whisper dispatch: {} is already gone — transcribed and cleaned up, or deleted since it was queued",
        note.string());
    return std::unexpected(JobOutcome::skipped("asset no longer on disk"));
  }
  if (!text) {
    logger()->error("Whisper dispatch: failed to read {}: {}", note.string(),
                    text.error().message());
    return std::unexpected(JobOutcome::failed("read: " + text.error().message()));
  }
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) {
    logger()->error("Whisper dispatch: failed to parse {}: {}", note.string(),
                    fm.error().display());
    return std::unexpected(JobOutcome::failed("parse: " + fm.error().display()));
  }

  // A note may be queued more than once (by the scanner and by a route, or
  // found again while its run was starting): it is transcribed once.
  if (!pending_audio::awaits_transcription(*fm)) {
    // Waiting or running, yet not free: a live lock holds it.
    const bool locked =
        fm->audio_status == AudioStatus::Pending || fm->audio_status == AudioStatus::Processing;
    logger()->info("Whisper dispatch: {} is {} — not transcribing it again", note.string(),
                   locked ? "locked by another transcription" : "no longer pending");
    return std::unexpected(JobOutcome::skipped(locked ? "asset locked by another transcription"
                                                      : "asset no longer pending"));
  }
  return std::move(*fm);
}

}  // namespace

std::string job_error_text(const speech_engine_transcribe::TranscriptionError& error) {
  std::string text(kind_name(error.kind));
  switch (error.kind) {
    case ErrorKind::NotApplicable:
    case ErrorKind::Stalled:
    case ErrorKind::Failed:
      text += "(" + codec::write_json_value(nlohmann::json(error.text)) + ")";
      break;
    case ErrorKind::Aborted:
    case ErrorKind::StallTimeout:
      break;
  }
  return text;
}

nlohmann::json failure_event(const fs::path& note, std::string_view error_text) {
  const auto file_path = unicode::path_to_utf8_lossy(note);
  const auto s = failure_statuses(error_text);
  return {{"file_path", file_path},
          {"status", s.status},
          {"audio_status", s.audio_status},
          {"visual_status", nullptr},
          {"item_type", gpu_job::has_path_component(file_path, "voice") ? "voice_memo" : "video"},
          {"detail", s.detail}};
}

JobOutcome dispatch(const fs::path& note, const DispatchContext& context,
                    transcription_job::FailedModelFetch failed_model_fetch) {
  auto config = config_service::load_config();
  if (!config) {
    logger()->error("Whisper dispatch: failed to load config: {}", config.error().display());
    return JobOutcome::failed("config load: " + config.error().display());
  }
  // The engine follows the configuration: a model changed since the last job
  // is the one loaded for this one.
  auto engine = context.engine->for_model(config->whisper_model);
  auto fm = note_to_transcribe(note);
  if (!fm) return std::move(fm.error());
  // A recording the transcribe command imported has a person waiting for it,
  // however it was queued (the scan finds it when no scheduler ran yet).
  if (fm->voice_source == VoiceSource::CliImported)
    failed_model_fetch = transcription_job::FailedModelFetch::FailTheItem;
  if (failed_model_fetch == transcription_job::FailedModelFetch::LeaveItPending)
    if (auto reason = recent_model_failure(*engine)) {
      logger()->debug(
          "Whisper dispatch: model '{}' could not be downloaded a short while ago ({}) — leaving asset pending",
          config->whisper_model, *reason);
      return JobOutcome::skipped("whisper model not downloaded yet: " + *reason);
    }

  transcription_job::WorkItem item{note, fm->media_type == "video"};
  transcription_job::JobContext job;
  job.registry_dir = app_config::registry_dir(*config);
  job.engine = engine.get();
  job.failed_model_fetch = failed_model_fetch;
  job.events = context.events.get();
  job.language = config->whisper_language;
  job.translate = config->whisper_translate;
  if (auto port = context.http_port ? context.http_port() : 0; port != 0) job.photo_port = port;
  job.answer_question = context.answer_question;
  auto done = transcription_job::process_item(item, job);

  if (done) {
    logger()->info("GPU scheduler: Whisper completed {}", note.string());
    // Re-reads the note, or removes the row of one the job deleted (an
    // ephemeral recording), and emits "timeline-updated".
    gpu_job::update_index_for_file(*context.registry, *context.events, note);
    context.events->emit("asset-status-updated",
                         transcription_job::asset_status_update_payload(*done));
    // A failure written into the note is the job's failure, not the loop's.
    if (done->audio_status == "failed") return JobOutcome::failed(written_failure_text(note));
    return JobOutcome::success();
  }

  const auto error_text = job_error_text(done.error());
  logger()->warn("GPU scheduler: Whisper failed {}: {}", note.string(), error_text);
  gpu_job::update_index_for_file(*context.registry, *context.events, note);
  context.events->emit("asset-status-updated", failure_event(note, error_text));
  if (is_skip(error_text)) return JobOutcome::skipped(error_text);
  return JobOutcome::failed(error_text);
}

}  // namespace qm::transcription_dispatch
