/*
 * Supplies a photo's bytes from a dataset on disk instead of a photo library. The identity's YAML
 * manifest lists the entries, the photo id is matched against a hash of each entry's `file` text,
 * and the matching entry gives the path of the JPEG. A failure at any step comes back as an error
 * that names the path or the id.
 */
#include "services/photos_fixture.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "codec/record_yaml.hpp"
#include "utils/file_text.hpp"

namespace qm::photos_fixture {
namespace fs = std::filesystem;

fs::path manifest_path(const fs::path& dataset_root, std::string_view identity_id) {
  return dataset_root / "generate" / "photos" / "manifests" / fmt::format("{}.yaml", identity_id);
}

Result<std::vector<ManifestEntry>> load_photo_manifest(const fs::path& dataset_root,
                                                       std::string_view identity_id) {
  auto path = manifest_path(dataset_root, identity_id);
  auto text = file_text::read_all(path);
  if (!text)
    return fail(Error(fmt::format("read fixture manifest {}", path.string()), text.error()));
  auto entries = codec::from_yaml<std::vector<ManifestEntry>>(*text);
  if (!entries)
    return std::unexpected(std::move(entries.error())
                               .context(fmt::format("parse fixture manifest {}", path.string())));
  return std::move(*entries);
}

// Hashes the text it is given, which here is the manifest's `file` value and not the picture's
// bytes. The first 16 of the 32 digest bytes become 32 lowercase hex digits.
std::string sha256_id(std::string_view file) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest);
  std::string hex;
  for (int i = 0; i < 16; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Hashes entry after entry until one matches, so the first of several equal names wins. The
// comparison is exact: an id in capitals or with dashes finds nothing.
std::optional<ManifestEntry> find_manifest_entry(const std::vector<ManifestEntry>& entries,
                                                 std::string_view photo_uuid) {
  for (const auto& entry : entries)
    if (sha256_id(entry.file) == photo_uuid) return entry;
  return std::nullopt;
}

// The manifest's `era` is a folder level and `file` carries no extension; ".jpg" is added here.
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
