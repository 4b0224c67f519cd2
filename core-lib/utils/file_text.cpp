/*
 * Reads files whole through open and read and returns either the bytes or a std::error_code. Both
 * readers end in one shared loop that takes over the descriptor and closes it on success and
 * failure alike. read_regular checks the open descriptor rather than the path, so the file
 * examined is the file read. Failing system calls keep their errno in the generic category, while
 * refusals use a category of their own.
 */
#include "utils/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qm::file_text {

namespace {

std::unexpected<std::error_code> error(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}

/// Reads what is left of an open file; closes it.
std::expected<std::string, std::error_code> read_to_end(int fd, std::string text) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return error(err);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

class RefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file_text"; }
  std::string message(int code) const override {
    switch (static_cast<Refusal>(code)) {
      case Refusal::NotRegularFile:
        return "not a regular file";
      case Refusal::TooLarge:
        return "file too large";
    }
    return "refused";
  }
};

}  // namespace

std::error_code make_error_code(Refusal r) {
  // Error codes refer to their category and compare it by address, so one static object serves
  // every refusal.
  static const RefusalCategory category;
  return {static_cast<int>(r), category};
}

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(errno);
  return read_to_end(fd, {});
}

std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& file,
                                                         std::size_t max_bytes) {
  // Non-blocking, so that opening a named pipe does not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return error(err);
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(
        make_error_code(S_ISREG(st.st_mode) ? Refusal::TooLarge : Refusal::NotRegularFile));
  }
  std::string text;
  // st_size is at most max_bytes here, so the limit also bounds this reservation.
  text.reserve(static_cast<std::size_t>(st.st_size));
  auto read = read_to_end(fd, std::move(text));
  // A file that grew past the limit while it was read is refused as well.
  if (read && read->size() > max_bytes) return std::unexpected(make_error_code(Refusal::TooLarge));
  return read;
}

bool is_missing(const std::filesystem::path& file) {
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  return static_cast<bool>(ec);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty needle matches everywhere, so the loop below would never end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so replacing "a" by "aa" in "aba" gives "aabaa"
  // and stops.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace qm::file_text
