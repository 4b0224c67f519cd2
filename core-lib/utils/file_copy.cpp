#include "utils/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace qm::file_copy {
namespace fs = std::filesystem;

namespace {

/// A descriptor closed with its holder.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

/// What one read and write move when the kernel cannot copy by itself.
constexpr std::size_t kBufferBytes = 128 * 1024;
/// What one in-kernel copy is asked to move.
constexpr std::size_t kKernelChunk = 1 << 30;

std::unexpected<Error> failed(std::string_view what, const fs::path& path, int err) {
  return fail(Error::from_errno(fmt::format("could not {} {}", what, path.string()), err));
}

/// Copies through a buffer from where both files stand.
Status copy_buffered(int in, int out, const fs::path& from, const fs::path& to) {
  auto buffer = std::make_unique<char[]>(kBufferBytes);
  for (;;) {
    ssize_t got = ::read(in, buffer.get(), kBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("read", from, errno);
    if (got == 0) return {};
    for (ssize_t put = 0; put < got;) {
      ssize_t n = ::write(out, buffer.get() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed("write", to, errno);
      put += n;
    }
  }
}

}  // namespace

Status copy_contents(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return failed("open", from, errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return failed("read", from, errno);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return failed("create", to, errno);
  bool kernel = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, kKernelChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n > 0) continue;
    // Across file systems (or where the kernel cannot): the rest through a
    // buffer, from where the copy stands.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      kernel = false;
      break;
    }
    return failed("copy into", to, errno);
  }
  if (!kernel) QM_TRY(copy_buffered(in.fd, out.fd, from, to));
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return failed("set the permissions of", to, errno);
  return {};
}

}  // namespace qm::file_copy
