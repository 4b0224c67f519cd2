#pragma once
// The Voice Memos application's recording in progress, as its capture
// folder shows it: one folder per recording, each holding the growing audio
// file. On a machine without that application the folder does not exist
// and every search finds nothing.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qm::live_watcher {

/// HOME followed by the Voice Memos group container's capture folder.
std::filesystem::path default_capture_dir();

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
/// holds none.
std::optional<std::filesystem::path> find_active_recording(const std::filesystem::path& capture_dir);

}  // namespace qm::live_watcher
