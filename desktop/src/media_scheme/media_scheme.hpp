#pragma once
// The review view's films and sound files, served to the page by the
// "reviewmedia" scheme. Only files registered here are served, each under
// the token the review's media rules gave it: a page cannot name any other
// file of the disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::media_scheme {

/// The most tokens held; the table is emptied before one more is added.
inline constexpr std::size_t kMostTokens = 512;

/// Registers a file for serving under `token` (replacing what it named).
void register_file(const std::string& token, const std::filesystem::path& file, std::string content_type);

/// The token a request of the scheme asks for: the address's path without
/// its query, leading slashes removed, percent-decoded.
std::string token_of(std::string_view uri);

/// How a request is answered.
struct Plan {
  int status = 404;  // 200, 206, 416 or 404
  std::string content_type;
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes of the body
  std::string content_range;  // "bytes a-b/size" (206), "bytes */size" (416)
};

/// The most a ranged answer carries; a longer range is answered in part,
/// as servers may, and the player asks for the rest.
inline constexpr std::uint64_t kMaxRangePart = 8ull * 1024 * 1024;

/// The answer to a request for `token` with an optional Range header.
Plan plan(std::string_view token, const std::optional<std::string>& range);

}  // namespace qm::media_scheme
