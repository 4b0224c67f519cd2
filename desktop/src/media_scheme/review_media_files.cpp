/*
 * Turns a document's media references into items the page can play. media_items takes the playable
 * references of the text, resolves each inside the document's folder, gives it a token, hands the
 * file to the register callback and looks for a video's poster. Files and posters both pass
 * through resolve_in_folder, which holds them to that folder.
 */
#include "media_scheme/review_media_files.hpp"

#include <atomic>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "decisions/review_media.hpp"
#include "utils/base64.hpp"

namespace qm::review_media_files {
namespace fs = std::filesystem;
namespace {

std::atomic<std::uint64_t> token_counter{0};

// Compares whole path components, so /a/bc is not inside /a/b as a plain prefix test would say.
// Both paths must be canonical already.
bool is_regular_file_within(const fs::path& canonical, const fs::path& folder) {
  auto f = folder.begin();
  auto c = canonical.begin();
  for (; f != folder.end(); ++f, ++c)
    if (c == canonical.end() || *c != *f) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(canonical, ec));
}

}  // namespace

std::optional<fs::path> resolve_in_folder(const fs::path& folder, std::string_view decoded) {
  const auto parts = review_media::relative_parts(decoded);
  if (!parts || folder.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  fs::path joined = root;
  for (const auto& part : *parts) joined /= part;
  // Links are followed here, so one leading out of the folder shows its real place and fails the
  // check below.
  const fs::path resolved = fs::canonical(joined, ec);
  if (ec || !is_regular_file_within(resolved, root)) return std::nullopt;
  return resolved;
}

std::optional<std::string> image_data_url(const fs::path& folder, std::string_view path) {
  const auto image = review_media::image_reference(path);
  if (!image) return std::nullopt;
  // Only a regular file inside the document's folder is read: an absolute
  // path, a link out, a FIFO or a device never is.
  const auto file = resolve_in_folder(folder, image->path);
  if (!file) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(*file, ec);
  if (ec || size > kMostImageBytes) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that grew or shrank while it was read is dropped, not sent cut off.
  if (in.bad() || bytes.size() != size) return std::nullopt;
  return fmt::format("data:{};base64,{}", image->type, base64::encode(bytes));
}

std::string next_token(const fs::path& file) {
  // fetch_add gives the value before adding, so the first token is numbered 1.
  return review_media::media_token(token_counter.fetch_add(1) + 1, file.filename().string());
}

std::vector<MediaItem> media_items(const fs::path& document, std::string_view text, const Register& register_file) {
  const fs::path folder = document.parent_path();
  std::vector<MediaItem> items;
  for (const auto& reference : review_media::playable_references(text)) {
    const auto file = resolve_in_folder(folder, reference.decoded);
    if (!file) continue;
    MediaItem item{reference.src, next_token(*file), reference.type.starts_with("audio/"), std::nullopt};
    if (register_file) register_file(item.token, *file, reference.type);
    if (!item.audio) {
      // The first candidate that can be read becomes the poster; with none the video is kept
      // without one.
      for (const auto& candidate : review_media::poster_candidates(reference.src))
        if (auto url = image_data_url(folder, candidate)) {
          item.poster = std::move(url);
          break;
        }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qm::review_media_files
