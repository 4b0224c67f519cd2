#pragma once
// The daemon watchdog: 20 seconds after the set-up and then about once a
// minute it asks the vault's daemon for its status, records the outcome for
// the banner, restarts a daemon that does not answer (five restarts within
// two minutes pause automatic restarts for 20 minutes) and hands the tray its
// status. It is also what starts the daemon when nothing else has: a vault
// without a port file counts as not answering.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "daemon_link/banner.hpp"
#include "daemon_link/supervised_daemon.hpp"

namespace qm::watchdog {

enum class StatusAnswer { NotAnswering, Answered, NoPortFile };

struct StatusSummary {
  StatusAnswer answer = StatusAnswer::NoPortFile;
  std::uint32_t pending_items = 0;
  bool processing_active = false;
  bool stalled = false;
};

/// Reads a /status body (and the /health body, whose "status" says
/// "stalled" when the daemon reports a stall) into an Answered summary.
StatusSummary answered_summary(std::string_view status_body, std::string_view health_body);

/// Probes the vault's daemon.
StatusSummary daemon_status_summary(const std::filesystem::path& vault);

enum class TrayStatusKind { Working = 0, Idle = 1, Stalled = 2, Stopped = 3, Checking = 4 };
TrayStatusKind tray_kind(const StatusSummary& summary);

inline constexpr std::size_t kRestartBudget = 5;
inline constexpr std::int64_t kPauseSecs = 1200;

/// What one pass needs from the world, so that tests can drive it on a clock
/// of their own.
struct PassWorld {
  std::function<StatusSummary()> probe;
  std::function<bool()> vault_ok;
  /// Starts or adopts the daemon (the start lock is already held).
  std::function<Status()> start;
  std::function<void(std::string_view)> log;
};

struct PassOutcome {
  TrayStatusKind kind = TrayStatusKind::Checking;
  StatusSummary summary;
  bool restarted = false;
  bool paused_now = false;
};

/// One pass at `now` (whole seconds).
PassOutcome run_pass(supervised_daemon::HeldDaemon& held, banner::DaemonHealth& health, const PassWorld& world,
                     std::int64_t now);

/// The watchdog thread of a process: passes until stopped (joined on
/// destruction). `on_pass` receives every pass's outcome.
class Watchdog {
 public:
  Watchdog(supervised_daemon::HeldDaemon& held, banner::DaemonHealth& health, std::filesystem::path vault,
           std::function<void(const PassOutcome&)> on_pass,
           std::chrono::milliseconds first_delay = std::chrono::seconds(20),
           std::chrono::milliseconds interval = std::chrono::seconds(60));
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void run(std::stop_token stop);
  supervised_daemon::HeldDaemon& held_;
  banner::DaemonHealth& health_;
  std::filesystem::path vault_;
  std::function<void(const PassOutcome&)> on_pass_;
  std::chrono::milliseconds first_delay_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace qm::watchdog
