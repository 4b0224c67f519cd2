#include "daemon/port_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/file_text.hpp"
#include "utils/paths.hpp"

namespace qm::port_file {

std::filesystem::path path() {
  return paths::vault_cache_dir() / paths::kDaemonPortFile;
}

std::optional<std::uint16_t> read_port(const std::filesystem::path& file) {
  auto read = file_text::read_all(file);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  std::string_view digits(text.data() + first, last - first + 1);
  if (digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

Status write_port(std::uint16_t port) {
  auto file = path();
  std::string text = fmt::format("{}", port);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(Error(file.string(), std::error_code(errno, std::generic_category())));
  ssize_t written = ::write(fd, text.data(), text.size());
  int write_errno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    return std::unexpected(Error(
        file.string(), std::error_code(written < 0 ? write_errno : EIO, std::generic_category())));
  }
  return {};
}

void remove_if_ours(std::uint16_t port) {
  auto file = path();
  if (auto named = read_port(file); named && *named != port) {
    log::get("daemon::state")
        ->info(
            "Not removing daemon.port: it names port {} and we are {} — a newer daemon owns this vault",
            *named, port);
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace qm::port_file
