#pragma once
// The audio and video a vault document embeds, made playable in the review
// pane: the document's media references found, those naming a file inside
// the document's own folder kept and given a token, and a poster image for
// each video as a data URL. Serving the files by token is the pane's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::review_media {

/// The largest image read into a data URL.
inline constexpr std::uintmax_t kMostImageBytes = 15 * 1024 * 1024;

struct MediaReference {
  std::size_t position = 0;  // where the reference's construct begins
  std::string text;          // trimmed, still percent-encoded
  friend bool operator==(const MediaReference&, const MediaReference&) = default;
};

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

std::vector<MediaReference> find_references(std::string_view text);
bool is_local_reference(std::string_view text);
std::optional<std::string> media_type(std::string_view text);
/// The canonical path of a regular file that the reference names inside the
/// folder; none for anything that leaves it, a link out, a folder, a FIFO or
/// a device.
std::optional<std::filesystem::path> resolve_in_folder(const std::filesystem::path& folder, std::string_view decoded);
std::vector<std::string> poster_candidates(std::string_view reference);
/// "%" and two hexadecimal digits become that byte; invalid UTF-8 becomes
/// U+FFFD.
std::string percent_decode(std::string_view text);
/// A data URL of an image inside the folder, at most 15 MiB.
std::optional<std::string> image_data_url(const std::filesystem::path& folder, std::string_view path);
/// "<number>-<file name made safe>" from a process-wide counter.
std::string next_token(const std::filesystem::path& file);
/// The media items of a document, each file registered as it is kept.
std::vector<MediaItem> media_items(const std::filesystem::path& document, std::string_view text,
                                   const Register& register_file);

}  // namespace qm::review_media
