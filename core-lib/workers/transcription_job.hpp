#pragma once
// One pending voice memo or video turned into a transcribed note. The job
// takes the note's lock (its front matter's "lock"), hands the recording to
// the speech engine (a video's sound track extracted by ffmpeg first), writes
// the growing transcript into the note as segments arrive, and ends with the
// whole note rewritten: transcript body, statuses, timings, source hash and
// the quality and coverage notes. Every step is announced as
// "asset-status-updated"; the final update is returned for the caller (the
// dispatch loop) to announce and to refresh the note's index row.
//
// Every write goes through `note_edit`: under the note's lock, re-reading a
// note that changed meanwhile. When the person aborted or re-queued the note
// while it was being transcribed (its lock is no longer ours), the job leaves
// the note as they left it. Recordings named by the front matter are handed to
// ffmpeg, the engine or deletion only inside the vault and media folders.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "integrations/speech_engine.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "utils/ffmpeg.hpp"
#include "workers/transcription_notes.hpp"

namespace qm {
class EventEmitter;
}

namespace qm::transcription_job {

/// The payload of "asset-status-updated" as the transcription worker sends it.
struct AssetStatusUpdate {
  std::string file_path;
  std::string status;
  std::optional<std::string> audio_status;
  std::optional<std::string> visual_status;
  std::string item_type;
  std::optional<std::string> detail;
  std::optional<float> progress_percent;
  std::optional<double> transcribed_secs;
  std::optional<std::string> partial_text;
  bool operator==(const AssetStatusUpdate&) const = default;
};

/// Absent status and detail fields are null; absent progress fields are left
/// out; a float that is not finite is null.
nlohmann::json asset_status_update_payload(const AssetStatusUpdate& update);

struct WorkItem {
  std::filesystem::path note_path;
  bool is_video = false;
};

/// What a failed download of the missing speech model does to the item: a
/// person waiting for it learns the download's reason; a recording found by
/// the background scan waits, untouched, for a later try.
enum class FailedModelFetch { FailTheItem, LeaveItPending };

/// What the caller hands the job besides the item.
struct JobContext {
  std::filesystem::path registry_dir;
  /// The folder a voice memo's relative recording is named against.
  std::filesystem::path recordings_dir{transcription_notes::kVoiceMemosFolder};
  speech_engine::Engine* engine = nullptr;
  EventEmitter* events = nullptr;
  /// The configured language ("auto" or empty: detected).
  std::string language;
  bool translate = false;
  /// The photo server's port, written into the notes of library videos.
  std::uint16_t photo_port = transcription_notes::kFallbackPhotoPort;
  FailedModelFetch failed_model_fetch = FailedModelFetch::FailTheItem;
  /// Set by another thread to pre-empt the transcription.
  std::shared_ptr<std::atomic<bool>> abort;
  /// How long ffmpeg may take over a video's sound track.
  std::chrono::milliseconds sound_track_limit = ffmpeg::kSoundTrackLimit;
  /// Answers a question card that waits for this recording with its words
  /// (a recording without words leaves the card unlinked): the registry
  /// folder, the note and the transcript. Called once a transcription is
  /// done; empty while no questions service is wired.
  std::function<void(const std::filesystem::path& registry_dir, const std::filesystem::path& note,
                     const std::optional<std::string>& words)>
      answer_question;
};

using speech_engine_transcribe::ErrorKind;
using speech_engine_transcribe::TranscriptionError;

/// A video whose sound track ffmpeg could not read within its limit this
/// many times in a row (a named pipe, a file on a mount that hangs) fails
/// for good: its note records why, and the scans leave it until a person
/// retries it. The earlier times it is set back to pending. Counted by this
/// process.
inline constexpr int kSoundTrackTries = 3;

/// Transcribes one item, downloading the speech model first when it is not on
/// disk. The update is the one the caller announces; an error is Aborted
/// (pre-empted), Stalled (set back to pending, as is an item whose model
/// could not be had under LeaveItPending) or Failed (nothing or not
/// everything could be written).
std::expected<AssetStatusUpdate, TranscriptionError> process_item(const WorkItem& item,
                                                                  const JobContext& context);

}  // namespace qm::transcription_job
