/*
 * Each pass probes the daemon over local HTTP, weighs the answer against the recent restarts,
 * starts the daemon again if need be and reports a tray status. run_pass holds the decisions and
 * reaches the daemon, the folder check and the log through PassWorld; run supplies the real
 * functions and the timing on its own thread. The restart history and the pause live in HeldDaemon
 * and the banner's record in DaemonHealth. Both are held by reference, so they must outlive the
 * Watchdog.
 */
#include "daemon_link/watchdog.hpp"

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "codec/codec.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_start.hpp"

namespace qm::watchdog {
namespace fs = std::filesystem;

// A field that is missing or of the wrong type keeps its default, so a body that is not a JSON
// object still gives an Answered summary.
StatusSummary answered_summary(std::string_view status_body, std::string_view health_body) {
  StatusSummary s;
  s.answer = StatusAnswer::Answered;
  if (auto v = codec::parse_json_value(status_body); v && v->is_object()) {
    if (auto it = v->find("processing_active"); it != v->end() && it->is_boolean())
      s.processing_active = it->get<bool>();
    if (auto it = v->find("pending_items"); it != v->end() && it->is_number_unsigned())
      s.pending_items = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    else if (it != v->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
      s.pending_items = static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  if (auto v = codec::parse_json_value(health_body); v && v->is_object()) {
    if (auto it = v->find("status"); it != v->end() && it->is_string())
      s.stalled = it->get<std::string>() == "stalled";
  }
  return s;
}

StatusSummary daemon_status_summary(const fs::path& vault) {
  auto port = app_folders::daemon_port(vault);
  if (!port) return {StatusAnswer::NoPortFile};
  auto status = daemon_link::http_get_local(*port, "/status");
  if (!status) return {StatusAnswer::NotAnswering};
  // Only /status decides whether the daemon answers; a failed /health request does not turn the
  // result into NotAnswering.
  auto health = daemon_link::http_get_local(*port, "/health");
  return answered_summary(*status, health.value_or(""));
}

TrayStatusKind tray_kind(const StatusSummary& s) {
  switch (s.answer) {
    case StatusAnswer::NoPortFile:
      return TrayStatusKind::Checking;
    case StatusAnswer::NotAnswering:
      return TrayStatusKind::Stopped;
    case StatusAnswer::Answered:
      break;
  }
  // A stall outranks waiting work: a stalled daemon with 3 pending items shows as Stalled, not
  // Working.
  if (s.stalled) return TrayStatusKind::Stalled;
  return s.pending_items > 0 || s.processing_active ? TrayStatusKind::Working : TrayStatusKind::Idle;
}

PassOutcome run_pass(supervised_daemon::HeldDaemon& held, banner::DaemonHealth& health, const PassWorld& world,
                     std::int64_t now) {
  PassOutcome out;
  out.summary = world.probe();
  const bool vault_ok = world.vault_ok();
  const bool answered = out.summary.answer == StatusAnswer::Answered;
  if (vault_ok) health.record_check(answered, now);
  const std::size_t recent = held.recent_restarts(now);
  const auto paused = held.paused_since();
  bool restart = false;
  if (!held.held_stopped() && vault_ok && !answered) {
    if (!paused) {
      // After four recent restarts a fifth still goes ahead; after five, this pass starts the
      // pause instead.
      if (recent < kRestartBudget) {
        restart = true;
      } else {
        held.pause_restarts(now);
        out.paused_now = true;
        world.log("five restarts in two minutes — pausing for 20 minutes");
      }
    } else if (now - *paused >= kPauseSecs) {
      // A pause begun at second 1000 ends with the first pass at 2200 or later.
      restart = true;
    }
  }
  out.kind = tray_kind(out.summary);
  if (!restart) return out;

  if (paused) held.clear_restart_pause();
  // The lock is tried, not waited for: if another start holds it, this pass ends without counting
  // a restart. It is kept until the return, so it covers the stop, the start and the second probe.
  auto lock = held.try_start_lock();
  if (!lock.owns_lock()) return out;
  // Counted before the start, so that failed attempts use up the budget too.
  held.record_restart(now);
  if (held.holds_daemon().held) supervised_daemon::stop_owned_daemon(held);
  health.set_restarting(true);
  auto started = world.start();
  health.set_restarting(false);
  out.restarted = true;
  if (!started) {
    world.log(fmt::format("it had stopped answering and would not start: {}", started.error()));
    out.kind = TrayStatusKind::Stopped;
  } else {
    world.log("it had stopped answering — stopped it and started a new one");
    out.summary = world.probe();
    out.kind = tray_kind(out.summary);
  }
  return out;
}

Watchdog::Watchdog(supervised_daemon::HeldDaemon& held, banner::DaemonHealth& health, fs::path vault,
                   std::function<void(const PassOutcome&)> on_pass, std::chrono::milliseconds first_delay,
                   std::chrono::milliseconds interval)
    : held_(held),
      health_(health),
      vault_(std::move(vault)),
      on_pass_(std::move(on_pass)),
      first_delay_(first_delay),
      interval_(interval),
      thread_([this](std::stop_token stop) { run(stop); }) {}

Watchdog::~Watchdog() {
  // thread_ is the last member, so it starts after the others are ready and is joined before the
  // mutex and the condition variable go.
  thread_.request_stop();
  cv_.notify_all();
}

void Watchdog::run(std::stop_token stop) {
  // A stop request wakes this wait early, so the destructor need not sit out the interval; the
  // loop condition then ends the run.
  auto sleep = [&](std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, stop, d, [] { return false; });
  };
  if (!sleep(first_delay_)) return;
  const PassWorld world{
      [this] { return daemon_status_summary(vault_); },
      [this] { return app_folders::is_vault_folder(vault_); },
      [this, stop]() -> Status {
        daemon_start::WaitLimits limits;
        limits.stop = stop;
        auto r = daemon_start::start_or_adopt_daemon(held_, vault_, limits);
        if (!r) return fail(r.error());
        return {};
      },
      // A pass the quit cut short has nothing to tell.
      [stop](std::string_view line) {
        if (!stop.stop_requested()) app_log::log_line("daemon", line);
      },
  };
  while (!stop.stop_requested()) {
    auto outcome = run_pass(held_, health_, world, banner::unix_seconds_now());
    if (on_pass_) on_pass_(outcome);
    if (!sleep(interval_)) return;
  }
}

}  // namespace qm::watchdog
