// The quick look at the working tree before a status: the tracked files are
// compared with what the index recorded of them (size, times, inode, mode)
// on several threads, and the folders are listed once for files the index
// does not know. What may have changed goes to libgit2's status, which alone
// decides; everything else is unchanged by the same rule git and libgit2
// follow (a file whose recorded details all still hold is not read).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "services/vault/vault_repo_git.hpp"
#include "utils/thread_set.hpp"

namespace qm::vault_repo {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kEntriesPerScanThread = 4096;
constexpr unsigned kMostScanThreads = 8;

// The mode git records for what lstat found; 0 for what it records none of.
std::uint32_t recorded_mode(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return (st.st_mode & S_IXUSR) != 0 ? 0100755 : 0100644;
  if (S_ISLNK(st.st_mode)) return 0120000;
  return 0;
}

bool at_or_after(const git_index_time& time, const struct timespec& than) {
  if (time.seconds != static_cast<std::int32_t>(than.tv_sec))
    return time.seconds > static_cast<std::int32_t>(than.tv_sec);
  return time.nanoseconds >= static_cast<std::uint32_t>(than.tv_nsec);
}

bool same_time(const git_index_time& time, const struct timespec& on_disk) {
  return time.seconds == static_cast<std::int32_t>(on_disk.tv_sec) &&
         time.nanoseconds == static_cast<std::uint32_t>(on_disk.tv_nsec);
}

// Whether a tracked file may differ from its index entry: anything but an
// entry whose recorded details all match a file written before the index.
bool may_differ(const fs::path& root, const git_index_entry& entry,
                const struct timespec& index_written) {
  if (GIT_INDEX_ENTRY_STAGE(&entry) != 0) return true;
  if ((entry.flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)) != 0)
    return true;
  if (entry.mode != 0100644 && entry.mode != 0100755 && entry.mode != 0120000) return true;
  struct stat st {};
  if (::lstat((root / entry.path).c_str(), &st) != 0) return true;
  return recorded_mode(st) != entry.mode ||
         entry.file_size != static_cast<std::uint32_t>(st.st_size) ||
         entry.ino != static_cast<std::uint32_t>(st.st_ino) || entry.uid != st.st_uid ||
         entry.gid != st.st_gid || !same_time(entry.mtime, st.st_mtim) ||
         !same_time(entry.ctime, st.st_ctim) ||
         // Written in the same instant as the index: its content may have
         // changed after it was hashed.
         at_or_after(entry.mtime, index_written);
}

struct Listing {
  const VaultRepo* repo = nullptr;
  std::unordered_set<std::string_view> tracked;
  std::unordered_set<std::string_view> tracked_folders;  // "a/b", no slash at the end
  std::vector<std::string>* out = nullptr;
  bool gave_up = false;
};

// Lists `folder` (vault-relative, "" for the root) and what it holds: files
// the index does not know are candidates; folders are entered unless
// nothing in them is tracked and git ignores them.
void list_folder(Listing& listing, const std::string& folder) {
  if (listing.gave_up) return;
  const fs::path dir = listing.repo->root() / folder;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    listing.gave_up = true;
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string relative = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((dir / std::string(name)).c_str(), &st) != 0) {
        listing.gave_up = true;
        break;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (name == ".git" && !folder.empty()) {
      // A repository inside the vault is left to the full status.
      listing.gave_up = true;
      break;
    }
    if (type != DT_DIR) {
      if (!listing.tracked.contains(relative)) listing.out->push_back(std::move(relative));
      continue;
    }
    if (name == ".git") continue;  // the repository's own folder
    folders.push_back(std::move(relative));
  }
  ::closedir(handle);
  for (const std::string& sub : folders) {
    if (listing.gave_up) return;
    if (!listing.tracked_folders.contains(sub) && listing.tracked.contains(sub)) {
      // A submodule, or a folder where the index has a file of that name:
      // left to the full status.
      listing.gave_up = true;
      return;
    }
    if (!listing.tracked_folders.contains(sub) && is_ignored(*listing.repo, sub + "/")) continue;
    list_folder(listing, sub);
  }
}

}  // namespace

std::optional<std::vector<std::string>> working_tree_candidates(const VaultRepo& repo,
                                                                git_index* index) {
  struct stat index_stat {};
  const fs::path index_file = git_dir(repo) / "index";
  const std::size_t count = git_index_entrycount(index);
  if (count == 0) return std::nullopt;
  if (::stat(index_file.c_str(), &index_stat) != 0) return std::nullopt;
  const fs::path root = repo.root();
  std::vector<const git_index_entry*> entries(count);
  for (std::size_t i = 0; i < count; ++i)
    entries[i] = git_index_get_byindex(index, i);

  // The tracked files, on several threads.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::clamp<std::size_t>(count / kEntriesPerScanThread, 1,
                                                      std::min(kMostScanThreads, hardware));
  std::vector<std::vector<std::string>> found(threads);
  const std::size_t per = (count + threads - 1) / threads;
  auto scan = [&](std::size_t share) {
    const std::size_t begin = std::min(count, share * per), end = std::min(count, begin + per);
    for (std::size_t i = begin; i < end; ++i)
      if (may_differ(root, *entries[i], index_stat.st_mtim)) found[share].push_back(entries[i]->path);
  };
  {
    thread_set::ThreadSet set;
    for (std::size_t share = 1; share < threads; ++share)
      set.start("vault-scan", [&scan, share](std::stop_token) { scan(share); });
    scan(0);
  }  // joined here

  // The folders, for files the index does not know.
  std::vector<std::string> candidates;
  for (auto& share : found)
    for (auto& path : share)
      candidates.push_back(std::move(path));
  Listing listing;
  listing.repo = &repo;
  listing.out = &candidates;
  listing.tracked.reserve(count);
  for (const git_index_entry* entry : entries) {
    std::string_view path = entry->path;
    listing.tracked.insert(path);
    for (auto slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
      path = path.substr(0, slash);
      if (!listing.tracked_folders.insert(path).second) break;
    }
  }
  list_folder(listing, "");
  if (listing.gave_up) return std::nullopt;
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

}  // namespace qm::vault_repo
