#pragma once
// The Voice Memos application's recording in progress, as its capture
// folder shows it: one folder per recording, each holding the growing audio
// file. On a machine without that application the folder does not exist
// and every search finds nothing.
//
// The live watcher follows that recording: it copies the growing file to a
// snapshot, measures it with ffmpeg and cuts the audio that arrived since
// the last cut into short 16 kHz mono WAV chunks for the live transcription
// loop; once the recording has ended it finds the finished file in the
// Recordings folder. It owns no thread: every operation is synchronous, and
// its callers hold the live watch's lock across each one.
//
// Snapshots and chunks lie in a private folder (mode 0700) that the first
// snapshot of a watch makes in the temporary folder; the caller deletes each
// file in the pass that made it and the folder when the watch ends.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace qm::live_watcher {

struct LiveWatcher {
  /// Where the Voice Memos application writes recordings in progress.
  std::filesystem::path capture_dir;
  /// The live transcript gathered so far.
  std::string accumulated_text;
  /// The ffmpeg program to run; set by a watch's start.
  std::optional<std::filesystem::path> ffmpeg_path;
  /// The active recording found by the last search.
  std::optional<std::filesystem::path> current_recording;
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  /// Seconds of the recording already cut into chunks.
  double last_offset = 0.0;
  /// New audio needed before a chunk is cut, and the core length of a chunk.
  double chunk_seconds = 5.0;
  /// Audio repeated before the core of each chunk.
  double overlap_seconds = 1.0;
  /// This watch's private folder for snapshots and chunks (empty until the
  /// first snapshot).
  std::filesystem::path work_dir;
};

/// One cut chunk: the WAV file, and the recording's seconds before and after.
struct LiveChunk {
  std::filesystem::path path;
  double start_offset = 0.0;
  double end_offset = 0.0;
};

/// HOME followed by the Voice Memos group container's capture folder.
std::filesystem::path default_capture_dir();
/// A fresh watcher on the default capture folder.
LiveWatcher make_watcher();

/// Back to the start of a watch: offset 0, no text, no recording, no stop
/// request, no private folder (removing the previous one); the folders,
/// ffmpeg and the chunk lengths stay.
void reset(LiveWatcher& watcher);
/// Removes the watch's private folder and what it holds.
void remove_work_dir(LiveWatcher& watcher);

/// Appends one chunk's text: nothing for an empty text; otherwise a space
/// when some text is there already, then the text trimmed.
void append_text(LiveWatcher& watcher, std::string_view text);

/// Whether the capture folder's metadata can be read and it can be listed.
bool capture_accessible(const std::filesystem::path& capture_dir);

/// "m4a", "qta", "wav", "mp3", "ogg" or "webm", leading dots and ASCII
/// case aside.
bool is_audio_extension(std::string_view extension);

/// A non-empty regular file that is an MP4/QuickTime container ("ftyp" at
/// byte 4) or carries an audio extension.
bool is_audio_file(const std::filesystem::path& path);

/// The first audio file one level inside a recording's folder of the
/// capture folder, in listing order; none when the folder is missing or
/// holds none. The watcher's current recording follows the search (kept
/// when the folder is missing).
std::optional<std::filesystem::path> find_active_recording(LiveWatcher& watcher);

/// Copies the recording as it is now into the private folder. Error
/// "Failed to copy recording: {}".
Result<std::filesystem::path> snapshot_active_recording(LiveWatcher& watcher,
                                                        const std::filesystem::path& source);
/// The snapshot's length from ffmpeg's report. Errors "Failed to run ffmpeg:
/// {}", "Could not parse duration from ffmpeg output".
Result<double> snapshot_duration(const LiveWatcher& watcher, const std::filesystem::path& snapshot);
/// The file's size divided by 10000 (bytes per second of a typical
/// recording), for files of at least 1000 bytes.
std::optional<double> estimate_duration_from_size(const std::filesystem::path& path);
/// Whether a recording of this length holds a whole chunk of new audio.
bool has_new_chunk_available(const LiveWatcher& watcher, double duration);
/// Cuts the chunk after the last cut (with the overlap before it) and moves
/// the offset to `duration`. Errors "Not enough audio: {:.1}s available,
/// need {:.1}s" and those of extract_chunk (the offset then stays).
Result<LiveChunk> extract_new_chunk(LiveWatcher& watcher, const std::filesystem::path& snapshot,
                                    double duration);
/// Cuts `length` seconds from `start` as 16 kHz mono WAV. Errors "Failed to
/// run ffmpeg: {}", "ffmpeg extraction failed".
Result<std::filesystem::path> extract_chunk(LiveWatcher& watcher, const std::filesystem::path& source,
                                            double start, double length);
/// The ffmpeg to run: the configured one while it exists, else "ffmpeg" on PATH.
std::string ffmpeg_program(const LiveWatcher& watcher);

/// The Recordings folder: the capture folder's parent.
std::filesystem::path recordings_dir(const LiveWatcher& watcher);
/// The newest audio file of the Recordings folder modified at most
/// `max_age_secs` ago (on equal times the first listed): its name and path.
std::optional<std::pair<std::string, std::filesystem::path>> find_recent_recording(
    const LiveWatcher& watcher, std::uint64_t max_age_secs);

}  // namespace qm::live_watcher
