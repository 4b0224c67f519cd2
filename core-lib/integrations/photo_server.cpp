/*
 * Finds the file behind a photo identifier and answers it only when its real path lies under an
 * allowed root. `resolve_photo_file` ties the steps together: it loads the configuration, opens
 * the index, builds the roots and passes them to `source_file_for_photo`, which does the lookup
 * and the path checks. No state is kept, so a changed configuration counts from the next call.
 */
#include "integrations/photo_server.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "integrations/media_folders.hpp"
#include "utils/config_service.hpp"
#include "utils/paths.hpp"

namespace qm::photo_server {
namespace fs = std::filesystem;

namespace {

// Compares whole path components rather than text, so "/a/Media2/x.jpg" is not taken to be under
// "/a/Media".
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

int PhotoError::status() const {
  switch (kind) {
    case Kind::Internal:
      return 500;
    case Kind::Forbidden:
      return 403;
    case Kind::NotFound:
      break;
  }
  return 404;
}

// The order matters: `source_file_for_photo` places relative sources below the first entry.
// Without a data folder, the first media folder takes that place.
std::vector<fs::path> photo_roots(const AppConfig& config) {
  std::vector<fs::path> roots;
  if (!config.quillmere_path.empty()) roots.push_back(fs::path(config.quillmere_path) / "Media");
  for (auto& folder : media_folders::normalized_list(config))
    roots.push_back(std::move(folder));
  return roots;
}

Result<std::optional<fs::path>> source_file_for_photo(SQLite::Database& db,
                                                      std::string_view photo_uuid,
                                                      const std::vector<fs::path>& roots) {
  std::string value;
  try {
    SQLite::Statement q(
        db,
        "SELECT source_file FROM registry_items WHERE photo_uuid = ?1 AND source_file IS NOT NULL AND source_file != '' LIMIT 1");
    q.bind(1, std::string(photo_uuid));
    // No row means the photo is unknown or has no source recorded; both give an empty optional,
    // not an error.
    if (!q.executeStep()) return std::optional<fs::path>();
    value = q.getColumn(0).getString();
  } catch (const std::exception& e) {
    return fail("could not read the index: {}", e.what());
  }
  fs::path candidate(std::string(unicode::trim_white_space(value)));
  if (!roots.empty() && candidate.is_relative()) candidate = roots.front() / candidate;
  const std::string shown = candidate.string();
  auto refuse = [&] {
    return fail("photo {} is {}, which is not in the Media folder or a photo folder the app reads",
                photo_uuid, shown);
  };
  // Still relative here means there was no root to put it under, or that root is itself relative.
  if (candidate.is_relative()) return refuse();
  // Must come before the missing-file branch below, which compares the path as written:
  // "/root/../x" would pass there as being under "/root".
  for (const auto& part : candidate)
    if (part == "..") return refuse();
  // Judge the real file: a link inside a root may point anywhere.
  std::error_code ec;
  const fs::path real = fs::canonical(candidate, ec);
  // A path that cannot be resolved is judged by its text, so "not there any more" is said only of
  // paths under a root; others get the same refusal as an existing file outside.
  if (ec) {
    bool under_root = false;
    for (const auto& root : roots)
      under_root = under_root || starts_with_components(candidate, root);
    if (!under_root) return refuse();
    return fail("photo {} was {}, and that file is not there any more", photo_uuid, shown);
  }
  bool inside = false;
  for (const auto& root : roots) {
    std::error_code root_ec;
    // The roots are resolved as well, because a root reached through a link would not match the
    // resolved file. A root that does not resolve is skipped.
    const fs::path real_root = fs::canonical(root, root_ec);
    if (!root_ec && starts_with_components(real, real_root)) inside = true;
  }
  if (!inside) return refuse();
  if (!fs::is_regular_file(real, ec))
    return fail("photo {} was {}, and that file is not there any more", photo_uuid, shown);
  // Hands out the resolved path that was checked, not the one stored in the index.
  return std::optional<fs::path>(real);
}

Result<fs::path> resolve_photo_file(std::string_view photo_uuid) {
  auto config = QM_TRY(config_service::load_config());
  auto db = QM_TRY(paths::open_registry_index_readonly());
  auto found = QM_TRY(source_file_for_photo(*db, photo_uuid, photo_roots(config)));
  if (!found) return fail("Photo not found: no photo {} in the index", photo_uuid);
  return *found;
}

std::string photos_unavailable(std::string_view what) {
  return fmt::format("no Photos library on {} — cannot read the Live Photo video of {}", "linux",
                     what);
}

}  // namespace qm::photo_server
