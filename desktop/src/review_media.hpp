#pragma once
// The review pane's films and sound files, served to the page by the
// "reviewmedia" scheme. Only files registered here are served, each under a
// random token of its own: a page cannot name any other file of the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::review_media {

/// Registers a file for serving and answers its token.
std::string register_file(const std::filesystem::path& file, std::string content_type);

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

}  // namespace qm::review_media
