#pragma once
// The tie to the desktop application: QM_APP_PID names the application's
// process, which the daemon opens for waiting (a pidfd on Linux) so that it
// can stop as soon as the application is gone.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::app_process_watch {

/// A process opened for waiting; owns its descriptor.
class AppProcess {
 public:
  explicit AppProcess(int fd) : fd_(fd) {}
  AppProcess(AppProcess&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AppProcess& operator=(AppProcess&& other) noexcept;
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;
  ~AppProcess();

  /// A descriptor that becomes readable when the process ends.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// The process id in a QM_APP_PID text: surrounding white space, an optional
/// leading "+", then decimal digits only, at most 4294967295.
std::optional<std::uint32_t> parse_app_pid(std::string_view text);

/// Opens the process that QM_APP_PID names; none when the variable is missing
/// or malformed, or the process cannot be opened (ended, refused, id 0).
std::optional<AppProcess> open_app_process();

}  // namespace qm::app_process_watch
