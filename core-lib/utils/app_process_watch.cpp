/*
 * Reads a process id from the environment, opens a pidfd for it and hands that to a move-only
 * owner, which closes it once.
 */
#include "utils/app_process_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "base/ascii.hpp"

namespace qm::app_process_watch {

AppProcess& AppProcess::operator=(AppProcess&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, and the source is set to -1 so that its
    // destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AppProcess::~AppProcess() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint32_t> parse_app_pid(std::string_view text) {
  text = ascii::trim(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing: "4294967296" is refused
    // at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<AppProcess> open_app_process() {
  const char* text = std::getenv("QM_APP_PID");
  if (text == nullptr) return std::nullopt;
  // The parser accepts ids above the range of the signed pid_t; they would turn negative in the
  // cast below.
  auto pid = parse_app_pid(text);
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  // The descriptor is close-on-exec, so children never inherit it.
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(*pid), 0);
  if (fd < 0) return std::nullopt;
  return AppProcess(static_cast<int>(fd));
}

}  // namespace qm::app_process_watch
