#pragma once
// Recordings that arrive as upload bodies (the desktop application's
// recordings and the answers to listen requests) becoming pending voice-memo
// notes: the body streams into a private file in the vault's Media folder,
// is given its name "memo-{stamp}.{ext}" only once that name is free (a
// second recording of the same second becomes "memo-{stamp}-2.{ext}"), gets
// its note, and is queued for transcription. Also the queueing that the
// import route shares.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/utc_time.hpp"
#include "http/spooled_body.hpp"

namespace qm {
struct DaemonState;
}

namespace qm::recording_intake {

/// The configured vault's Media folder, created when missing. Errors:
/// "Failed to load config", "No vault folder is configured", "Failed to
/// create Media folder {}".
Result<std::filesystem::path> media_folder();

/// A fresh private file in the Media folder for an upload's body; the
/// errors of media_folder, or "Failed to save audio file {}".
Result<std::shared_ptr<http::SpooledBody>> spool_in_media();

/// One uploaded recording.
struct Recording {
  std::shared_ptr<http::SpooledBody> audio;
  std::string extension;  // checked: letters and digits only
  std::optional<std::string> language;
  std::optional<std::string> clip;
  /// None: the upload's instant.
  std::optional<utc_time::Instant> captured_at;
  bool ephemeral = false;
};

struct Filed {
  std::filesystem::path audio;
  std::filesystem::path note;
};

/// Files the recording: the audio under its free name in the Media folder,
/// the pending voice-memo note (voice source app_recorded, indexed when the
/// index is open), then the transcription queued. Blocking. Errors, each
/// the outermost message: those of media_folder, "Failed to save audio file
/// {}", and those of the note's creation.
Result<Filed> file_recording(DaemonState& state, const Recording& recording);

/// Queues the note at once on the GPU scheduler when one runs; without one
/// the scanner is woken to find it. Never both: the scanner would queue the
/// same note a second time.
void queue_note(DaemonState& state, const std::filesystem::path& note);

}  // namespace qm::recording_intake
