/*
 * Remembers how the daemon's last health check went and turns that into a banner, or null when
 * there is nothing to show. The watchdog's findings are written and read under one mutex.
 * daemon_banner takes a copy of them and passes it to compute, which works from its arguments
 * alone and so needs no lock. The times given to record_check and compute must come from the same
 * clock, since their difference is the length of the outage.
 */
#include "daemon_link/banner.hpp"

#include <chrono>

#include <fmt/format.h>

namespace qm::banner {
namespace {

constexpr std::string_view kHelper = "The background helper";

// reveal fills both "reveal_log" and "report", so the two always agree.
nlohmann::ordered_json make(std::string_view level, std::string_view title, std::string detail,
                            std::string_view action, bool reveal) {
  nlohmann::ordered_json b;
  b["level"] = level;
  b["title"] = title;
  b["detail"] = std::move(detail);
  b["action"] = action;
  b["reveal_log"] = reveal;
  b["report"] = reveal;
  return b;
}

}  // namespace

void DaemonHealth::record_check(bool answered, std::int64_t now) {
  std::lock_guard lock(mu_);
  s_.answered = answered;
  if (answered) {
    s_.down_since.reset();
  } else if (!s_.down_since) {
    // Only the first failure of a run sets the time. Failures at 100, 105 and 110 leave 100, so at
    // 110 the daemon counts as down for 10 seconds.
    s_.down_since = now;
  }
}

void DaemonHealth::set_restarting(bool restarting) {
  std::lock_guard lock(mu_);
  s_.restarting = restarting;
}

DaemonHealth::Snapshot DaemonHealth::snapshot() {
  std::lock_guard lock(mu_);
  return s_;
}

// The order of the tests is the priority of the states, and the first that matches decides.
nlohmann::ordered_json compute(const DaemonHealth::Snapshot& health, std::int64_t now, bool paused,
                               bool held_stopped) {
  // Before the first check nothing is known, so there is no banner, even when paused.
  if (!health.answered) return nullptr;
  const std::int64_t down_for = health.down_since ? now - *health.down_since : 0;
  if (held_stopped) return nullptr;
  // Comes before the look at the last check, so a paused daemon is reported even if that check was
  // answered.
  if (paused)
    return make("stopped", "The background helper keeps stopping",
                fmt::format("{} has stopped several times and is not restarting on its own. Nothing it "
                            "had already done is lost. Restart it, or open the log to see why.",
                            kHelper),
                "restart", true);
  if (*health.answered) return nullptr;
  // Short gaps stay quiet: with down_since 100 there is no banner at 109, and one at 110. A
  // restart is held back by the same delay.
  if (down_for <= 9) return nullptr;
  if (health.restarting)
    return make("info", "Restarting the background helper",
                fmt::format("{} is starting again. This takes a moment.", kHelper), "none", false);
  return make("warn", "The background helper stopped responding",
              fmt::format("{} is running but has stopped answering for {}s. Restart it if this does "
                          "not clear on its own.",
                          kHelper, down_for),
              "restart", true);
}

nlohmann::ordered_json daemon_banner(DaemonHealth& health, supervised_daemon::HeldDaemon& held,
                                     std::int64_t now) {
  return compute(health.snapshot(), now, held.paused_since().has_value(), held.held_stopped());
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qm::banner
