#include "utils/vault_walk.hpp"

#include <sys/stat.h>

#include <set>

#include "base/unicode.hpp"
#include "utils/dated_paths.hpp"

namespace qm::vault_walk {
namespace fs = std::filesystem;

std::string_view item_type_for_path(std::string_view path,
                                    const std::optional<std::string>& media_type) {
  if (dated_paths::has_component(path, "voice")) return "voice_memo";
  bool video = media_type && *media_type == "video";
  if (dated_paths::has_component(path, "media")) {
    if (video) return "video";
    if (media_type && *media_type == "audio") return "voice_memo";
    return "photo";
  }
  return video ? "video" : "photo";
}

void find_named_dirs(const fs::path& dir, std::string_view name, std::vector<fs::path>& out,
                     int depth) {
  std::error_code ec;
  if (depth > 5 || !fs::is_directory(dir, ec)) return;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    std::string fname = it->path().filename().string();
    if (fname == "_unmapped") continue;
    if (fname == name) {
      out.push_back(it->path());
      continue;
    }
    find_named_dirs(it->path(), name, out, depth + 1);
  }
}

namespace {
std::vector<fs::path> named(const fs::path& root, std::string_view name) {
  std::vector<fs::path> out;
  find_named_dirs(root, name, out, 0);
  return out;
}

Status walk(const fs::path& dir, std::vector<fs::path>& out,
            std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return fail(Error(fmt::format("Failed to read directory {}", dir.string()), ec));
  for (; it != end; it.increment(ec)) {
    std::error_code dec;
    if (it->is_directory(dec)) {
      QM_TRY(walk(it->path(), out, seen));
    } else if (it->path().extension() == ".md") {
      out.push_back(it->path());
    }
  }
  if (ec) return fail(Error(fmt::format("Failed to read directory {}", dir.string()), ec));
  return {};
}
}  // namespace

std::vector<fs::path> media_dirs(const fs::path& root) {
  return named(root, "media");
}
std::vector<fs::path> photos_dirs(const fs::path& root) {
  return named(root, "photos");
}
std::vector<fs::path> voice_dirs(const fs::path& root) {
  return named(root, "voice");
}

Status collect_md_files(const fs::path& dir, std::vector<fs::path>& out) {
  std::set<std::pair<dev_t, ino_t>> seen;
  return walk(dir, out, seen);
}

std::optional<std::string> identity_id_from_path(const fs::path& note,
                                                 const fs::path& registry_dir) {
  auto rel_it = note.begin();
  for (const auto& part : registry_dir) {
    if (part.empty()) continue;
    if (rel_it == note.end() || *rel_it != part) return std::nullopt;
    ++rel_it;
  }
  if (rel_it == note.end()) return std::nullopt;
  std::string first = unicode::path_to_utf8_lossy(*rel_it);
  if (first.empty() || first.starts_with('.')) return std::nullopt;
  return first;
}

int64_t mtime_secs(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace qm::vault_walk
