#pragma once
// The voice-memo note of a recording that the live watch followed: found or
// created under the dated voice folder, with the live transcript kept in a
// "live.txt" file beside it. A new note stays pending for the full
// transcription and carries the live text as its transcription and body
// meanwhile; a recording already filed (its hash indexed with an existing
// note, or a note at the computed path) keeps its note untouched and only
// its live transcript is written again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm {
struct RegistrySlot;
class EventEmitter;
}  // namespace qm

namespace qm::live_voice_note {

/// The name without its audio extension (qta, m4a, mp3, mp4, ogg, wav,
/// webm, ASCII case aside); any other name unchanged.
std::string strip_audio_extension(std::string_view name);

/// "YYYYMMDD HHMMSS-" and the hash's first 8 characters: the capture time
/// in UTC (now, when it is not RFC 3339).
std::string voice_file_stem(std::string_view captured_at, std::string_view hash);

/// The note's path with its last extension replaced by "live.txt".
std::filesystem::path live_transcript_path(const std::filesystem::path& note);

/// Files the finished recording `file_name` at `path` with the live text
/// (as given, untrimmed); answers the note's path. A new note is indexed and
/// announced ("registry-updated", "timeline-updated").
Result<std::filesystem::path> file_live_recording(std::string_view file_name,
                                                  const std::filesystem::path& path,
                                                  const std::string& live_text,
                                                  RegistrySlot& registry, EventEmitter& events);

}  // namespace qm::live_voice_note
