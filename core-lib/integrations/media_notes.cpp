#include "integrations/media_notes.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/photo_facts.hpp"
#include "utils/atomic_write.hpp"
#include "utils/dated_paths.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::media_notes {
namespace fs = std::filesystem;
using capture_time::MediaKind;

namespace {

// How many other files may share one stem and one day before we give up.
constexpr int kMaxStemSuffix = 1000;

std::string now_text() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
  return capture_time::utc_text(secs.count(), static_cast<std::uint32_t>(nanos.count()));
}

// The source file a note at `note` records, or none when it cannot be read.
std::optional<std::string> source_of(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) return std::nullopt;
  return fm->source_file;
}

}  // namespace

std::string_view kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Video:
      return "video";
    case MediaKind::Audio:
      return "audio";
    case MediaKind::Image:
      break;
  }
  return "image";
}

Result<PendingNote> create_pending_media_asset(const fs::path& media, MediaKind kind,
                                               const fs::path& registry_dir,
                                               const std::string& identity_folder,
                                               const std::optional<std::string>& identity) {
  const std::string stem = media.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return fail("Invalid media filename");
  auto captured = capture_time::for_media(media, kind);
  if (!captured)
    return fail("Could not determine timestamp for media file: {}",
                unicode::path_to_utf8_lossy(media));
  const std::string source = unicode::path_to_utf8_lossy(media);

  fs::path note;
  for (int n = 1;; ++n) {
    if (n > kMaxStemSuffix) return fail("Too many media files named {} on one day", stem);
    const std::string name = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    note = dated_paths::media_note_path_for_date(registry_dir, identity_folder, *captured, name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(note, ec))) break;
    // The note of this very file, or one we cannot read (never overwritten).
    auto existing = source_of(note);
    if (!existing || *existing == source) return PendingNote{note, false};
  }

  AssetFrontmatter fm;
  fm.status = AssetStatus::Pending;
  fm.source_file = source;
  fm.md_created_at = now_text();
  fm.captured_at = *captured;
  fm.identity = identity;
  fm.registry_source = "cloud";
  fm.registry_provider = "icloud";
  std::string_view body;
  switch (kind) {
    case MediaKind::Video:
      fm.media_type = "video";
      fm.visual_status = VisualStatus::Pending;
      fm.audio_status = AudioStatus::Pending;
      fm.voice_source = VoiceSource::MediaFolder;
      body = "# Video\n\n*Pending processing...*";
      break;
    case MediaKind::Audio:
      fm.media_type = "audio";
      fm.visual_status = VisualStatus::NotApplicable;
      fm.audio_status = AudioStatus::Pending;
      fm.voice_source = VoiceSource::MediaFolder;
      body = "# Voice Memo\n\n*Pending transcription...*";
      break;
    case MediaKind::Image:
      fm.media_type = "photo";
      fm.visual_status = VisualStatus::Pending;
      fm.audio_status = AudioStatus::NotApplicable;
      body = "# Photo\n\n*Pending processing...*";
      // Linux has no online-only cloud placeholders: every file is read.
      photo_facts::merge_photo_facts(fm, photo_facts::read_facts(media));
      break;
  }
  const std::string text = QM_TRY(frontmatter::render_asset_note(fm, body));
  QM_TRY(atomic_write::write_file_atomic(note, text));
  log::get("markdown_service")
      ->info("Created pending media asset: {} (kind: {})", unicode::path_to_utf8_lossy(note),
             kind_name(kind));
  return PendingNote{note, true};
}

}  // namespace qm::media_notes
