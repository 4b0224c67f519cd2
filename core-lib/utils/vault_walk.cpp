/*
 * Walks vault folders with plain directory reads and answers small questions about note paths. Two
 * walks share the same listing and joining helpers: one looks for folders of a given name down to
 * a fixed depth, the other goes to any depth and hands each Markdown note to a visitor. The second
 * resolves its root once, then checks only links against it, since a plain entry stays inside the
 * folder that lists it. Its failures go into the caller's skipped list and the walk carries on
 * with the next entry.
 */
#include "utils/vault_walk.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

#include <set>
#include <system_error>

#include "base/unicode.hpp"
#include "utils/dated_paths.hpp"

namespace qm::vault_walk {
namespace fs = std::filesystem;

bool is_sync_conflict_copy(std::string_view relative) {
  // The prefix must end the path or be followed by "/": "Sync conflicts/a.md" matches, "Sync
  // conflicts 2/a.md" does not.
  return relative.starts_with(kSyncConflictsFolder) &&
         (relative.size() == kSyncConflictsFolder.size() ||
          relative[kSyncConflictsFolder.size()] == '/');
}

std::string_view item_type_for_path(std::string_view path,
                                    const std::optional<std::string>& media_type) {
  // The folder wins over the media type, so a note below "voice" is a voice memo even when its
  // type says "video".
  if (dated_paths::has_component(path, "voice")) return "voice_memo";
  bool video = media_type && *media_type == "video";
  if (dated_paths::has_component(path, "media")) {
    if (video) return "video";
    if (media_type && *media_type == "audio") return "voice_memo";
    return "photo";
  }
  return video ? "video" : "photo";
}

namespace {

/// How far a folder listing got: the open's failure, or the failure that
/// cut it short.
struct Listing {
  std::error_code open, read;
};

/// Hands each entry of `dir` (its name and its own type as the listing
/// gives it, DT_UNKNOWN where the file system does not say) to `each`, in
/// listing order, "." and ".." left out. Plain readdir: no path object and
/// no system call for an entry beyond the listing itself.
template <class F>
Listing list_folder(const std::string& dir, F&& each) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {std::error_code(errno, std::generic_category()), {}};
  Listing out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) out.read = std::error_code(errno, std::generic_category());
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // The name points into the directory stream's own buffer and may be overwritten by the next
    // readdir, so a callback that keeps it must copy it.
    each(name, e->d_type);
  }
  ::closedir(d);
  return out;
}

/// `dir` joined with an entry's name, as std::filesystem::path joins them.
std::string joined(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + name.size() + 1);
  out += dir;
  // Avoids a double slash: "/" and "a" give "/a", "/v" and "a" give "/v/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

/// The type of the file a path leads to (links followed), DT_UNKNOWN with
/// `error` set when it cannot be read.
unsigned char followed_type(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return DT_UNKNOWN;
  }
  return static_cast<unsigned char>(IFTODT(st.st_mode));
}

void find_named(const std::string& dir, std::string_view name, std::vector<fs::path>& out,
                int depth) {
  (void)list_folder(dir, [&](std::string_view entry, unsigned char type) {
    if (entry == "_unmapped" || entry == kSyncConflictsFolder) return;
    std::string path = joined(dir, entry);
    int error = 0;
    bool may_be_dir = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
    // Only links and entries of unknown type cost a stat; a plain folder is taken at the listing's
    // word.
    if (!may_be_dir || (type != DT_DIR && followed_type(path, error) != DT_DIR)) return;
    if (entry == name) {
      out.emplace_back(std::move(path));
      return;
    }
    // Links to folders are followed without a record of places visited, so this limit is also what
    // ends a link cycle. Depth 0 lists the starting folder and depth 5 is the last one listed.
    if (depth + 1 <= 5) find_named(path, name, out, depth + 1);
  });
}

}  // namespace

void find_named_dirs(const fs::path& dir, std::string_view name, std::vector<fs::path>& out,
                     int depth) {
  std::error_code ec;
  // The error_code form keeps an unreadable or missing start folder from throwing; it simply adds
  // nothing.
  if (depth > 5 || !fs::is_directory(dir, ec)) return;
  find_named(dir.native(), name, out, depth);
}

namespace {
std::vector<fs::path> named(const fs::path& root, std::string_view name) {
  std::vector<fs::path> out;
  find_named_dirs(root, name, out, 0);
  return out;
}

/// The resolved form of a path (every link followed), or empty.
std::string resolved(const std::string& p) {
  // With a null buffer realpath allocates the result itself, hence the free after copying.
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

bool lies_below(std::string_view path, std::string_view root) {
  // An empty string means the path could not be resolved, so a failure counts as outside.
  if (path.empty() || root.empty()) return false;
  if (root == "/") return true;
  // The "/" test keeps "/v/ab" from passing as below "/v/a". Equality is tested first, so the
  // index is within the longer path.
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

std::string message(int error) {
  return std::generic_category().message(error);
}

// State of one walk; it holds references to the caller's visitor and list, so it must not outlive
// the call that made it.
struct Walk {
  std::string within;  // resolved
  const NoteVisitor& out;
  std::vector<Skipped>& skipped;
  // Device and inode of each folder entered. This ends link cycles and keeps a folder reachable by
  // two paths from yielding its notes twice.
  std::set<std::pair<dev_t, ino_t>> seen;

  void folder(const std::string& dir) {
    struct stat st {};
    // A failed stat does not return here: the listing below then fails as well and records the
    // reason.
    if (::stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return;
    Listing listing = list_folder(
        dir, [&](std::string_view name, unsigned char type) { entry(dir, name, type); });
    if (listing.open)
      skipped.push_back({dir, "cannot be listed: " + listing.open.message()});
    else if (listing.read)
      skipped.push_back({dir, "cannot be listed to the end: " + listing.read.message()});
  }

  void entry(const std::string& dir, std::string_view name, unsigned char own) {
    if (name == kSyncConflictsFolder) return;
    // ".md" alone names no note (it has no extension).
    bool note = name.size() > 3 && name.ends_with(".md");
    // Drops entries that can be neither a note nor a folder before a path string is built for
    // them.
    if (own != DT_UNKNOWN && own != DT_LNK && own != DT_DIR && !note) return;
    std::string path = joined(dir, name);
    if (own == DT_UNKNOWN) {
      struct stat st {};
      // lstat rather than stat, so that a link is still recognised as one and goes through the
      // check against the vault root.
      if (::lstat(path.c_str(), &st) != 0) {
        skipped.push_back({path, "cannot be read: " + message(errno)});
        return;
      }
      own = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    bool link = own == DT_LNK;
    unsigned char target = own;
    if (link) {
      int error = 0;
      target = followed_type(path, error);
      if (error != 0) {
        // A link whose target is gone is no note; any other failure is named.
        if (error != ENOENT) skipped.push_back({path, "cannot be read: " + message(error)});
        return;
      }
    }
    bool is_dir = target == DT_DIR;
    if (!is_dir && !note) return;
    // Checked before entering or reporting the target, for linked folders and linked notes alike.
    if (link && !lies_below(resolved(path), within)) {
      skipped.push_back({path, "leads outside the vault"});
      return;
    }
    if (is_dir) {
      folder(path);
    } else if (target == DT_REG) {
      out(path);
    } else {
      skipped.push_back({path, "not a regular file"});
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
      dir, within, [&](const std::string& note) { out.emplace_back(note); }, skipped);
}

void visit_md_files(const fs::path& dir, const fs::path& within, const NoteVisitor& note,
                    std::vector<Skipped>& skipped) {
  Walk walk{resolved(within.native()), note, skipped, {}};
  // The start folder may itself be a link, so it is checked like one; an unresolvable folder is
  // refused here too.
  if (!lies_below(resolved(dir.native()), walk.within)) {
    skipped.push_back({dir, "leads outside the vault"});
    return;
  }
  walk.folder(dir.native());
}

bool resolves_inside(const fs::path& path, const fs::path& within) {
  return lies_below(resolved(path.native()), resolved(within.native()));
}

std::optional<std::string> identity_id_from_path(const fs::path& note,
                                                 const fs::path& registry_dir) {
  auto rel_it = note.begin();
  for (const auto& part : registry_dir) {
    // A registry path with a trailing slash ends in an empty component, which has no counterpart
    // in the note's path.
    if (part.empty()) continue;
    // Components are compared as written, with no links resolved: registry "/v/reg" and note
    // "/v/reg/anna/x.md" give "anna".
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
