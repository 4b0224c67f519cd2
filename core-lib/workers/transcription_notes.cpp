/*
 * Works out what the worker needs to know of a note and builds the text written back. The helpers
 * keep no state and do no file access of their own. A body from voice_memo_body or video_body goes
 * to note_text, which puts the front matter above it.
 */
#include "workers/transcription_notes.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "utils/note_lock.hpp"

namespace qm::transcription_notes {

bool already_transcribed(const AssetFrontmatter& fm) {
  return fm.audio_status == AudioStatus::Done && fm.transcription &&
         !unicode::trim_white_space(*fm.transcription).empty();
}

std::string lock_owner_id() {
  return note_lock::new_lock_text();
}

std::filesystem::path resolve_source_path(std::string_view source,
                                          std::optional<VoiceSource> from) {
  // An absent source compares unequal here, so it falls through to the plain path.
  if (from == VoiceSource::AppleVoiceMemos)
    return std::filesystem::path(kVoiceMemosFolder) / std::filesystem::path(source);
  return std::filesystem::path(source);
}

std::optional<std::string> captured_at_from_file_name(const std::filesystem::path& note) {
  std::string stem = note.stem().string();
  // The length test comes first because the cuts below index up to byte 15.
  if (stem.size() < 15 || !unicode::is_valid_utf8(stem)) return std::nullopt;
  auto starts_character = [&](std::size_t at) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so a cut there would split a character.
    return at == stem.size() || (static_cast<unsigned char>(stem[at]) & 0xC0) != 0x80;
  };
  for (std::size_t cut : {0u, 4u, 6u, 8u, 9u, 11u, 13u, 15u})
    if (!starts_character(cut)) return std::nullopt;
  std::string_view s = stem;
  // "20240115 143022-ab" gives "2024-01-15T14:30:22Z".
  return fmt::format("{}-{}-{}T{}:{}:{}Z", s.substr(0, 4), s.substr(4, 2), s.substr(6, 2),
                     s.substr(9, 2), s.substr(11, 2), s.substr(13, 2));
}

std::string voice_memo_body(std::string_view transcript) {
  return fmt::format("# Voice Memo\n\n## Transcription\n\n{}", transcript);
}

std::string video_body(const AssetFrontmatter& fm, std::string_view transcript,
                       std::uint16_t photo_port) {
  // Without a photo identifier neither the port nor the caption is used.
  if (!fm.photo_uuid)
    return fmt::format("# Audio/Video Transcription\n\n## Audio Transcription\n\n{}", transcript);
  auto address = fmt::format("http://127.0.0.1:{}/photos/{}", photo_port, *fm.photo_uuid);
  constexpr std::string_view kTemplate =
      "# Video Memory\n\n![Video]({})\n\n## Visual Description\n\n{}\n\n## Audio Transcription\n\n{}";
  return fmt::format(fmt::runtime(kTemplate), address, fm.caption.value_or("*Pending caption...*"),
                     transcript);
}

std::string note_text(const AssetFrontmatter& fm, std::string_view body) {
  auto yaml = asset_frontmatter::serialize_asset_frontmatter(fm);
  // The closing fence follows the YAML directly, so the serialized text must end in a newline.
  return fmt::format("---\n{}---\n{}", yaml, body);
}

}  // namespace qm::transcription_notes
