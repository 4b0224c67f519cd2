#pragma once
// An audio or video file that already lies on this machine, imported into the
// vault as a voice memo: copied into the vault's Media folder under a name
// made of its modification time and content hash, with a pending voice-memo
// note for the transcription worker to pick up. A file the vault already
// holds is not imported twice.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::audio_import {

struct ImportOutcome {
  std::filesystem::path note;
  /// The vault held the file already: `note` is its existing note (or the
  /// file itself, for a file in the Media folder that no note names).
  bool already_exists = false;
};

/// Whether a resolved regular file may be taken in from outside: it lies
/// outside the daemon's own folders and holds a sound track. Errors: "{}
/// lies in the daemon's own folders", "Not an audio or video file with
/// sound: {}", "Could not read {}: ffmpeg is not available".
Status check_importable(const std::filesystem::path& source);

/// Imports the file at `path` (relative paths resolve against the working
/// folder); `language` becomes the note's language override unless it is
/// empty or "auto". Errors, each the outermost message: "Audio file path
/// holds a NUL character: {quoted}", "Audio file not found: {path as given}", "Not a regular file: {}", those of
/// check_importable, "Failed to load
/// config", "Failed to hash source file {}", "Failed to create Media folder
/// {}", "Failed to copy {} into {}", and those of the note's creation.
Result<ImportOutcome> import_external_audio(const std::string& path,
                                            const std::optional<std::string>& language,
                                            const RegistryIndex* index);

}  // namespace qm::audio_import
