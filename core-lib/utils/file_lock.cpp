/*
 * Serialises processes with flock on a lock file beside the target. acquire opens and locks that
 * file, and the FileLock it returns owns the descriptor until its destructor unlocks and closes
 * it. The lock file itself stays on disk.
 */
#include "utils/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file_calls.hpp"

namespace qm::file_lock {

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
  // The moved-from lock gives up the descriptor, so its destructor does not unlock it.
  other.fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& target) {
  const std::filesystem::path lock_path = target.string() + ".lock";
  const int fd = file_calls::table().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::from_errno("Failed to open lock file " + lock_path.string(), errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // close may change errno, so the cause is kept first.
    const int err = errno;
    ::close(fd);
    return fail(Error::from_errno("Failed to lock " + lock_path.string(), err));
  }
  return FileLock(fd);
}

unsigned mode_to_keep(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0600;
  return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace qm::file_lock
