#pragma once
// Whether the daemon ("the background helper" in the person's words) is
// healthy, as the watchdog last found it, and the small banner the pages
// show from that and from the held-daemon record.

#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "daemon_link/supervised_daemon.hpp"

namespace qm::banner {

/// The watchdog's last check, one per process.
class DaemonHealth {
 public:
  /// answered: whether GET /status answered; now in whole seconds. A failed
  /// check opens a run of failures unless one is open already.
  void record_check(bool answered, std::int64_t now);
  void set_restarting(bool restarting);

  struct Snapshot {
    std::optional<bool> answered;  // none before the first check
    std::optional<std::int64_t> down_since;
    bool restarting = false;
  };
  Snapshot snapshot();

 private:
  std::mutex mu_;
  Snapshot s_;
};

/// The banner for a snapshot at `now`: null, or an object with "level",
/// "title", "detail", "action", "reveal_log" and "report".
nlohmann::ordered_json compute(const DaemonHealth::Snapshot& health, std::int64_t now, bool paused,
                               bool held_stopped);

/// The banner of this process's record.
nlohmann::ordered_json daemon_banner(DaemonHealth& health, supervised_daemon::HeldDaemon& held,
                                     std::int64_t now);

/// Whole seconds since 1970.
std::int64_t unix_seconds_now();

}  // namespace qm::banner
