#pragma once
// Small operations of the transcription worker on its asset notes: whether a
// note already holds a finished transcript, the lock text, where a voice
// memo's recording lies, a capture time read from a file name, and the whole
// note written after a transcription (the transcript body under its heading).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::transcription_notes {

/// Where the platform's voice-memo recordings lie; a recording of that source
/// is named relative to it.
inline constexpr std::string_view kVoiceMemosFolder = "/tmp";

/// The photo server's port written into a video note when the daemon's port
/// file cannot be read.
inline constexpr std::uint16_t kFallbackPhotoPort = 21435;

/// True when `audio_status` is done and `transcription` holds more than white space.
bool already_transcribed(const AssetFrontmatter& fm);

/// The lock text this process writes into a note it holds.
std::string lock_owner_id();

/// The recording's path: below kVoiceMemosFolder for the platform's voice
/// memos (an absolute text stands for itself), the text itself otherwise.
std::filesystem::path resolve_source_path(std::string_view source, std::optional<VoiceSource> from);

/// "YYYY-MM-DDTHH:MM:SSZ" from the first 15 bytes of a stem such as
/// "20240115 143022-ab" (byte 8 skipped, the pieces not checked to be
/// digits); none for a shorter stem or one whose pieces would cut a character.
std::optional<std::string> captured_at_from_file_name(const std::filesystem::path& note);

/// The body of a transcribed voice memo.
std::string voice_memo_body(std::string_view transcript);
/// The body of a transcribed video; with a photo identifier it shows the
/// video from the photo server at `photo_port`.
std::string video_body(const AssetFrontmatter& fm, std::string_view transcript,
                       std::uint16_t photo_port);

/// "---\n{yaml}---\n{body}".
std::string note_text(const AssetFrontmatter& fm, std::string_view body);

}  // namespace qm::transcription_notes
