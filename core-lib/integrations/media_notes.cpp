#include "integrations/media_notes.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "integrations/photo_facts.hpp"
#include "utils/atomic_write.hpp"
#include "utils/dated_paths.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm::media_notes {
namespace fs = std::filesystem;
using capture_time::MediaKind;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("media_notes");
  return l;
}

// How many other files may share one stem and one day before we give up.
constexpr int kMaxStemSuffix = 1000;

// The source file a note at `note` records, or none when it records none or
// cannot be read.
std::optional<std::string> source_of(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) return std::nullopt;
  return fm->source_file;
}

// What a new note of each kind says before any worker looked at it.
struct KindFields {
  std::string_view media_type;
  VisualStatus visual;
  AudioStatus audio;
  std::string_view body;
};

const KindFields& fields_of(MediaKind kind) {
  static const KindFields photo{"photo", VisualStatus::Pending, AudioStatus::NotApplicable,
                                "# Photo\n\n*Pending processing...*"};
  static const KindFields video{"video", VisualStatus::Pending, AudioStatus::Pending,
                                "# Video\n\n*Pending processing...*"};
  static const KindFields audio{"audio", VisualStatus::NotApplicable, AudioStatus::Pending,
                                "# Voice Memo\n\n*Pending transcription...*"};
  switch (kind) {
    case MediaKind::Video:
      return video;
    case MediaKind::Audio:
      return audio;
    case MediaKind::Image:
      break;
  }
  return photo;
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

Result<MediaReading> read_media(const fs::path& media, MediaKind kind) {
  const std::string stem = media.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return fail("Invalid media filename");
  MediaReading reading{media, kind, {}, std::nullopt};
  std::optional<std::string> captured;
  if (kind == MediaKind::Image) {
    // Linux has no online-only cloud placeholders: every photo is read.
    std::error_code ec;
    if (fs::is_regular_file(media, ec)) {
      const auto entries = photo_facts::read_exif_entries(media);
      captured = capture_time::for_image(media, entries ? &*entries : nullptr);
      reading.photo = photo_facts::facts_from_entries(media, entries);
    } else {
      captured = capture_time::for_image(media, nullptr);
      reading.photo = photo_facts::read_facts(media);
    }
  } else {
    captured = capture_time::for_media(media, kind);
  }
  if (!captured)
    return fail("Could not determine timestamp for media file: {}",
                unicode::path_to_utf8_lossy(media));
  reading.captured_at = std::move(*captured);
  return reading;
}

Result<PendingNote> write_pending_note(const MediaReading& reading, const fs::path& registry_dir,
                                       const std::string& identity_folder,
                                       const std::optional<std::string>& identity) {
  const fs::path& media = reading.media;
  const MediaKind kind = reading.kind;
  const std::string stem = media.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return fail("Invalid media filename");
  const std::string source = unicode::path_to_utf8_lossy(media);

  // The note's text, made only once a free name is found: a file whose note
  // exists already is not read again.
  auto render = [&]() -> Result<std::string> {
    AssetFrontmatter fm;
    fm.status = AssetStatus::Pending;
    fm.source_file = source;
    fm.md_created_at = utc_time::now_rfc3339();
    fm.captured_at = reading.captured_at;
    fm.identity = identity;
    fm.registry_source = "cloud";
    fm.registry_provider = "icloud";
    const KindFields& k = fields_of(kind);
    fm.media_type = std::string(k.media_type);
    fm.visual_status = k.visual;
    fm.audio_status = k.audio;
    if (kind != MediaKind::Image) fm.voice_source = VoiceSource::MediaFolder;
    if (reading.photo) photo_facts::merge_photo_facts(fm, *reading.photo);
    return frontmatter::render_asset_note(fm, k.body);
  };

  // Another file with the same stem may own the dated name already (two
  // cameras' DSC_0001.JPG on one day): this one then takes the next free
  // "{stem}-{n}". A note there is never overwritten; one that does not say
  // which file it belongs to counts as another file's.
  fs::path note;
  for (int n = 1;; ++n) {
    if (n > kMaxStemSuffix) return fail("Too many media files named {} on one day", stem);
    const std::string name = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    note = dated_paths::media_note_path_for_date(registry_dir, identity_folder,
                                                 reading.captured_at, name);
    auto held = note_edit::lock_note(note);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(note, ec))) {
      if (source_of(note) == source) return PendingNote{note, false};
      continue;
    }
    const std::string text = QM_TRY(render());
    QM_TRY(atomic_write::write_file_atomic(note, text));
    break;
  }
  logger()->info("Created pending media asset: {} (kind: {})", unicode::path_to_utf8_lossy(note),
                 kind_name(kind));
  return PendingNote{note, true};
}

Result<PendingNote> create_pending_media_asset(const fs::path& media, MediaKind kind,
                                               const fs::path& registry_dir,
                                               const std::string& identity_folder,
                                               const std::optional<std::string>& identity) {
  const MediaReading reading = QM_TRY(read_media(media, kind));
  return write_pending_note(reading, registry_dir, identity_folder, identity);
}

}  // namespace qm::media_notes
