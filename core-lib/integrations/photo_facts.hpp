#pragma once
// The facts an image file carries that a photo's asset note wants before any
// model looks at it: position, the capture time's offset, the people tagged
// in its XMP face regions, a live-photo movie beside it and where it came
// from. Reading never fails: what cannot be read is absent. The EXIF reader
// is exiv2, which reads only the metadata blocks of a file, not its pixels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/asset_frontmatter.hpp"

namespace qm::photo_facts {

enum class LocationState { Unread, NoPosition, Position };

struct FilePhotoFacts {
  std::optional<std::int64_t> utc_offset;
  LocationState location = LocationState::Unread;
  double latitude = 0, longitude = 0;  // with LocationState::Position only
  std::vector<std::string> people;
  std::optional<std::filesystem::path> live_video;
  std::string origin = "unknown";
  std::optional<std::string> origin_app;
  bool received = false;
  /// The camera's make and model, when the image names them (EXIF Make and
  /// Model, blanks at the ends dropped): the note's device_make and
  /// device_model.
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
};

/// The EXIF entries the daemon reads from an image, as their display texts
/// without surrounding double quotes.
struct ExifEntries {
  std::optional<std::string> date_time_original, offset_time_original;
  std::optional<std::string> date_time_digitized, offset_time_digitized;
  std::optional<std::string> make, model;
  std::optional<std::string> latitude_ref, longitude_ref;
  /// Degrees, minutes, seconds as numerator/denominator pairs; empty when
  /// absent or not of the unsigned rational type.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> latitude, longitude;
  std::optional<int> orientation;  // 1 to 8
  std::string xmp_packet;          // the raw XMP packet, empty when none
  int tolerated_errors = 0;
};

/// Reads the EXIF and XMP entries of an image file, or of its bytes when
/// given. None when no metadata block can be found or parsed at all; a
/// partial result keeps what was read and counts the rest.
std::optional<ExifEntries> read_exif_entries(const std::filesystem::path& path,
                                             std::optional<std::string_view> bytes = {});

/// The image's width and height in pixels as its container states them
/// (read from its header, not decoded); none when they cannot be read.
std::optional<std::pair<int, int>> pixel_size(const std::filesystem::path& path);

/// The facts of one image. With `bytes`, those are read instead of the file.
FilePhotoFacts read_facts(const std::filesystem::path& path,
                          std::optional<std::string_view> bytes = {});

/// The facts of an image file from its entries as read_exif_entries read
/// them from the file (none: no metadata block read), for a caller that
/// needs the entries for more than the facts: the file is read once.
FilePhotoFacts facts_from_entries(const std::filesystem::path& path,
                                  const std::optional<ExifEntries>& entries);

/// Fills the absent keys of a note's front matter from the facts.
void merge_photo_facts(AssetFrontmatter& fm, const FilePhotoFacts& facts);

/// Names from the XMP face regions of the bytes, distinct, in order.
std::vector<std::string> xmp_people_names(std::string_view bytes);
/// "+05:30" -> 19800 seconds; none for anything but sign, hours, ':' and minutes.
std::optional<std::int64_t> parse_utc_offset(std::string_view text);

struct Origin {
  std::string origin;
  std::optional<std::string> origin_app;
  bool received = false;
};
/// Where a file came from, by its name and path, then by the camera flag.
Origin detect_origin(const std::filesystem::path& path, bool has_camera_make);
/// The live-photo movie beside an image: stem + ".MOV", else ".mov".
std::optional<std::filesystem::path> live_video_for(const std::filesystem::path& image);

/// A GPS coordinate from degrees, minutes and seconds rationals; none when
/// fewer than three or a denominator is 0.
std::optional<double> coordinate(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& dms);

}  // namespace qm::photo_facts
