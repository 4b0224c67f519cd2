#include "services/media/photos_fixture.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "codec/record_yaml.hpp"
#include "utils/file_text.hpp"

namespace qm::photos_fixture {
namespace fs = std::filesystem;

fs::path manifest_path(const fs::path& dataset_root, std::string_view identity_id) {
  return dataset_root / "generate" / "photos" / "manifests" / fmt::format("{}.yaml", identity_id);
}

namespace {

// A manifest of tens of thousands of photos, read as one YAML document, is
// held as a whole node tree (its flow mappings keep it off the fast path):
// hundreds of MB. When the text is a plain block list (every line at the
// left margin starts an item with "- ", no anchors, aliases, tags,
// directives or tabs that could tie items together), each item is read on
// its own. Anything else, and any item that does not read, goes to the
// whole-document reader, which also gives the error its place in the file.
std::optional<std::vector<ManifestEntry>> read_item_by_item(std::string_view text) {
  if (text.find_first_of("&*!%\t\r") != std::string_view::npos) return std::nullopt;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.front() != ' ' && line.front() != '#') {
      if (!line.starts_with("- ")) return std::nullopt;
      starts.push_back(at);
    }
    at = end + 1;
  }
  if (starts.empty()) return std::nullopt;
  starts.push_back(text.size());
  std::vector<ManifestEntry> entries;
  entries.reserve(starts.size() - 1);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    auto item = codec::from_yaml<std::vector<ManifestEntry>>(text.substr(starts[i], starts[i + 1] - starts[i]));
    if (!item || item->size() != 1) return std::nullopt;
    entries.push_back(std::move(item->front()));
  }
  return entries;
}

}  // namespace

Result<std::string> read_photo_manifest_text(const fs::path& path) {
  auto text = file_text::read_all(path);
  if (!text)
    return fail(Error(fmt::format("read fixture manifest {}", path.string()), text.error()));
  return std::move(*text);
}

Result<std::vector<ManifestEntry>> parse_photo_manifest(std::string_view text, const fs::path& path) {
  if (auto entries = read_item_by_item(text)) return std::move(*entries);
  auto entries = codec::from_yaml<std::vector<ManifestEntry>>(text);
  if (!entries)
    return std::unexpected(std::move(entries.error())
                               .context(fmt::format("parse fixture manifest {}", path.string())));
  return std::move(*entries);
}

Result<std::vector<ManifestEntry>> load_photo_manifest(const fs::path& dataset_root,
                                                       std::string_view identity_id) {
  auto path = manifest_path(dataset_root, identity_id);
  auto text = QM_TRY(read_photo_manifest_text(path));
  return parse_photo_manifest(text, path);
}

std::string sha256_id(std::string_view file) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest);
  std::string hex;
  for (int i = 0; i < 16; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::optional<ManifestEntry> find_manifest_entry(const std::vector<ManifestEntry>& entries,
                                                 std::string_view photo_uuid) {
  for (const auto& entry : entries)
    if (sha256_id(entry.file) == photo_uuid) return entry;
  return std::nullopt;
}

fs::path fixture_image_path(const fs::path& dataset_root, std::string_view identity_id,
                            const ManifestEntry& entry) {
  return dataset_root / "generate" / "photos" / "library" / identity_id / entry.era /
         fmt::format("{}.jpg", entry.file);
}

Result<std::string> picture_from_fixture(const fs::path& dataset_root, std::string_view identity_id,
                                         std::string_view photo_uuid) {
  auto entries = QM_TRY(load_photo_manifest(dataset_root, identity_id));
  auto entry = find_manifest_entry(entries, photo_uuid);
  if (!entry) return fail("no fixture entry for photo_uuid {}", photo_uuid);
  auto image = fixture_image_path(dataset_root, identity_id, *entry);
  auto bytes = file_text::read_all(image);
  if (!bytes)
    return fail(Error(fmt::format("read fixture image {}", image.string()), bytes.error()));
  return std::move(*bytes);
}

}  // namespace qm::photos_fixture
