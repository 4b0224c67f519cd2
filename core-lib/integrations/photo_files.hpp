#pragma once
// Finding a photo's file by its photo identifier, for the photo routes and
// for anything else that hands a photo's file out: only files inside the
// Media folder or a configured media folder are ever answered, judged by
// their real paths (links resolved).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "registry/read_only.hpp"

namespace qm::photo_files {

/// What a photo route answers when it cannot answer the photo.
struct PhotoError {
  enum class Kind { NotFound, Internal, Forbidden };
  Kind kind = Kind::NotFound;
  std::string message;
  int status() const;
};

/// The folders photos may be served from: the data folder's "Media" first
/// (when a data folder is configured and its Media folder, links followed,
/// lies inside it), then the media folders.
std::vector<std::filesystem::path> photo_roots(const AppConfig& config);

/// The photo's source file when it is an existing regular file inside one
/// of `roots` (a relative source is taken below the first root); none when
/// the index records no source file; an error text otherwise.
Result<std::optional<std::filesystem::path>> source_file_for_photo(
    const registry::ReadOnlyIndex& index, std::string_view photo_uuid,
    const std::vector<std::filesystem::path>& roots);

/// The picture of a photo of a demo identity, from the identity's demo
/// dataset: the note's "original_filename" in one of the era folders of the
/// identity's library there. None for every other photo and every failure.
std::optional<std::string> fixture_photo_bytes(std::string_view photo_uuid);

/// Opens the index read-only, builds the roots and looks the photo up.
Result<std::filesystem::path> resolve_photo_file(std::string_view photo_uuid);

/// On this platform there is no Photos library: its steps fail with this.
std::string photos_unavailable(std::string_view what);

/// Whether the photo library may be read, as its access probe found it.
struct PhotosAccess {
  enum class State { Granted, GrantedButStale, NotAuthorized, CheckFailed };
  State state = State::Granted;
  /// The library's status word (NotAuthorized) or the probe's error (CheckFailed).
  std::string text;
};

/// The live route's refusal for an access state: none when access is granted.
std::optional<PhotoError> access_refusal(const PhotosAccess& access);

/// The photo's cloud identifier from the index; none when it has none or
/// the index cannot be read.
std::optional<std::string> cloud_identifier_for_photo(std::string_view photo_uuid);

/// The cloud identifiers of the photo's copies, nearest in capture time
/// first; empty when there are none or the index does not open.
std::vector<std::string> copy_cloud_ids(std::string_view photo_uuid);

/// The photo library's movie of a live photo by its local identifier. There
/// is no photo library on this platform: always the unavailable error.
Result<std::string> export_live_video(std::string_view local_id);

/// The photo library's local identifier for a cloud identifier; none here.
std::optional<std::string> resolve_cloud_id(std::string_view cloud_id);

/// The live-photo movie of a photo: the photo itself, then through its cloud
/// identifier, then through copies of the same picture. Answers the movie's
/// bytes or the not-found text that says what was tried.
Result<std::string> live_video_for_photo(std::string_view photo_uuid);

}  // namespace qm::photo_files
