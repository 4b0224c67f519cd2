#pragma once
// The pending asset note of a newly found photo, video or recording: filed
// by capture date below the identity's "media" folder, marked pending for
// the workers that caption, transcribe and enrich it.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "integrations/capture_time.hpp"
#include "integrations/photo_facts.hpp"

namespace qm::media_notes {

struct PendingNote {
  std::filesystem::path path;
  bool written_now = false;  // false: a note for this file was already there
};

/// What a file's pending note is made of, read from the file (a photo's
/// metadata read once). Reading touches nothing else, so that several
/// files may be read at once; their notes are then written one by one.
struct MediaReading {
  std::filesystem::path media;
  capture_time::MediaKind kind = capture_time::MediaKind::Image;
  std::string captured_at;
  /// A photo's facts; none for videos and recordings.
  std::optional<photo_facts::FilePhotoFacts> photo;
};
/// Errors: "Invalid media filename", "Could not determine timestamp for
/// media file: {path}".
Result<MediaReading> read_media(const std::filesystem::path& media, capture_time::MediaKind kind);

/// Writes the read file's pending note unless one for it exists. A note of
/// another file at the same path (two cameras' DSC_0001.JPG on one day)
/// moves this file's note to "<stem>-2.md", "<stem>-3.md" and so on.
Result<PendingNote> write_pending_note(const MediaReading& reading,
                                       const std::filesystem::path& registry_dir,
                                       const std::string& identity_folder,
                                       const std::optional<std::string>& identity);

/// read_media, then write_pending_note.
Result<PendingNote> create_pending_media_asset(const std::filesystem::path& media,
                                               capture_time::MediaKind kind,
                                               const std::filesystem::path& registry_dir,
                                               const std::string& identity_folder,
                                               const std::optional<std::string>& identity);

/// "image", "video", "audio".
std::string_view kind_name(capture_time::MediaKind kind);

}  // namespace qm::media_notes
