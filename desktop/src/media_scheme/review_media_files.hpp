#pragma once
// The audio and video a vault document embeds, made playable in the review
// pane: the files its local references name inside the document's own
// folder, each given a token and registered for serving, and a poster image
// for each video read into a data URL.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::review_media_files {

/// The largest image read into a data URL.
inline constexpr std::uintmax_t kMostImageBytes = 15 * 1024 * 1024;

struct MediaItem {
  std::string src;
  std::string token;
  bool audio = false;
  std::optional<std::string> poster;
  friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

/// Registers a file for serving under a token: the token, the canonical
/// path, the media type. The review pane's media registry stands behind it.
using Register = std::function<void(const std::string& token, const std::filesystem::path& file,
                                    const std::string& media_type)>;

/// The canonical path of a regular file that the reference names inside the
/// folder; none for anything that leaves it, a link out, a folder, a FIFO or
/// a device.
std::optional<std::filesystem::path> resolve_in_folder(const std::filesystem::path& folder, std::string_view decoded);
/// A data URL of an image inside the folder, at most 15 MiB.
std::optional<std::string> image_data_url(const std::filesystem::path& folder, std::string_view path);
/// "<number>-<file name made safe>" from a process-wide counter.
std::string next_token(const std::filesystem::path& file);
/// The media items of a document, each file registered as it is kept.
std::vector<MediaItem> media_items(const std::filesystem::path& document, std::string_view text,
                                   const Register& register_file);

}  // namespace qm::review_media_files
