#include "daemon/service_tasks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/local_engine.hpp"
#include "utils/blocking.hpp"
#include "utils/periodic.hpp"
#include "utils/port_file.hpp"
#include "utils/process.hpp"
#include "utils/thread_set.hpp"

namespace qm::service_tasks {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("service_tasks");
  return l;
}

// Reason texts of a stop. SIGINT stands for Ctrl+C, SIGHUP for the console
// closing and SIGTERM for the system shutting down; Linux has no separate
// logoff event.
constexpr std::string_view kCtrlC = "CTRL_C";
constexpr std::string_view kCtrlClose = "CTRL_CLOSE";
constexpr std::string_view kCtrlShutdown = "CTRL_SHUTDOWN";
constexpr std::string_view kAppGone = "APP_GONE";

constexpr std::array kStopSignals = {SIGINT, SIGHUP, SIGTERM};
// How often the idle reaper looks.
constexpr std::chrono::seconds kIdleTick{5};
constexpr std::chrono::seconds kReapLimit{3};
constexpr std::chrono::milliseconds kFinalPause{200};
// How long the daemon's own threads may take to end once asked to.
constexpr std::chrono::seconds kJoinLimit{2};
// How often the wait for a stop signal looks whether it was asked to stop.
constexpr int kStopLookMs = 200;

// The self-pipe the signal handlers write to: only write() runs in a handler.
int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int signal_number) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

bool install_handlers() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kStopSignals)
    ::sigaction(sig, &action, nullptr);
  return true;
}

// The reason a stop signal stands for.
std::string_view reason_for_signal(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return kCtrlClose;
    case SIGTERM:
      return kCtrlShutdown;
    default:
      return kCtrlC;
  }
}

// Waits for a stop signal or the application's end; answers the reason, or
// none when `stop` fires first.
std::optional<std::string_view> wait_for_reason(const std::optional<app_process_watch::AppProcess>& app,
                                                const std::stop_token& stop) {
  std::array<pollfd, 2> fds{};
  fds[0] = {g_signal_pipe[0], POLLIN, 0};
  nfds_t count = 1;
  if (app) {
    fds[1] = {app->fd(), POLLIN, 0};
    count = 2;
  }
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    int ready = ::poll(fds.data(), count, kStopLookMs);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The wait itself failed: with a tie that counts as the application being
      // gone, without one as Ctrl+C, whose wait is never examined.
      return app ? kAppGone : kCtrlC;
    }
    if (fds[0].revents & POLLIN) {
      unsigned char byte = 0;
      if (::read(g_signal_pipe[0], &byte, 1) == 1) return reason_for_signal(byte);
    }
    if (count == 2 && fds[1].revents != 0) return kAppGone;
  }
}

// Whether the daemon has nothing to do and nobody listening right now.
bool is_idle(DaemonState& state) {
  if (state.progress_subscribers() > 0) return false;
  if (auto gpu = state.gpu_scheduler.get(); gpu && gpu->queued_total() > 0) return false;
  return !state.transcription_active->load();
}

// Stops the child processes that still run (ffmpeg, git, the speech
// sidecar...), so that none outlives the daemon; a thread that waits for one
// then returns too.
void stop_children() {
  if (auto stopped = process::stop_all_children(); stopped > 0)
    logger()->info("Stopped {} child process(es)", stopped);
}

// Asks the daemon's own threads to stop and joins them; one still busy after
// the limit ends with the process.
void stop_daemon_threads() {
  auto& threads = thread_set::daemon_threads();
  threads.request_stop();
  if (auto busy = threads.join_for(kJoinLimit); !busy.empty())
    logger()->debug("Threads still busy at shutdown: {}", fmt::join(busy, ", "));
}

[[noreturn]] void end_process() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

void start_shutdown_signal_task(std::optional<app_process_watch::AppProcess> app,
                                std::shared_ptr<DaemonState> state) {
  if (!install_handlers()) {
    logger()->warn("Could not install the stop-signal handlers: {}", std::strerror(errno));
    return;
  }
  auto wait = [app = std::move(app), state = std::move(state)](std::stop_token stop) mutable {
    auto reason = wait_for_reason(app, stop);
    if (!reason) return;  // the daemon is ending another way
    app.reset();
    logger()->warn("[DAEMON_SHUTDOWN] pid={} signal={} graceful=true", ::getpid(), *reason);
    fmt::print(stderr, "\nShutting down ({})...\n", *reason);
    state->shutting_down = true;
    port_file::remove_if_ours(state->http_port);
    local_engine::stop_held_servers(*state);
    // The reaping may hang on a stuck multiplexer: wait for it 3 s at most
    // and leave it to the blocking pool until the process ends.
    auto reap = std::make_shared<std::promise<void>>();
    auto done = reap->get_future();
    blocking::run_then(
        []() -> Status {
          if (const auto& reap_sessions = daemon_wiring::services().reap_browser_sessions)
            reap_sessions();
          return {};
        },
        [reap](Status) { reap->set_value(); });
    done.wait_for(kReapLimit);
    stop_children();
    stop_daemon_threads();
    std::this_thread::sleep_for(kFinalPause);
    end_process();
  };
  thread_set::daemon_threads().start("stop-signals", std::move(wait));
}

void start_idle_reaper_task(std::shared_ptr<DaemonState> state, std::uint64_t idle_secs) {
  auto reaper = [state = std::move(state), idle_secs](std::stop_token stop) {
    const std::uint64_t threshold = idle_secs == 0 ? 1 : idle_secs;
    const auto tick = std::chrono::duration_cast<std::chrono::seconds>(kIdleTick).count();
    std::uint64_t idle_total = 0;
    // The timer's immediate first tick is consumed: the first look comes one
    // tick after the start, and late ticks are caught up one after another.
    auto next = std::chrono::steady_clock::now() + kIdleTick;
    for (;;) {
      if (!periodic::sleep_until(next, stop)) return;
      next += kIdleTick;
      if (state->shutting_down) return;
      if (!is_idle(*state)) {
        idle_total = 0;
        continue;
      }
      idle_total += static_cast<std::uint64_t>(tick);
      if (idle_total >= threshold) {
        fmt::print(
            stderr,
            "Idle for {}s (no jobs, no SSE subscribers) — self-reaping (--idle-shutdown {}s)\n",
            idle_total, idle_secs);
        state->shutting_down = true;
        port_file::remove_if_ours(state->http_port);
        local_engine::stop_held_servers(*state);
        stop_children();
        stop_daemon_threads();
        end_process();
      }
    }
  };
  thread_set::daemon_threads().start("idle-reaper", std::move(reaper));
}

}  // namespace qm::service_tasks
