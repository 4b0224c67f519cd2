#pragma once
// An exclusive advisory lock on a sibling lock file, for files that several
// processes of ours change (lock, re-read, change, atomic write). Held until
// the object is dropped.

#include <filesystem>

#include "base/error.hpp"

namespace qm::file_lock {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  /// Locks `target` through "{target}.lock" (created 0600 when missing),
  /// waiting for another holder.
  static Result<FileLock> acquire(const std::filesystem::path& target);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// The permission bits a rewrite of `path` keeps: the file's own, or 0600
/// when it does not exist yet.
unsigned mode_to_keep(const std::filesystem::path& path);

}  // namespace qm::file_lock
