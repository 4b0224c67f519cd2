#pragma once
// Folder explore: a file or a folder tree listed as plain text, one line a
// file or folder, in pages an AI agent can read piece by piece. A finished
// scan is kept as a text file for ten minutes in the app's local data
// folder, so that paging through a large tree reads one snapshot; the cache
// is cleaned as it is used and holds a bounded number of listings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::folder_explore {

/// A listing ends with a note once it holds this many lines or its walk has
/// taken this long: a deep walk of a large tree ("/") answers all the same.
inline constexpr std::uint64_t kMaxListingLines = 100'000;
inline constexpr std::chrono::seconds kMaxListingTime{30};

struct ExploreRequest {
  std::string path;
  std::uint64_t max_tokens = 4000;  // a page holds max_tokens / 15 lines, at least one
  std::uint64_t depth = 2;
  bool compute_sizes = false;
  std::uint64_t offset = 0;  // first line of the page, from 0
  std::uint64_t max_lines = kMaxListingLines;
  std::chrono::milliseconds max_time = kMaxListingTime;
};

/// Whether a tool may read a path; the error is the refusal text.
using PathCheck = std::function<Status(std::string_view path)>;

/// The least check every caller applies: a relative path is refused.
Status refuse_relative_path(std::string_view path);

/// Lists the path (or reuses its listing of the last ten minutes) and
/// answers the requested page, or an error text. Blocking.
Result<std::string> explore_scan(const ExploreRequest& request, const PathCheck& check);

/// Where listings are kept: "explore-cache" in the app's local data folder.
std::filesystem::path cache_dir();

/// The scan's identifier: SipHash-1-3 (keys zero) of the path's text, 0xFF,
/// the depth as 8 bytes little-endian and 1 or 0 for sizes, in lowercase hex.
std::string scan_id(std::string_view path, std::uint64_t depth, bool compute_sizes);

/// SipHash with `c` compression and `d` finalisation rounds.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c = 1,
                      int d = 3);

struct FolderSummary {
  std::uint64_t size = 0;
  std::uint64_t files = 0;
};

/// Total size and number of files below a folder (links not followed),
/// stopping quietly at `limit` files or at the deadline.
FolderSummary summarize_folder(const std::filesystem::path& folder, std::uint64_t limit,
                               std::chrono::steady_clock::time_point deadline);

/// What a listing may still take: lines and time. Once either is spent the
/// walk stops and `cut` says so.
struct ListingBudget {
  std::uint64_t lines_left = kMaxListingLines;
  std::chrono::steady_clock::time_point deadline;
  bool cut = false;
  /// Takes one line; false (and `cut` set) when none is left or time is up.
  bool take_line();
};

/// Appends the folder's lines: folders first, then files, each sorted by
/// name without regard to case; folders recursed into while depth >= 2.
/// Stops where `budget` runs out.
void explore_tree(std::string& out, const std::filesystem::path& folder, std::uint64_t depth,
                  bool compute_sizes, const std::string& indent, ListingBudget& budget);

/// "1023B", "1KB", "1.5MB", "2.0GB", "1.0TB" (units of 1,024).
std::string format_size(std::uint64_t bytes);

/// "%m-%d" in UTC for a time of the current year, "%Y-%m-%d" otherwise,
/// "?" for none or a time before 1970.
std::string format_date(std::optional<std::filesystem::file_time_type> modified);

}  // namespace qm::folder_explore
