#include "utils/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm::file_text {

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& file) {
  const auto error = [](int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(errno);
  std::string text;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return error(err);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace qm::file_text
