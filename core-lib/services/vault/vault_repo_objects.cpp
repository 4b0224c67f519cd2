// Work on many files at once: the attribute lookups of a long list of
// changed paths and the staging of exactly the paths a reading found (both
// on several threads when there are many), and the packing of loose objects
// once there are many, as git's automatic housekeeping does.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "services/vault/vault_repo_git.hpp"
#include "utils/thread_set.hpp"

namespace qm::vault_repo {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_repo");
  return l;
}

// From this many files on, the files are read, hashed and stored on
// several threads; fewer go through the index one by one.
constexpr std::size_t kThreadedStagingFrom = 512;
constexpr std::size_t kFilesPerStagingThread = 256;
constexpr unsigned kMostStagingThreads = 8;
// Git's "gc.auto" default: about this many loose objects start a packing.
constexpr std::int32_t kDefaultLooseLimit = 6700;

// The working-tree file of a path cannot be opened for reading.
bool refuses_reading(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

void warn_unreadable_once(const VaultRepo& repo, const std::string& relative,
                          std::string_view reason) {
  auto& handle = repo.handle();
  std::lock_guard lock(handle.unreadable_mutex);
  if (handle.unreadable.insert(relative).second)
    logger()->warn(
        "vault-sync: cannot read {} ({}) — left out of every commit until it is readable or ignored",
        absolute(repo, relative).string(), reason);
}

// Whether a path is left out of the commit because it cannot be read (a
// warning the first time).
bool left_out_unreadable(const VaultRepo& repo, const std::string& relative) {
  {
    std::lock_guard lock(repo.handle().unreadable_mutex);
    if (repo.handle().unreadable.contains(relative)) return true;
  }
  if (!refuses_reading(absolute(repo, relative))) return false;
  warn_unreadable_once(repo, relative, "Permission denied");
  return true;
}

// The vault-relative path of the file a failed staging could not read.
std::optional<std::string> unreadable_path(const VaultRepo& repo, const std::string& text) {
  if (text.find("Permission denied") == std::string::npos) return std::nullopt;
  std::size_t start = std::string::npos;
  for (std::string_view marker : {"failed to open '", "failed open - '", "could not open '"}) {
    if (auto at = text.find(marker); at != std::string::npos) {
      start = at + marker.size();
      break;
    }
  }
  if (start == std::string::npos) return std::nullopt;
  auto end = text.find('\'', start);
  if (end == std::string::npos) return std::nullopt;
  fs::path file = text.substr(start, end - start);
  for (const fs::path& base :
       {repo.root(), fs::path(git_repository_workdir(repo.handle().repo.get()))}) {
    auto rel = file.lexically_relative(base.lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  }
  return std::nullopt;
}

// Stages one file through the index as git add would; a file that cannot be
// read is left out with a warning instead of failing the commit.
Status add_one(const VaultRepo& repo, git_index* index, const std::string& path) {
  if (left_out_unreadable(repo, path)) return {};
  if (int rc = git_index_add_bypath(index, path.c_str()); rc < 0) {
    Error failure = library_error(rc);
    // A file that became unreadable after it was looked at.
    auto relative = unreadable_path(repo, failure.message());
    if (!relative) return fail(std::move(failure));
    warn_unreadable_once(repo, *relative, failure.message());
  }
  return {};
}

// How many threads share `count` files; 1 below kThreadedStagingFrom.
std::size_t threads_for(std::size_t count) {
  if (count < kThreadedStagingFrom) return 1;
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>({kMostStagingThreads, hardware, count / kFilesPerStagingThread});
}

// Runs `work(share, begin, end)` for `threads` contiguous shares of `count`
// items, each share on a thread of its own, and returns once all are done.
template <class Work>
void run_shares(std::size_t count, std::size_t threads, const Work& work) {
  const std::size_t per = (count + threads - 1) / threads;
  thread_set::ThreadSet set;
  for (std::size_t share = 0; share < threads; ++share) {
    const std::size_t begin = std::min(count, share * per);
    const std::size_t end = std::min(count, begin + per);
    set.start("vault-files", [&work, share, begin, end](std::stop_token) {
      work(share, begin, end);
    });
  }
}  // the set joins its threads when it goes

// What one staging thread made: index entries for its files (their blobs
// stored), and the files it leaves to the index itself.
struct HashedEntry {
  git_index_entry entry{};
  std::string path;
};
struct StagingShare {
  std::span<const StagingEntry* const> files;
  std::vector<HashedEntry> hashed;
  std::vector<std::string> left_to_index;
};

// Runs on its own thread with its own handle on the repository and its own
// copy of the index: the same staging as the shared index would do, whose
// entries are then copied over.
void hash_share(const VaultRepo& repo, StagingShare& share) {
  auto leave_all = [&share] {
    for (const StagingEntry* file : share.files)
      share.left_to_index.push_back(file->path);
  };
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, repo.root().c_str()) < 0) return leave_all();
  RepositoryPtr own(raw);
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, raw) < 0) return leave_all();
  IndexPtr index(raw_index);
  share.hashed.reserve(share.files.size());
  for (const StagingEntry* file : share.files) {
    if (left_out_unreadable(repo, file->path)) continue;
    const git_index_entry* entry = nullptr;
    if (git_index_add_bypath(index.get(), file->path.c_str()) == 0)
      entry = git_index_get_bypath(index.get(), file->path.c_str(), 0);
    if (entry == nullptr || GIT_INDEX_ENTRY_STAGE(entry) != 0) {
      share.left_to_index.push_back(file->path);
      continue;
    }
    HashedEntry& copy = share.hashed.emplace_back();
    copy.entry = *entry;
    copy.path = entry->path;
    copy.entry.path = nullptr;
  }
}

std::vector<std::string> read_hex_names(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() == GIT_OID_HEXSZ - 2 &&
        name.find_first_not_of("0123456789abcdef") == std::string_view::npos)
      names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

fs::path objects_dir(const VaultRepo& repo) {
  return fs::path(git_repository_path(repo.handle().repo.get())) / "objects";
}

// Git's "gc.auto": about how many loose objects start a packing; 0 or less
// turns it off.
std::int32_t loose_limit(const VaultRepo& repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo.handle().repo.get()) < 0)
    return kDefaultLooseLimit;
  ConfigPtr config(raw);
  std::int32_t value = kDefaultLooseLimit;
  if (git_config_get_int32(&value, raw, "gc.auto") < 0) value = kDefaultLooseLimit;
  return value;
}

// Packs every loose object into one new pack and removes the loose copies
// of those the written pack holds.
Status pack_loose_objects(const VaultRepo& repo) {
  git_repository* r = repo.handle().repo.get();
  const fs::path objects = objects_dir(repo);
  std::vector<git_oid> loose;
  for (int fan = 0; fan < 256; ++fan) {
    const std::string prefix = fmt::format("{:02x}", fan);
    for (const auto& rest : read_hex_names(objects / prefix)) {
      git_oid id;
      if (git_oid_fromstr(&id, (prefix + rest).c_str()) == 0) loose.push_back(id);
    }
  }
  if (loose.empty()) return {};
  const auto started = std::chrono::steady_clock::now();
  git_packbuilder* raw = nullptr;
  QM_GIT(git_packbuilder_new(&raw, r));
  std::unique_ptr<git_packbuilder, decltype(&git_packbuilder_free)> builder(raw,
                                                                            git_packbuilder_free);
  git_packbuilder_set_threads(raw, 0);
  for (const git_oid& id : loose)
    QM_GIT(git_packbuilder_insert(raw, &id, nullptr));
  const fs::path pack_dir = objects / "pack";
  QM_GIT(git_packbuilder_write(raw, pack_dir.c_str(), 0, nullptr, nullptr));
  const char* name = git_packbuilder_name(raw);
  if (name == nullptr) return fail("the written pack has no name");
  // The loose copies go only once the pack, read back through its own index,
  // holds each of them.
  git_odb_backend* pack = nullptr;
  const fs::path idx = pack_dir / fmt::format("pack-{}.idx", name);
  QM_GIT(git_odb_backend_one_pack(&pack, idx.c_str()));
  std::unique_ptr<git_odb_backend, void (*)(git_odb_backend*)> owned_pack(
      pack, [](git_odb_backend* b) { b->free(b); });
  std::size_t removed = 0;
  for (const git_oid& id : loose) {
    if (pack->exists(pack, &id) != 1) continue;
    const std::string hex = oid_text(id);
    const fs::path file = objects / hex.substr(0, 2) / hex.substr(2);
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, r) == 0) {
    (void)git_odb_refresh(odb);
    git_odb_free(odb);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  logger()->info("vault-sync: packed {} loose object(s) into pack-{} in {:.1f}s", removed, name,
                 took.count());
  return {};
}

}  // namespace

std::vector<bool> attribute_is_many(const VaultRepo& repo, const std::vector<const char*>& paths,
                                    const char* name, std::string_view value) {
  std::vector<char> found(paths.size(), 0);
  const std::size_t threads = threads_for(paths.size());
  if (threads == 1) {
    for (std::size_t i = 0; i < paths.size(); ++i)
      found[i] = attribute_is(repo, paths[i], name, value) ? 1 : 0;
  } else {
    // Each thread looks through a handle of its own: a repository's
    // attribute cache serves one thread at a time.
    run_shares(paths.size(), threads, [&](std::size_t, std::size_t begin, std::size_t end) {
      git_repository* raw = nullptr;
      RepositoryPtr own;
      if (git_repository_open(&raw, repo.root().c_str()) == 0) own.reset(raw);
      for (std::size_t i = begin; i < end; ++i) {
        const char* got = nullptr;
        if (own && git_attr_get(&got, raw, GIT_ATTR_CHECK_FILE_THEN_INDEX, paths[i], name) == 0)
          found[i] = git_attr_value(got) == GIT_ATTR_VALUE_STRING && value == got ? 1 : 0;
        else
          found[i] = 2;  // looked up again below
      }
    });
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (found[i] == 2) found[i] = attribute_is(repo, paths[i], name, value) ? 1 : 0;
  }
  return std::vector<bool>(found.begin(), found.end());
}

Status stage_entries(const VaultRepo& repo, git_index* index,
                     const std::vector<StagingEntry>& entries) {
  std::vector<const StagingEntry*> written;
  for (const StagingEntry& entry : entries) {
    if (entry.change == WorkTreeChange::Gone) {
      if (int rc = git_index_remove_bypath(index, entry.path.c_str()); rc < 0)
        return fail(library_error(rc));
    } else {
      written.push_back(&entry);
    }
  }
  std::vector<std::string> one_by_one;
  // Staging a conflicted path also resolves it, which only the shared
  // index does.
  if (written.size() < kThreadedStagingFrom || git_index_has_conflicts(index) != 0) {
    for (const StagingEntry* entry : written)
      one_by_one.push_back(entry->path);
  } else {
    std::vector<StagingShare> shares(threads_for(written.size()));
    run_shares(written.size(), shares.size(), [&](std::size_t share, std::size_t begin,
                                                  std::size_t end) {
      shares[share].files =
          std::span<const StagingEntry* const>(written).subspan(begin, end - begin);
      hash_share(repo, shares[share]);
    });
    for (StagingShare& share : shares) {
      for (HashedEntry& hashed : share.hashed) {
        hashed.entry.path = hashed.path.c_str();
        if (git_index_add(index, &hashed.entry) < 0) one_by_one.push_back(std::move(hashed.path));
      }
      for (auto& path : share.left_to_index)
        one_by_one.push_back(std::move(path));
    }
  }
  for (const std::string& path : one_by_one)
    QM_TRY(add_one(repo, index, path));
  return {};
}

void pack_when_many_loose(const VaultRepo& repo) {
  const std::int32_t limit = loose_limit(repo);
  if (limit <= 0) return;
  // Git's estimate: the objects in one of the 256 fan-out folders.
  const std::size_t sample = read_hex_names(objects_dir(repo) / "17").size();
  const std::size_t threshold = (static_cast<std::size_t>(limit) + 255) / 256;
  if (sample <= threshold) return;
  if (auto packed = pack_loose_objects(repo); !packed)
    logger()->warn("vault-sync: could not pack the loose objects (they stay as they are): {}",
                   packed.error().display());
}

}  // namespace qm::vault_repo
