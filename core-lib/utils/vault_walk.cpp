#include "utils/vault_walk.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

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

/// The resolved form of a path (every link followed), or empty.
std::string resolved(const fs::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

bool lies_below(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

struct Walk {
  std::string within;  // resolved
  const NoteVisitor& out;
  std::vector<Skipped>& skipped;
  std::set<std::pair<dev_t, ino_t>> seen;

  void folder(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
      skipped.push_back({dir, "cannot be listed: " + ec.message()});
      return;
    }
    while (it != end) {
      entry(*it);
      it.increment(ec);
      if (ec) break;
    }
    if (ec) skipped.push_back({dir, "cannot be listed to the end: " + ec.message()});
  }

  void entry(const fs::directory_entry& e) {
    std::error_code ec;
    fs::file_status own = e.symlink_status(ec);
    if (ec) {
      skipped.push_back({e.path(), "cannot be read: " + ec.message()});
      return;
    }
    bool link = fs::is_symlink(own);
    bool note = e.path().extension() == ".md";
    fs::file_status target = link ? e.status(ec) : own;
    if (ec) {
      // A link whose target is gone is no note; any other failure is named.
      if (ec != std::errc::no_such_file_or_directory)
        skipped.push_back({e.path(), "cannot be read: " + ec.message()});
      return;
    }
    bool dir = fs::is_directory(target);
    if (!dir && !note) return;
    if (link && !lies_below(resolved(e.path()), within)) {
      skipped.push_back({e.path(), "leads outside the vault"});
      return;
    }
    if (dir) {
      folder(e.path());
    } else if (fs::is_regular_file(target)) {
      out(e.path());
    } else {
      skipped.push_back({e.path(), "not a regular file"});
    }
  }
};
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

void collect_md_files(const fs::path& dir, const fs::path& within, std::vector<fs::path>& out,
                      std::vector<Skipped>& skipped) {
  visit_md_files(
      dir, within, [&](const fs::path& note) { out.push_back(note); }, skipped);
}

void visit_md_files(const fs::path& dir, const fs::path& within, const NoteVisitor& note,
                    std::vector<Skipped>& skipped) {
  Walk walk{resolved(within), note, skipped, {}};
  if (!lies_below(resolved(dir), walk.within)) {
    skipped.push_back({dir, "leads outside the vault"});
    return;
  }
  walk.folder(dir);
}

bool resolves_inside(const fs::path& path, const fs::path& within) {
  return lies_below(resolved(path), resolved(within));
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
  return mtime_secs(p.native());
}

int64_t mtime_secs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace qm::vault_walk
