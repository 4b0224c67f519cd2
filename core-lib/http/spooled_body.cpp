#include "http/spooled_body.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace qm::http {
namespace fs = std::filesystem;

Result<std::shared_ptr<SpooledBody>> SpooledBody::create(const fs::path& folder) {
  std::string pattern = (folder / ".upload-XXXXXX.part").string();
  // mkostemps creates the file with O_EXCL and mode 0600.
  int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd < 0)
    return fail(Error::from_errno(
        fmt::format("could not create a temporary file in {}", folder.string()), errno));
  return std::shared_ptr<SpooledBody>(new SpooledBody(fd, fs::path(pattern)));
}

SpooledBody::~SpooledBody() {
  if (fd_ >= 0) ::close(fd_);
  if (!moved_) ::unlink(path_.c_str());
}

Status SpooledBody::append(const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd_, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(fmt::format("could not write {}", path_.string()), errno));
    }
    data += n;
    length -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status SpooledBody::move_to(const fs::path& target) {
  if (moved_) return fail("{} was moved already", path_.string());
  if (::fsync(fd_) != 0)
    return fail(Error::from_errno(fmt::format("could not write {}", path_.string()), errno));
  if (::syscall(SYS_renameat2, AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) != 0) {
    const int code = errno;
    return fail(Error(fmt::format("could not move {} to {}", path_.string(), target.string()),
                      std::make_error_code(static_cast<std::errc>(code))));
  }
  moved_ = true;
  path_ = target;
  return {};
}

}  // namespace qm::http
