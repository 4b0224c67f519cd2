/*
 * Turns a caller's relative path into a file under the Notes folder and stores the content there.
 * The path is checked twice: first as text, before the disk is touched, then on disk, name by name
 * down from the resolved folder. write_synced_doc takes the folder from the configuration and
 * leaves the rest to write_doc.
 */
#include "services/vault/synced_docs.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"

namespace qm::synced_docs {
namespace fs = std::filesystem;

namespace {

// symlink_status looks at the link itself, where status would follow it. A missing name is no
// link, so a new document passes.
bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

}  // namespace

Status write_doc(const fs::path& notes, std::string_view rel_path, std::string_view content) {
  if (unicode::trim_white_space(rel_path).empty()) return fail("Path must not be empty");
  const fs::path rel{std::string(rel_path)};
  if (rel.is_absolute() || rel.has_root_path())
    return fail("Path must be relative to the Notes folder, got absolute path: {}", rel_path);
  std::vector<fs::path> parts;
  bool first = true;
  for (const auto& part : rel) {
    const bool leading_dot = first && part == ".";
    first = false;
    if (part == ".." || leading_dot) return fail("Path must not contain '..' or other special components: {}", rel_path);
    // A trailing slash yields an empty part and an inner dot a ".", both dropped: "a/./b.md/"
    // becomes a, b.md, while "./b.md" was refused above.
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty()) return fail("Path must not be empty");

  std::error_code ec;
  fs::create_directories(notes, ec);
  if (ec) return fail("Failed to create Notes folder: {}", ec.message());
  // Links in the Notes folder's own path are resolved here, so that folder may itself be a link.
  fs::path at = fs::canonical(notes, ec);
  if (ec) return fail("Failed to resolve Notes folder: {}", ec.message());
  // Down from the Notes folder one name at a time: a link anywhere on the way
  // (the document's own name too) could lead the write out of the folder.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at /= parts[i];
    if (is_link(at)) return fail("Path escapes the Notes folder: {}", rel_path);
    if (i + 1 == parts.size()) break;
    if (!fs::exists(fs::symlink_status(at, ec))) {
      fs::create_directory(at, ec);
      if (ec && !fs::is_directory(fs::symlink_status(at)))
        return fail("Failed to create parent directories for '{}': {}", rel_path, ec.message());
      // Checked again, since another process may have put a link here after the first look.
      if (is_link(at)) return fail("Path escapes the Notes folder: {}", rel_path);
    } else if (!fs::is_directory(fs::symlink_status(at, ec))) {
      return fail("Failed to create parent directories for '{}': {} is not a folder", rel_path,
                  unicode::path_to_utf8_lossy(parts[i]));
    }
  }
  auto written = atomic_write::write_file_atomic(at, content);
  if (!written) return fail("Failed to write synced doc '{}': {}", rel_path, written.error().display());
  return {};
}

Status write_synced_doc(std::string_view rel_path, std::string_view content) {
  auto config = config_service::load_config();
  if (!config) return fail(config.error().display());
  return write_doc(app_config::notes_dir(*config), rel_path, content);
}

}  // namespace qm::synced_docs
