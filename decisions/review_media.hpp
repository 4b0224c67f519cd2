#pragma once
// The audio and video a vault document embeds, as the review pane reads
// them: the document's media references, which of them are local audio or
// video, the path components that keep a reference inside the document's
// folder, the poster names of a video and the images a document names.
// Nothing here opens a file: the pane resolves, reads and serves them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::review_media {

struct MediaReference {
  std::size_t position = 0;  // where the reference's construct begins
  std::string text;          // trimmed, still percent-encoded
  friend bool operator==(const MediaReference&, const MediaReference&) = default;
};

/// A local audio or video reference of a document: as written, decoded,
/// and its media type.
struct PlayableReference {
  std::string src;
  std::string decoded;
  std::string type;
  friend bool operator==(const PlayableReference&, const PlayableReference&) = default;
};

/// An image a document names: the decoded path and its media type.
struct ImageReference {
  std::string path;
  std::string type;
  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

std::vector<MediaReference> find_references(std::string_view text);
bool is_local_reference(std::string_view text);
std::optional<std::string> media_type(std::string_view text);
/// The components of a decoded reference that stays inside the document's
/// folder ("." and empty ones dropped); none for an absolute or home path,
/// one with "..", a backslash, a colon or a NUL, or one that names nothing.
std::optional<std::vector<std::string>> relative_parts(std::string_view decoded);
std::vector<std::string> poster_candidates(std::string_view reference);
/// "%" and two hexadecimal digits become that byte; invalid UTF-8 becomes
/// U+FFFD.
std::string percent_decode(std::string_view text);
/// The image a reference names ("file://" dropped, percent-decoded) with its
/// media type by extension; none for anything that is no image.
std::optional<ImageReference> image_reference(std::string_view src);
/// "<number>-<file name made safe>".
std::string media_token(std::uint64_t number, std::string_view file_name);
/// The local audio and video references of a document, each once, in the
/// order they appear.
std::vector<PlayableReference> playable_references(std::string_view text);

}  // namespace qm::review_media
