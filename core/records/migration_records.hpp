#pragma once
// Records of the version-4 layout migration: the preview of what it would
// move (written inside answers, so with sorted keys) and the body that
// starts it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::migration_records {

/// An old per-identity folder directly under the Registry folder.
struct OldFolderInfo {
  std::string name;
  std::uint64_t photo_count = 0;
  std::uint64_t voice_count = 0;
  std::uint8_t voice_transcribed_pct = 0;
  std::uint8_t captioned_pct = 0;
  std::uint8_t triaged_pct = 0;
  std::uint8_t processed_pct = 0;
  std::uint8_t enrichment_score = 0;
  friend bool operator==(const OldFolderInfo&, const OldFolderInfo&) = default;
};

/// A legacy folder and the number of files in it.
struct LegacyDirInfo {
  std::string name;
  std::uint64_t file_count = 0;
  friend bool operator==(const LegacyDirInfo&, const LegacyDirInfo&) = default;
};

struct V4MigrationPreview {
  bool needs_migration = false;
  std::vector<OldFolderInfo> old_folders;
  std::vector<LegacyDirInfo> legacy_dirs;
  std::uint64_t recommended_primary_idx = 0;
  std::string identity_id;
  std::string identity_display_name;
  bool identity_exists = false;
  friend bool operator==(const V4MigrationPreview&, const V4MigrationPreview&) = default;
};

/// `part` of `base` in whole percent, rounded down, at most 100; 0 for an
/// empty base.
std::uint8_t percent_of(std::uint64_t part, std::uint64_t base);
/// (40 × transcribed + 35 × captioned + 25 × triaged) / 100, rounded down.
std::uint8_t enrichment_score(const OldFolderInfo& folder);
/// The folder with the highest score, the later one winning a tie; 0 for
/// fewer than two folders.
std::uint64_t recommended_primary_index(const std::vector<OldFolderInfo>& folders);

/// POST /migrations/v4/run.
struct V4RunBody {
  std::string identity_id;
  std::string display_name;
  /// The `name` of one of the preview's old folders.
  std::string primary_folder;
  friend bool operator==(const V4RunBody&, const V4RunBody&) = default;
};

/// `primary_folder` must be the name of one of the preview's old folders:
/// never a path. Error: "primary_folder must name one of the old folders:
/// {}".
Status check_v4_run_body(const V4RunBody& body, const V4MigrationPreview& preview);

}  // namespace qm::migration_records

namespace qm::codec {

template <>
struct Describe<migration_records::OldFolderInfo> {
  using R = migration_records::OldFolderInfo;
  static constexpr std::string_view name = "OldFolderInfo";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("photo_count", &R::photo_count),
      field("voice_count", &R::voice_count),
      field("voice_transcribed_pct", &R::voice_transcribed_pct),
      field("captioned_pct", &R::captioned_pct), field("triaged_pct", &R::triaged_pct),
      field("processed_pct", &R::processed_pct), field("enrichment_score", &R::enrichment_score));
};

template <>
struct Describe<migration_records::LegacyDirInfo> {
  using R = migration_records::LegacyDirInfo;
  static constexpr std::string_view name = "LegacyDirInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("file_count", &R::file_count));
};

template <>
struct Describe<migration_records::V4MigrationPreview> {
  using R = migration_records::V4MigrationPreview;
  static constexpr std::string_view name = "V4MigrationPreview";
  static constexpr auto fields =
      std::make_tuple(field("needs_migration", &R::needs_migration),
                      field("old_folders", &R::old_folders), field("legacy_dirs", &R::legacy_dirs),
                      field("recommended_primary_idx", &R::recommended_primary_idx),
                      field("identity_id", &R::identity_id),
                      field("identity_display_name", &R::identity_display_name),
                      field("identity_exists", &R::identity_exists));
};

template <>
struct Describe<migration_records::V4RunBody> {
  using R = migration_records::V4RunBody;
  static constexpr std::string_view name = "V4RunBody";
  static constexpr auto fields = std::make_tuple(field("identity_id", &R::identity_id),
                                                 field("display_name", &R::display_name),
                                                 field("primary_folder", &R::primary_folder));
};

}  // namespace qm::codec
