/*
 * Takes one voice memo or video note from its lock to its final front matter and transcript body.
 * process_item reads the note, writes a lock into it, has the speech engine transcribe the
 * recording or the video's extracted sound track, and then either puts the item back in the queue
 * or writes the outcome. The steps share an ItemRun, whose front matter is the last state this run
 * read or wrote. The outcome is written only while the note still carries this run's lock, so a
 * note that changed hands keeps its new state. Deleting recordings and ephemeral notes comes after
 * that write.
 */
#include "workers/transcription_job.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/transcript_quality.hpp"
#include "services/media/transcription_stats.hpp"
#include "services/media/transcription_workflow.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/media_duration.hpp"
#include "utils/note_edit.hpp"
#include "utils/xxhash.hpp"

namespace qm::transcription_job {
namespace fs = std::filesystem;
using note_edit::Decision;
using speech_engine_transcribe::Transcript;
using speech_engine_transcribe::TranscriptionUpdate;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("transcription_job");
  return l;
}

// Shorthand for an error of kind Failed. When a transcription answers it, the failure is written
// into the note; process_item's put-back branch takes Aborted and Stalled only.
std::unexpected<TranscriptionError> failed(std::string text) {
  return std::unexpected(TranscriptionError{ErrorKind::Failed, std::nullopt, std::move(text)});
}

// The lower-case word of a status as the events carry it. An unset status stays unset and reaches
// the payload as null.
template <class E>
std::optional<std::string> status_word(const std::optional<E>& value) {
  if (!value) return std::nullopt;
  return ascii::to_lower(asset_frontmatter::value_name(*value));
}

/// What every event of one item shares.
struct ItemEvents {
  // Not owned, and may be null: send then drops the event, so the steps need not check for an
  // emitter themselves.
  EventEmitter* events;
  std::string file_path;
  std::string item_type;
  void send(AssetStatusUpdate update) const {
    if (events) events->emit("asset-status-updated", asset_status_update_payload(update));
  }
  // Fills the fields that are the same for the whole item and leaves progress, transcribed seconds
  // and partial text unset. A caller that has them sets them on the result before sending it.
  AssetStatusUpdate update(std::string status, std::optional<std::string> audio_status,
                           std::optional<std::string> visual_status,
                           std::optional<std::string> detail) const {
    return {file_path,
            std::move(status),
            std::move(audio_status),
            std::move(visual_status),
            item_type,
            std::move(detail),
            std::nullopt,
            std::nullopt,
            std::nullopt};
  }
  // Announces a stage within the run. Both the overall and the audio status read "processing", and
  // the detail alone tells the stages apart.
  void step(std::string_view detail) const {
    send(update("processing", "processing", std::nullopt, std::string(detail)));
  }
};

/// A success of either path, with what the bookkeeping needs.
struct Transcribed {
  std::string text;
  // The engine's duration_secs. success_fields compares it with the recording's probed length to
  // see how far the transcript reaches.
  std::optional<double> end_secs;
  // Without it success_fields neither probes a length nor hashes a file. A video's temporary sound
  // track is already deleted when its result is returned, so there is nothing left to open.
  std::optional<fs::path> audio_path;  // voice memos only
  std::optional<std::string> language;
};

using Outcome = std::expected<Transcribed, TranscriptionError>;

/// The front matter's transcript grows with the segments: rewritten at the
/// first two updates and every twentieth segment, announced on every update.
std::function<void(const TranscriptionUpdate&)> partial_updates(const fs::path& note,
                                                                const ItemEvents& events) {
  // Both are captured by value because the callback is used after this function has returned. The
  // copied ItemEvents still points at the caller's emitter, which must live until the
  // transcription ends.
  return [note, events](const TranscriptionUpdate& u) {
    const auto n = u.segment_count;
    if (n == 0 || n == 1 || n % 20 == 0) {
      // The final write supersedes a partial one: no need to wait for the disk.
      auto written = note_edit::edit_asset_note(
          note,
          [&](AssetFrontmatter& fm, auto) {
            fm.transcription = u.partial_text;
            return Result<Decision>(Decision::Write);
          },
          note_edit::Durability::Unsynced);
      // A failed write costs this one update: it is logged, its event is not sent, and the engine
      // is told nothing, so the transcription goes on.
      if (!written) {
        logger()->warn("Failed to update partial transcription for {}: {}",
                       note.filename().string(), written.error().display());
        return;
      }
    }
    auto update =
        events.update("processing", "processing", std::nullopt, fmt::format("segment_{}", n));
    // Progress arrives as a fraction: 0.25 goes out as 25 percent. At 0 the field stays unset and
    // the payload has no percentage key.
    if (u.progress > 0) update.progress_percent = u.progress * 100.0f;
    update.transcribed_secs = u.transcribed_secs;
    update.partial_text = u.partial_text;
    events.send(std::move(update));
  };
}

/// The speech model, downloaded first when it is not on disk; its progress
/// goes out as "model-download-progress" events.
std::expected<void, TranscriptionError> fetch_model(const JobContext& context,
                                                    const ItemEvents& events) {
  // A model already on disk sends no event, so "downloading_model" is announced only when a
  // download is about to start.
  if (speech_engine::model_on_disk(*context.engine)) return {};
  events.step("downloading_model");
  auto fetched = speech_engine::fetch_model(*context.engine);
  if (fetched) return {};
  // The kind decides what becomes of the note. Stalled leads to put_back, which makes it pending
  // again; Failed is written into it as the final outcome, with the download's error as the
  // reason.
  const auto kind = context.failed_model_fetch == FailedModelFetch::LeaveItPending
                        ? ErrorKind::Stalled
                        : ErrorKind::Failed;
  return std::unexpected(TranscriptionError{kind, std::nullopt, fetched.error().display()});
}

/// Readiness before the request; the request checks again and reports its own failure.
void warm_up(speech_engine::Engine& engine, const ItemEvents& events) {
  // A running sidecar needs no loading step and gets no event.
  if (speech_engine::sidecar_alive(engine)) return;
  events.step("loading_model");
  if (auto ready = speech_engine::ensure_ready(engine); !ready)
    logger()->warn("Loading the speech model before transcribing failed: {}",
                   ready.error().display());
}

speech_engine_transcribe::TranscribeOptions request_options(const fs::path& note,
                                                            const std::string& language,
                                                            const JobContext& context,
                                                            const ItemEvents& events) {
  speech_engine_transcribe::TranscribeOptions options;
  // An empty language or "auto" leaves the option unset. success_fields then has to take the
  // language from what the engine detected.
  if (!language.empty() && language != "auto") options.language = language;
  options.translate = context.translate;
  options.on_update = partial_updates(note, events);
  options.abort = context.abort;
  options.record_completion = transcription_stats::record_completion;
  return options;
}

// The path is resolved and checked before the model is fetched, so a memo that cannot be read
// fails without setting off a download.
Outcome transcribe_voice_memo(const fs::path& note, const AssetFrontmatter& fm,
                              const std::string& language, const JobContext& context,
                              const ItemEvents& events) {
  if (!fm.source_file) return failed("Voice memo missing source_file");
  // A memo from a known source other than AppleVoiceMemos names its file by a path used as it
  // stands. The rest, those without a voice_source included, are looked up under recordings_dir;
  // joining with an absolute source_file yields that absolute path unchanged.
  fs::path audio = fm.voice_source && fm.voice_source != VoiceSource::AppleVoiceMemos
                       ? fs::path(*fm.source_file)
                       : context.recordings_dir / *fm.source_file;
  std::error_code ec;
  (void)fs::status(audio, ec);
  // The exists overload used here throws on errors other than a missing file, so it is reached
  // only when status reported none. A file that is missing and one that cannot be reached get the
  // same answer.
  if (ec || !fs::exists(audio))
    return failed(
        "Full Disk Access required: the daemon cannot read voice memo files. Grant Full Disk Access in System Settings → Privacy & Security.");
  // From here on the confined path is the one that counts: it is transcribed, and success_fields
  // later probes and hashes it.
  auto confined = transcription_workflow::confine(audio, transcription_workflow::readable_roots());
  if (!confined) return failed(confined.error().message());
  logger()->info("Transcribing voice memo: {}", audio.string());
  if (auto fetched = fetch_model(context, events); !fetched)
    return std::unexpected(std::move(fetched.error()));
  warm_up(*context.engine, events);
  // Nothing is converted between these two events. The recording goes to the engine as it is, and
  // listeners see the same sequence of steps as for a video.
  events.step("converting_audio");
  events.step("transcription_started");
  auto transcript = speech_engine_transcribe::transcribe_file(
      *context.engine, *confined, request_options(note, language, context, events));
  if (!transcript) return std::unexpected(transcript.error());
  return Transcribed{std::move(transcript->text), transcript->duration_secs, *confined,
                     std::move(transcript->detected_language)};
}

/// The videos whose sound track ran out of time, with how many times in a
/// row; forgotten at any other end of an extraction.
class SoundTrackTimeouts {
 public:
  // Counts one more timeout and answers the new total. A note not seen before starts from 0, so
  // its first timeout answers 1.
  int count(const fs::path& note) {
    std::lock_guard lock(mutex_);
    return ++counts_[note.native()];
  }
  // Harmless for a note that has no count.
  void forget(const fs::path& note) {
    std::lock_guard lock(mutex_);
    counts_.erase(note.native());
  }

 private:
  // Guards counts_, because one instance serves the whole process.
  std::mutex mutex_;
  std::unordered_map<std::string, int> counts_;
};

SoundTrackTimeouts& sound_track_timeouts() {
  // Lives in memory only, so a restart of the process starts every count again.
  static SoundTrackTimeouts timeouts;
  return timeouts;
}

fs::path temporary_audio_path() {
  // The process id keeps two processes apart, the counter two videos within one. The first file of
  // process 4711 ends in "4711-0.wav", the next in "4711-1.wav".
  static std::atomic<unsigned> counter{0};
  return fs::temp_directory_path() /
         fmt::format("quillmere-video-audio-{}-{}.wav", ::getpid(), counter++);
}

// Extracts the sound track into a temporary WAV file, transcribes that and removes it again. The
// model is fetched and loaded first, so a failed download is reported before the video is looked
// at.
Outcome transcribe_video(const fs::path& note, const AssetFrontmatter& fm,
                         const std::string& language, const JobContext& context,
                         const ItemEvents& events) {
  if (auto fetched = fetch_model(context, events); !fetched)
    return std::unexpected(std::move(fetched.error()));
  warm_up(*context.engine, events);
  events.step("converting_audio");
  // Checked before source_file, so a note that carries a photo_uuid ends here even when it names a
  // source file as well.
  if (fm.photo_uuid)
    return failed(
        "exporting a video's audio track needs the Photos library, which exists only on macOS (this build targets linux). No photo was read, written or skipped.");
  if (!fm.source_file) return failed("Video missing both photo_uuid and source_file");
  auto video =
      transcription_workflow::confine(*fm.source_file, transcription_workflow::readable_roots());
  if (!video) return failed(video.error().message());
  fs::path audio = temporary_audio_path();
  auto extracted = ffmpeg::extract_audio(*video, audio, context.sound_track_limit);
  // Tells an ffmpeg stopped at its time limit from one that failed by itself. Only the first is
  // worth another try.
  const bool timed_out =
      !extracted && extracted.error().cause() == std::make_error_code(std::errc::timed_out);
  // A success or a different failure breaks the row. Two timeouts, a success and another timeout
  // therefore count as one, not three.
  if (!timed_out) sound_track_timeouts().forget(note);
  if (!extracted) {
    std::error_code ec;
    fs::remove(audio, ec);
    if (!timed_out) return failed(extracted.error().display());
    // ffmpeg was stopped at its limit: the item goes back to the queue, but
    // not for ever.
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(context.sound_track_limit).count();
    const int tries = sound_track_timeouts().count(note);
    // If kSoundTrackTries were 3, the first two timeouts would answer Stalled and go back to the
    // queue, and the third would answer Failed and stay in the note.
    if (tries >= kSoundTrackTries) {
      // Forgotten so that a later retry gets its full number of tries instead of failing at its
      // first timeout.
      sound_track_timeouts().forget(note);
      return failed(fmt::format(
          "ffmpeg video-audio extraction exceeded {}s for {} on {} tries in a row; not tried again until retried",
          limit, *fm.source_file, tries));
    }
    return std::unexpected(TranscriptionError{
        ErrorKind::Stalled, std::nullopt,
        fmt::format("ffmpeg video-audio extraction exceeded {}s for {} (try {} of {})", limit,
                    *fm.source_file, tries, kSoundTrackTries)});
  }
  logger()->info("Video audio extracted to: {}", audio.string());
  events.step("transcription_started");
  auto transcript = speech_engine_transcribe::transcribe_file(
      *context.engine, audio, request_options(note, language, context, events));
  std::error_code ec;
  // Removed before the transcript is checked, so a failed transcription leaves no temporary file
  // behind either. A removal error is ignored, as it does not change the result.
  fs::remove(audio, ec);
  if (!transcript) return std::unexpected(transcript.error());
  return Transcribed{std::move(transcript->text), transcript->duration_secs, std::nullopt,
                     std::move(transcript->detected_language)};
}

// Whether neither half of the note has work left. An unset status counts as unfinished, and a
// cancelled audio as finished: with audio Done and visual_status unset the answer is false.
bool all_substates_complete(const AssetFrontmatter& fm) {
  bool visual =
      fm.visual_status == VisualStatus::Done || fm.visual_status == VisualStatus::NotApplicable;
  bool audio = fm.audio_status == AudioStatus::Done ||
               fm.audio_status == AudioStatus::NotApplicable ||
               fm.audio_status == AudioStatus::Cancelled;
  return visual && audio;
}

/// The front-matter changes of a success, computed once and applied to
/// whatever the note holds when it is written.
struct SuccessFields {
  UtcTime transcribed_at;
  std::optional<std::string> language;
  std::optional<std::string> issues;
  // Set only when coverage_note objected to how far the transcript reaches.
  std::optional<double> coverage_secs;
  double elapsed_secs = 0;
  std::optional<double> duration_secs;
  std::optional<std::string> source_hash;
};

SuccessFields success_fields(const fs::path& note, const Transcribed& done,
                             const std::string& language, double elapsed) {
  SuccessFields f;
  f.transcribed_at =
      std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
  // The detected language wins over the requested one. With "auto" and nothing detected the field
  // stays empty, so the word "auto" is not stored as a language.
  f.language =
      done.language ? done.language : (language == "auto" ? std::nullopt : std::optional(language));
  auto quality = transcript_quality::quality_note(done.text);
  std::optional<double> probed;
  if (done.audio_path) probed = media_duration::duration_secs(*done.audio_path);
  std::optional<std::string> coverage;
  // Needs both lengths, and the probed one exists for voice memos only, so a video gets no
  // coverage note.
  if (probed && done.end_secs)
    coverage = transcript_quality::coverage_note(*probed, *done.end_secs);
  if (coverage) logger()->warn("{} {}", *coverage, note.string());
  if (coverage && quality)
    f.issues = *coverage + " " + *quality;
  else
    f.issues = coverage ? coverage : quality;
  if (coverage) f.coverage_secs = done.end_secs;
  f.elapsed_secs = elapsed;
  // The probed length is preferred because a transcript can end before its recording does. With
  // 600 s probed and a transcript ending at 580 s, 600 is stored; a video has only the second
  // number.
  f.duration_secs = probed ? probed : done.end_secs;
  // A hash that cannot be computed is logged and left out. The transcription still counts as a
  // success.
  if (done.audio_path) {
    if (auto hash = xxhash::file_hex(*done.audio_path)) {
      logger()->debug("Computed source file xxhash for {}: {}", note.string(), *hash);
      f.source_hash = *hash;
    } else {
      logger()->warn("Failed to compute source file hash for {}: {}", note.string(),
                     hash.error().display());
    }
  }
  return f;
}

// Plain assignments of values computed beforehand, because write_final may apply them twice: in
// the whole-note write and again in its fallback.
void apply_success(AssetFrontmatter& fm, const SuccessFields& f, bool translate) {
  // Drops the growing text that partial_updates kept in the front matter. The whole-note write
  // puts the transcript into the body instead.
  fm.transcription.reset();
  fm.transcribed_at = f.transcribed_at;
  fm.transcription_language = f.language;
  fm.transcription_translated = translate;
  fm.audio_status = AudioStatus::Done;
  // A done transcription can still carry an error text: here it holds the coverage and quality
  // remarks, while audio_status stays Done. Without remarks, an error left from an earlier run is
  // cleared.
  fm.transcription_error = f.issues;
  fm.transcription_partial = f.issues ? std::optional(true) : std::nullopt;
  fm.transcription_coverage_secs = f.coverage_secs;
  fm.transcription_elapsed_secs = f.elapsed_secs;
  // An unknown length or hash leaves the value the note already has.
  if (f.duration_secs) fm.duration_secs = f.duration_secs;
  if (f.source_hash) fm.source_file_xxhash = f.source_hash;
}

std::string body_of(const AssetFrontmatter& fm, std::string_view transcript, bool is_video,
                    std::uint16_t photo_port) {
  if (!is_video) return transcription_notes::voice_memo_body(transcript);
  return transcription_notes::video_body(fm, transcript, photo_port);
}

/// One item's run: what its steps share.
struct ItemRun {
  // References to process_item's arguments. The run is a local of that function and must not
  // outlive them.
  const WorkItem& item;
  const JobContext& context;
  ItemEvents events;
  /// The lock text this run writes into the note.
  std::string lock;
  /// The note's front matter as this run last read or wrote it.
  AssetFrontmatter fm;
  /// The visual status word, for the events.
  std::optional<std::string> visual;
  /// False once the note's lock was found to be someone else's.
  bool ours = true;

  const fs::path& note() const { return item.note_path; }
  /// Whether the note's current lock is still this run's; remembered in `ours`.
  bool still_ours(const AssetFrontmatter& current) {
    // A note without a lock differs from this run's too, so a lock someone released counts as lost
    // just like one that was replaced.
    ours = current.lock == lock;
    return ours;
  }
};

using StepResult = std::expected<void, TranscriptionError>;

/// Takes the note: this run's lock, audio and overall status processing.
StepResult take_note(ItemRun& run) {
  // A lock lost in a crash leaves the note pending, which is what a dead
  // process's lock comes to anyway: no need to wait for the disk.
  auto taken = note_edit::edit_asset_note(
      run.note(),
      [&](AssetFrontmatter& current, auto) {
        current.lock = run.lock;
        current.audio_status = AudioStatus::Processing;
        current.status = AssetStatus::Processing;
        // The copy is taken from the note as it is at locking time, which may be newer than what
        // process_item read. The language override and the source file are read from this copy
        // afterwards.
        run.fm = current;
        return Result<Decision>(Decision::Write);
      },
      note_edit::Durability::Unsynced);
  if (!taken) return failed(taken.error().display());
  // Sent only once the lock is written, so an item that could not be taken is not announced as
  // picked up.
  run.events.send(run.events.update("processing", "processing", run.visual, "picked_up"));
  logger()->info("Acquired lock and starting transcription for {}: {}", run.note().string(),
                 run.lock);
  return {};
}

/// Pre-empted or stalled: only the front matter changes (the lock released, a
/// stalled note pending again), and the item goes back to the queue.
std::expected<AssetStatusUpdate, TranscriptionError> put_back(ItemRun& run,
                                                              const TranscriptionError& error) {
  const bool stalled = error.kind == ErrorKind::Stalled;
  if (stalled)
    logger()->warn("Transcription stalled for {}: {} — resetting to pending for retry",
                   run.note().string(), error.text);
  auto written = note_edit::edit_asset_note(run.note(), [&](AssetFrontmatter& current, auto) {
    // Someone else's lock means the note already has a newer state, and nothing in it is touched.
    if (!run.still_ours(current)) return Result<Decision>(Decision::Keep);
    current.lock.reset();
    // A pre-empted note keeps the Processing statuses that take_note gave it, now without a lock.
    if (stalled) {
      current.audio_status = AudioStatus::Pending;
      current.transcription_error.reset();
    }
    return Result<Decision>(Decision::Write);
  });
  // If the lock cannot be released, this Failed error replaces the original one, and the
  // dispatcher no longer treats the item as skipped.
  if (!written) return failed(written.error().display());
  run.events.send(
      run.events.update("pending", "pending", run.visual, stalled ? "stalled" : "preempted"));
  // The error goes back unchanged even after a successful write. The dispatcher recognises
  // "Aborted" or "Stalled" in its text and counts the item as skipped, not failed.
  return std::unexpected(error);
}

/// Logs how the transcription ended; a success answers the front-matter
/// changes it brings. A transcript with quality issues recycles the sidecar.
std::optional<SuccessFields> judge_outcome(const ItemRun& run, const Outcome& outcome,
                                           const std::string& language, double elapsed) {
  const fs::path& note = run.note();
  if (outcome) {
    if (auto quality = transcript_quality::quality_note(outcome->text)) {
      logger()->warn("{} for {}. chars={} preview={}", *quality, note.string(),
                     outcome->text.size(), outcome->text.substr(0, 120));
      // The reset is for the sake of later requests. This transcript is kept, and success_fields
      // records the quality remark with it.
      speech_engine::request_sidecar_reset(*run.context.engine);
    }
    logger()->info(
        "Transcription returned successfully for {}, {} chars. Setting audio_status=Done",
        note.string(), outcome->text.size());
    return success_fields(note, *outcome, language, elapsed);
  }
  if (outcome.error().kind == ErrorKind::StallTimeout) {
    logger()->error("Transcription timed out for {}", note.string());
  } else if (outcome.error().kind == ErrorKind::NotApplicable) {
    logger()->info("Video audio not applicable for {}: {}", note.string(), outcome.error().text);
  } else {
    logger()->error("Transcription failed for {}: {}", note.string(), outcome.error().text);
  }
  // An empty answer means that the outcome holds an error. apply_outcome relies on this when it
  // reads outcome.error() without checking.
  return std::nullopt;
}

/// The final front matter: the lock released and the outcome's statuses.
void apply_outcome(AssetFrontmatter& current, const std::optional<SuccessFields>& success,
                   const Outcome& outcome, const ItemRun& run) {
  // Released in the same write that sets the statuses, so the note is not seen unlocked with its
  // outcome still missing.
  current.lock.reset();
  if (success) {
    apply_success(current, *success, run.context.translate);
    // When the visual half is unfinished, the overall status stays as the note has it, although
    // the audio is done.
    if (all_substates_complete(current)) {
      logger()->info("All substates complete for {}, setting status=Done", run.note().string());
      current.status = AssetStatus::Done;
    }
  } else if (outcome.error().kind == ErrorKind::NotApplicable) {
    current.audio_status = AudioStatus::NotApplicable;
    current.transcription_error.reset();
    if (all_substates_complete(current)) current.status = AssetStatus::Done;
  } else {
    // A failed audio half fails the whole note, whatever its visual status.
    current.audio_status = AudioStatus::Failed;
    current.status = AssetStatus::Failed;
    // A StallTimeout is described by its kind, while the other failures bring their own text.
    current.transcription_error = outcome.error().kind == ErrorKind::StallTimeout
                                      ? speech_engine_transcribe::describe_outcome(outcome.error())
                                      : outcome.error().text;
  }
}

/// Writes the whole note, front matter and transcript body, when it is still
/// ours; when that fails, the front matter alone, so that the status persists.
StepResult write_final(ItemRun& run, const std::function<void(AssetFrontmatter&)>& apply,
                       const std::string& transcript) {
  const fs::path& note = run.note();
  auto written = note_edit::rewrite_asset_note(
      note, [&](AssetFrontmatter& current, auto) -> Result<std::optional<std::string>> {
        // Returns no text, so that the note is left as it is. process_item tells this case from a
        // finished write by run.ours.
        if (!run.still_ours(current)) return std::nullopt;
        apply(current);
        // Kept because process_item takes the final statuses, the source file and the ephemeral
        // mark from run.fm once the write is over.
        run.fm = current;
        logger()->info(
            "Writing final frontmatter for {} with status={}, audio_status={}", note.string(),
            asset_frontmatter::value_name(current.status),
            current.audio_status
                ? fmt::format("Some({})", asset_frontmatter::value_name(*current.audio_status))
                : std::string("None"));
        return transcription_notes::note_text(
            current, body_of(current, transcript, run.item.is_video, run.context.photo_port));
      });
  if (written) return {};
  logger()->error(
      "Failed to write full asset body for {}: {}. Falling back to frontmatter-only write.",
      note.string(), written.error().display());
  auto fallback = note_edit::edit_asset_note(note, [&](AssetFrontmatter& current, auto) {
    // Checked again because the fallback reads the note afresh, and it may have changed hands
    // since the first attempt.
    if (!run.still_ours(current)) return Result<Decision>(Decision::Keep);
    apply(current);
    run.fm = current;
    return Result<Decision>(Decision::Write);
  });
  if (!fallback) {
    logger()->error("Fallback frontmatter write also failed for {}: {}", note.string(),
                    fallback.error().display());
    // Both reasons are reported, since either may be the one that explains the trouble.
    // process_item ends with this error, so neither the recording nor the note is deleted.
    return failed(fmt::format("Body write failed: {}; fallback frontmatter write also failed: {}",
                              written.error().display(), fallback.error().display()));
  }
  logger()->info(
      "Fallback frontmatter write succeeded for {} — status persisted, will not reprocess",
      note.string());
  return {};
}

/// With the setting on, a done transcription's recording is deleted and the
/// note marked as holding the transcript only.
void delete_recording_if_asked(ItemRun& run, bool done, const std::optional<fs::path>& recording,
                               const Outcome& outcome, const std::string& transcript) {
  // Loaded afresh here, so a setting changed during a long transcription already applies. When the
  // configuration cannot be loaded, the recording is kept.
  auto config = config_service::load_config();
  if (!done || !config || !config->auto_delete_recording_after_transcription || !recording ||
      !transcription_workflow::something_at(*recording))
    return;
  // The note is marked only after the file is gone. If the deletion fails, the function returns
  // early and the note does not claim to hold the transcript only.
  if (auto deleted = transcription_workflow::remove_confined(*recording); !deleted) {
    logger()->warn("Failed to auto-delete source recording {}: {}", recording->string(),
                   deleted.error().display());
    return;
  }
  logger()->info("Auto-deleted source recording: {}", recording->string());
  (void)note_edit::rewrite_asset_note(
      run.note(), [&](AssetFrontmatter& current, auto) -> Result<std::optional<std::string>> {
        current.transcription_accepted = true;
        current.transcript_only = true;
        run.fm = current;
        std::string body = outcome ? transcript : current.transcription.value_or("");
        return transcription_notes::note_text(
            current, body_of(current, body, run.item.is_video, run.context.photo_port));
      });
}

/// An ephemeral recording leaves nothing behind once transcribed: its audio
/// and its note are deleted.
void remove_ephemeral(const fs::path& note, const std::optional<fs::path>& recording) {
  // A recording that cannot be deleted is only logged, and the note is removed all the same.
  if (recording && transcription_workflow::something_at(*recording))
    if (auto deleted = transcription_workflow::remove_confined(*recording); !deleted)
      logger()->warn("Ephemeral: failed to delete source audio {}: {}", recording->string(),
                     deleted.error().display());
  std::error_code ec;
  // A note that is already gone sets no error and is logged as deleted.
  if (fs::remove(note, ec); ec)
    logger()->warn("Ephemeral: failed to delete asset markdown {}: {}", note.string(),
                   ec.message());
  else
    logger()->info("Ephemeral: deleted asset markdown {} after transcription", note.string());
}

/// The last event's detail: "completed" for a transcription that was done,
/// else what became of it ("failed", "not_applicable").
std::string final_detail(const std::optional<AudioStatus>& audio_status) {
  if (audio_status == AudioStatus::Done) return "completed";
  if (audio_status == AudioStatus::NotApplicable) return "not_applicable";
  return "failed";
}

}  // namespace

// Builds the event's JSON with two kinds of absence. The status fields and the detail are present
// in each payload and null when unset, while progress, seconds and partial text are left out
// altogether.
nlohmann::json asset_status_update_payload(const AssetStatusUpdate& u) {
  auto optional_text = [](const std::optional<std::string>& t) {
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
  };
  // JSON has no NaN or infinity, so such a value becomes null.
  auto number = [](double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
  };
  nlohmann::json out{{"file_path", u.file_path},
                     {"status", u.status},
                     {"audio_status", optional_text(u.audio_status)},
                     {"visual_status", optional_text(u.visual_status)},
                     {"item_type", u.item_type},
                     {"detail", optional_text(u.detail)}};
  if (u.progress_percent) out["progress_percent"] = number(*u.progress_percent);
  if (u.transcribed_secs) out["transcribed_secs"] = number(*u.transcribed_secs);
  if (u.partial_text) out["partial_text"] = *u.partial_text;
  return out;
}

// Answers the item's last update without sending it; emitting it is up to the caller. A failure
// that was written into the note is also answered as an update, with audio_status "failed". An
// error means that the note could not be read, taken or written, was put back, or changed hands.
std::expected<AssetStatusUpdate, TranscriptionError> process_item(const WorkItem& item,
                                                                  const JobContext& context) {
  const fs::path& note = item.note_path;
  // The three empty braces are the lock, the front matter and the visual word, filled in below.
  // The run starts with `ours` true.
  ItemRun run{item,
              context,
              ItemEvents{context.events, unicode::path_to_utf8_lossy(note),
                         item.is_video ? "video" : "voice_memo"},
              {},
              {},
              {}};
  auto text = file_text::read_all(note);
  if (!text) return failed(text.error().message());
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) return failed(fm.error().display());
  run.fm = std::move(*fm);
  // Taken once, before the lock. Later events that carry a visual status repeat this word even if
  // the note's own changes meanwhile.
  run.visual = status_word(run.fm.visual_status);

  // Decided before the lock is taken, so a note that already has its transcript is not written at
  // all.
  if (transcription_notes::already_transcribed(run.fm)) {
    logger()->info(
        "Whisper: {} already carries a transcript on disk (audio_status=done) — not re-transcribing",
        note.filename().string());
    auto done = run.events.update("done", "done", run.visual, "already_on_disk");
    done.partial_text = run.fm.transcription;
    return done;
  }

  // Must be set before take_note, which writes it into the note. still_ours compares against the
  // same text afterwards.
  run.lock = transcription_notes::lock_owner_id();
  if (auto taken = take_note(run); !taken) return std::unexpected(std::move(taken.error()));

  // The note's own override wins over the configured language. With an override of "de" and a
  // configured "auto", the engine is asked for "de".
  const std::string language = run.fm.language_override.value_or(context.language);
  logger()->info("Effective language for {}: {} (override={}, global={})", note.filename().string(),
                 language, run.fm.language_override.value_or("None"), context.language);
  // A steady clock, so a change of the system time cannot distort the result. The time covers the
  // whole step, including a model download, loading the model and extracting a sound track.
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = item.is_video
                        ? transcribe_video(note, run.fm, language, context, run.events)
                        : transcribe_voice_memo(note, run.fm, language, context, run.events);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // A note whose lock is no longer ours was aborted or re-queued meanwhile:
  // its new state is the person's, and stays.
  if (!outcome &&
      (outcome.error().kind == ErrorKind::Aborted || outcome.error().kind == ErrorKind::Stalled))
    return put_back(run, outcome.error());

  const auto success = judge_outcome(run, outcome, language, elapsed);
  // Empty after a failure, and the body is then built from an empty transcript.
  const std::string transcript = outcome ? outcome->text : std::string();
  // Captures by reference, which is sound because write_final runs it before returning and does
  // not store it.
  auto apply = [&](AssetFrontmatter& current) { apply_outcome(current, success, outcome, run); };
  if (auto written = write_final(run, apply, transcript); !written)
    return std::unexpected(std::move(written.error()));
  if (!run.ours) {
    logger()->info("{} changed hands while it was transcribed; its new state is kept",
                   note.string());
    // Aborted makes the dispatcher count the item as skipped, so a note that now belongs to
    // someone else is not reported as a failure.
    return std::unexpected(TranscriptionError{ErrorKind::Aborted, std::nullopt, {}});
  }
  logger()->info("File written for {}, returning status={} for UI event", note.string(),
                 asset_frontmatter::value_name(run.fm.status));

  // Read from the front matter this run wrote, not from the outcome, so the steps below follow
  // what the note says.
  const bool done = run.fm.audio_status == AudioStatus::Done;
  std::optional<fs::path> recording;
  if (run.fm.source_file)
    recording = transcription_notes::resolve_source_path(*run.fm.source_file, run.fm.voice_source);
  // Must follow write_final: the recording may go only after the note has its final status.
  delete_recording_if_asked(run, done, recording, outcome, transcript);

  // Only a transcription that was done is announced as completed; a failure
  // says so, and neither carries a percentage.
  auto update = run.events.update(ascii::to_lower(asset_frontmatter::value_name(run.fm.status)),
                                  status_word(run.fm.audio_status), run.visual,
                                  final_detail(run.fm.audio_status));
  // After a failure, this is whatever partial text the front matter still holds, since
  // apply_outcome clears it on success only.
  update.partial_text = outcome ? std::optional(transcript) : run.fm.transcription;
  if (done) update.progress_percent = 100.0f;

  // Its result is not looked at: a card that cannot be answered keeps waiting.
  if (done && context.answer_question)
    context.answer_question(context.registry_dir, note, update.partial_text);

  // Comes last because the steps above still use the note and its recording. An ephemeral note
  // whose transcription failed keeps both, so it can be tried again.
  if (done && run.fm.ephemeral.value_or(false)) remove_ephemeral(note, recording);
  return update;
}

}  // namespace qm::transcription_job
