#pragma once
// The media folders: the body of POST /media-folders (the folders the person
// chose), the answer of GET /media-folders and of POST /photos/rescan.
// Keys in declaration order.

#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::media_folder_records {

struct SetMediaFoldersBody {
  std::vector<std::string> folders;
};

/// A folder of GET /media-folders: one the system offers, one the person
/// chose, or both.
struct MediaFolderEntry {
  std::string path;
  bool chosen = false;
  bool offered = false;
  friend bool operator==(const MediaFolderEntry&, const MediaFolderEntry&) = default;
};

/// GET /media-folders: the offered folders first, then the others chosen.
struct MediaFoldersAnswer {
  bool ok = true;
  std::vector<MediaFolderEntry> folders;
  /// Whether the person has chosen folders (config.json holds a list).
  bool chosen_by_person = false;
  friend bool operator==(const MediaFoldersAnswer&, const MediaFoldersAnswer&) = default;
};

/// POST /photos/rescan: the media watcher looks through the folders now.
struct PhotoRescanAnswer {
  bool ok = true;
  bool started = true;
  std::string scan = "folders";
  friend bool operator==(const PhotoRescanAnswer&, const PhotoRescanAnswer&) = default;
};

/// POST /media-folders: full folder paths to watch (may be empty).
struct MediaFoldersBody {
  std::vector<std::string> folders;
  friend bool operator==(const MediaFoldersBody&, const MediaFoldersBody&) = default;
};

}  // namespace qm::media_folder_records

namespace qm::codec {

template <>
struct Describe<media_folder_records::SetMediaFoldersBody> {
  using R = media_folder_records::SetMediaFoldersBody;
  static constexpr std::string_view name = "SetMediaFoldersBody";
  static constexpr auto fields = std::make_tuple(field("folders", &R::folders));
};

template <>
struct Describe<media_folder_records::MediaFolderEntry> {
  using R = media_folder_records::MediaFolderEntry;
  static constexpr std::string_view name = "MediaFolderEntry";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("chosen", &R::chosen), field("offered", &R::offered));
};

template <>
struct Describe<media_folder_records::MediaFoldersAnswer> {
  using R = media_folder_records::MediaFoldersAnswer;
  static constexpr std::string_view name = "MediaFoldersAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("folders", &R::folders),
                                                 field("chosen_by_person", &R::chosen_by_person));
};

template <>
struct Describe<media_folder_records::PhotoRescanAnswer> {
  using R = media_folder_records::PhotoRescanAnswer;
  static constexpr std::string_view name = "PhotoRescanAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("started", &R::started), field("scan", &R::scan));
};

template <>
struct Describe<media_folder_records::MediaFoldersBody> {
  using R = media_folder_records::MediaFoldersBody;
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields = std::make_tuple(field("folders", &R::folders));
};

}  // namespace qm::codec
