#pragma once
// The real quillmere_daemon as a child of a test, its standard error read as
// it comes.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "utils/process.hpp"

namespace qm::test {
using namespace std::chrono_literals;

// Generous: the daemon runs under the sanitizers on a shared machine.
constexpr auto kStartLimit = 90s;
constexpr auto kStopLimit = 30s;

// A running daemon whose standard error is read as it comes.
class Daemon {
 public:
  Daemon(std::vector<std::string> args, process::Environment env = {}) {
    env.set.emplace("QM_LOG", "warn");
    // Tied to this test process: a test that dies (a time-out under load)
    // leaves no daemon running behind it.
    env.set.emplace("QM_APP_PID", std::to_string(::getpid()));
    process::SpawnOptions options;
    options.env = std::move(env);
    options.stderr_mode = process::Stdio::Pipe;
    options.stdout_mode = process::Stdio::Pipe;
    auto child = process::spawn(QM_DAEMON_BIN, args, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().display());
    if (child) child_ = std::move(*child);
  }

  // Reads standard error until it holds `needle`; false on timeout or end.
  bool wait_for(std::string_view needle, std::chrono::seconds limit = kStartLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(left)) return false;
    }
    return true;
  }

  // The bound port from the listening line.
  std::uint16_t port() {
    constexpr std::string_view kLine = "listening on http://127.0.0.1:";
    if (!wait_for(kLine) || !wait_for("Watching for changes")) return 0;
    return static_cast<std::uint16_t>(std::stoi(err_.substr(err_.find(kLine) + kLine.size())));
  }

  // Waits for the exit, reading the rest of the output meanwhile.
  std::optional<process::ExitStatus> wait_exit(std::chrono::seconds limit = kStopLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      read_some(100ms);
      auto status = child_.try_wait();
      if (status && *status) {
        while (read_some(10ms)) {
        }
        return **status;
      }
    }
    return std::nullopt;
  }

  void signal(int sig) { ::kill(child_.pid(), sig); }
  pid_t pid() const { return child_.pid(); }
  const std::string& err() const { return err_; }

 private:
  bool read_some(std::chrono::milliseconds limit) {
    pollfd fd{child_.stderr_fd(), POLLIN, 0};
    if (fd.fd < 0 || ::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[4096];
    auto n = ::read(fd.fd, buf, sizeof buf);
    if (n <= 0) return false;
    err_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  process::Child child_;
  std::string err_;
};

}  // namespace qm::test
