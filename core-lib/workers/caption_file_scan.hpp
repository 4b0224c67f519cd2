#pragma once
// The photo and video notes that wait for a caption, found by reading every
// note of the current identity's photo and media folders. The caption scanner
// uses it only while the registry index cannot answer. It never fails: a
// folder or note that cannot be read is logged and skipped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::caption_file_scan {

/// One note that waits for a caption, in the order it should be captioned.
struct PendingVisualAsset {
  std::filesystem::path path;
  std::optional<std::int64_t> captured_at;  // seconds since 1970
  bool operator==(const PendingVisualAsset&) const = default;
};

/// A pending note while sorting: its path and its capture time's text.
struct PendingEntry {
  std::filesystem::path path;
  std::string sort_key;
};

/// Whether `a` is captioned before `b`: notes below a "media" folder first,
/// then the greater sort key (compared as bytes).
bool pending_order(const PendingEntry& a, const PendingEntry& b);

/// The pending notes of the photo folders, then the media folders, of the
/// current identity below `registry`; their capture times are left absent.
std::vector<PendingVisualAsset> scan_pending_visual_files(const std::filesystem::path& registry);

}  // namespace qm::caption_file_scan
