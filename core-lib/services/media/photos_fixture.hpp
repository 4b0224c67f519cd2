#pragma once
// The photos of a demo dataset. A demo identity's photos are files shipped
// with its dataset, listed by one manifest per identity
// (generate/photos/manifests/{identity}.yaml below the dataset folder); each
// photo's identifier is derived from its manifest entry, so that notes and
// index rows made from it find their entry again on any machine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm::photos_fixture {

/// Where a demo photo was taken.
struct ManifestLocation {
  std::string name;
  double lat = 0;
  double lon = 0;
  bool operator==(const ManifestLocation&) const = default;
};

/// One demo photo of a manifest.
struct ManifestEntry {
  std::string file;  // the picture's file stem, and the source of its identifier
  std::string era;   // the library sub-folder that holds the picture
  std::string datetime;
  ManifestLocation location;
  std::string camera;
  std::optional<std::vector<std::string>> cast;
  std::optional<std::string> scene;
  std::optional<std::string> style;
  bool operator==(const ManifestEntry&) const = default;
};

/// dataset / "generate" / "photos" / "manifests" / "{identity}.yaml".
std::filesystem::path manifest_path(const std::filesystem::path& dataset_root,
                                    std::string_view identity_id);

/// The manifest file's text. Error: "read fixture manifest {}" (the read
/// error below it).
Result<std::string> read_photo_manifest_text(const std::filesystem::path& path);

/// The entries of a manifest's text read from `path`, in file order. Error:
/// "parse fixture manifest {}" (the YAML or field error below it).
Result<std::vector<ManifestEntry>> parse_photo_manifest(std::string_view text,
                                                        const std::filesystem::path& path);

/// The manifest's entries in file order. Errors: "read fixture manifest {}"
/// (the read error below it), "parse fixture manifest {}" (the YAML or
/// field error below it).
Result<std::vector<ManifestEntry>> load_photo_manifest(const std::filesystem::path& dataset_root,
                                                       std::string_view identity_id);

/// A demo photo's identifier: the first 32 lower-case hexadecimal digits of
/// the SHA-256 of `file`.
std::string sha256_id(std::string_view file);

/// The first entry whose identifier is `photo_uuid`.
std::optional<ManifestEntry> find_manifest_entry(const std::vector<ManifestEntry>& entries,
                                                 std::string_view photo_uuid);

/// dataset / "generate" / "photos" / "library" / identity / era / "{file}.jpg".
std::filesystem::path fixture_image_path(const std::filesystem::path& dataset_root,
                                         std::string_view identity_id, const ManifestEntry& entry);

/// The picture bytes of the demo photo with that identifier. Errors: the
/// manifest's, "no fixture entry for photo_uuid {}", "read fixture image {}".
Result<std::string> picture_from_fixture(const std::filesystem::path& dataset_root,
                                         std::string_view identity_id, std::string_view photo_uuid);

}  // namespace qm::photos_fixture

namespace qm::codec {

template <>
struct Describe<photos_fixture::ManifestLocation> {
  using T = photos_fixture::ManifestLocation;
  static constexpr std::string_view name = "ManifestLocation";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("lat", &T::lat), field("lon", &T::lon));
};

template <>
struct Describe<photos_fixture::ManifestEntry> {
  using T = photos_fixture::ManifestEntry;
  static constexpr std::string_view name = "ManifestEntry";
  static constexpr auto fields = std::make_tuple(
      field("file", &T::file), field("era", &T::era), field("datetime", &T::datetime),
      field("location", &T::location), field("camera", &T::camera),
      field("cast", &T::cast).default_value(), field("scene", &T::scene).default_value(),
      field("style", &T::style).default_value());
};

}  // namespace qm::codec
