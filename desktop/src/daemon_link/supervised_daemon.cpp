/*
 * Keeps the record of the one daemon this process answers for and stops it on request. A started
 * child takes precedence over an adopted daemon: storing a child clears the adopted entry, and
 * adopting does nothing while a child is stored. Stopping takes the entry out of the record first,
 * then ends the daemon's helper processes, then the daemon itself. Signals to processes known only
 * by pid also carry the start time, so a reused pid is not hit.
 */
#include "daemon_link/supervised_daemon.hpp"

#include <csignal>

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "app/proc_table.hpp"

namespace qm::supervised_daemon {
namespace {

// The time a daemon gets to end after being asked, the same for a started child and an adopted
// one.
constexpr auto kStopGrace = std::chrono::milliseconds(3000);

void log(std::string_view message) { app_log::log_line("daemon", message); }

long long ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

}  // namespace

void HeldDaemon::record_restart(std::int64_t now) {
  std::lock_guard lock(restarts_mu_);
  restarts_.push_back(now);
}

std::size_t HeldDaemon::recent_restarts(std::int64_t now) {
  std::lock_guard lock(restarts_mu_);
  // Times are dropped only here, when someone asks: with now = 1000, a restart at 880 goes and one
  // at 881 still counts.
  std::erase_if(restarts_, [&](std::int64_t t) { return now - t >= kRestartWindowSecs; });
  return restarts_.size();
}

void HeldDaemon::pause_restarts(std::int64_t now) {
  std::lock_guard lock(paused_mu_);
  paused_since_ = now;
}

// The two locks are taken one after the other, never together, so another thread may briefly see
// the pause gone while the restart times are still there.
void HeldDaemon::clear_restart_pause() {
  {
    std::lock_guard lock(paused_mu_);
    paused_since_.reset();
  }
  std::lock_guard lock(restarts_mu_);
  restarts_.clear();
}

std::optional<std::int64_t> HeldDaemon::paused_since() {
  std::lock_guard lock(paused_mu_);
  return paused_since_;
}

bool HeldDaemon::held_stopped() {
  std::lock_guard lock(held_stopped_mu_);
  return held_stopped_;
}

void HeldDaemon::set_held_stopped(bool stopped) {
  std::lock_guard lock(held_stopped_mu_);
  held_stopped_ = stopped;
}

std::unique_lock<std::mutex> HeldDaemon::try_start_lock() {
  return std::unique_lock<std::mutex>(start_mu_, std::try_to_lock);
}

std::unique_lock<std::mutex> HeldDaemon::start_lock() { return std::unique_lock<std::mutex>(start_mu_); }

std::optional<pid_t> HeldDaemon::owned_daemon_pid() {
  std::lock_guard lock(child_mu_);
  if (!child_) return std::nullopt;
  // A failed check counts as not running, like an ended child. The Child object stays stored
  // either way, until take_child or store_child removes it.
  auto ended = child_->try_wait();
  if (!ended || ended->has_value()) return std::nullopt;
  return child_->pid();
}

// The adopted flag tells only that an entry is stored; whether that process still runs is not
// checked here.
HeldDaemon::Holding HeldDaemon::holds_daemon() {
  if (auto pid = owned_daemon_pid()) return {true, pid};
  std::lock_guard lock(adopted_mu_);
  return {adopted_.has_value(), std::nullopt};
}

void HeldDaemon::store_child(process::Child child) {
  {
    std::lock_guard lock(child_mu_);
    if (child_) child_->release();
    child_ = std::move(child);
  }
  std::lock_guard lock(adopted_mu_);
  adopted_.reset();
}

void HeldDaemon::adopt(ProcessIdentity daemon) {
  // child_mu_ stays locked while the adopted entry is written, so store_child cannot put a child
  // in between the test and the write. Code that needs both locks must take them in this order, or
  // it can deadlock with this method.
  std::lock_guard child_lock(child_mu_);
  // A child that has ended but was not taken out still counts here and blocks the adoption.
  if (child_) return;
  std::lock_guard lock(adopted_mu_);
  adopted_ = daemon;
}

std::optional<ProcessIdentity> HeldDaemon::adopted() {
  std::lock_guard lock(adopted_mu_);
  return adopted_;
}

std::optional<process::Child> HeldDaemon::take_child() {
  std::lock_guard lock(child_mu_);
  auto out = std::move(child_);
  // Moving from an optional leaves it engaged, so without the reset a moved-from child would still
  // look held.
  child_.reset();
  return out;
}

std::optional<ProcessIdentity> HeldDaemon::take_adopted() {
  std::lock_guard lock(adopted_mu_);
  auto out = adopted_;
  adopted_.reset();
  return out;
}

// "quillmered.old-12" passes with the digits "12"; "quillmered.old-" has no digits,
// "quillmered.old-1a" has a letter, and ".old-3" has nothing before the suffix.
bool is_old_copy_name(std::string_view name) {
  const auto at = name.rfind(".old-");
  if (at == std::string_view::npos || at == 0) return false;
  const auto digits = name.substr(at + 5);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_daemon_file_name(std::string_view name) {
  const std::string lower = ascii::to_lower(name);
  for (std::string_view base : {"quillmere_daemon", "quillmered"}) {
    if (lower == base) return true;
    // The suffix must follow the base name directly, so "quillmered.bak.old-7" is refused although
    // is_old_copy_name accepts it.
    if (lower.starts_with(base) && std::string_view(lower).substr(base.size()).starts_with(".old-") &&
        is_old_copy_name(lower))
      return true;
  }
  return false;
}

// Has to run while the parent still lives: once it has ended, its children get another parent and
// no longer match.
void stop_daemon_children(pid_t parent) {
  for (const auto& p : proc_table::snapshot()) {
    if (p.parent != parent) continue;
    const std::string name = ascii::to_lower(p.exe_name);
    if (name != "vocari" && name != "ffmpeg") continue;
    const bool ok = proc_table::signal_if_same(p.pid, p.start_ticks, SIGTERM);
    log(fmt::format("stopped the daemon's {} (pid {}): {}", p.exe_name, p.pid, ok ? "ok" : "refused"));
  }
}

void stop_owned_daemon(HeldDaemon& held) {
  // Taken out before the stop, so that other threads no longer see the child as held while kill
  // waits.
  if (auto child = held.take_child()) {
    const pid_t pid = child->pid();
    stop_daemon_children(pid);
    const auto began = std::chrono::steady_clock::now();
    auto ended = child->kill(kStopGrace);
    if (ended) {
      log(fmt::format("stopped pid {} in {}ms", pid, ms_since(began)));
    } else {
      log(fmt::format("terminate pid {}: {}", pid, ended.error().display()));
    }
    return;
  }
  if (auto adopted = held.take_adopted()) {
    stop_adopted_pid(*adopted);
    return;
  }
  log("nothing to stop — we hold no daemon");
}

void stop_adopted_pid(ProcessIdentity daemon) {
  stop_daemon_children(daemon.pid);
  auto entry = proc_table::read_entry(daemon.pid);
  if (!entry) {
    log(fmt::format("adopted pid {} is already gone", daemon.pid));
    return;
  }
  auto exe = proc_table::exe_path(daemon.pid);
  // Both must match: the start time rules out a later process with the same pid, and the name
  // rules out one that now runs another program.
  if (entry->start_ticks != daemon.start_ticks || !is_daemon_file_name(entry->exe_name)) {
    log(fmt::format("adopted pid {} is now {}, not our daemon — left alone", daemon.pid,
                    exe ? exe->string() : std::string("(no program path)")));
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  // A refused signal is only logged; the wait below decides, as the process may have ended by
  // itself in the meantime.
  if (!proc_table::signal_if_same(daemon.pid, daemon.start_ticks, SIGTERM))
    log(fmt::format("terminate adopted pid {}: {}", daemon.pid, "refused"));
  if (proc_table::wait_for_exit(daemon.pid, daemon.start_ticks, kStopGrace)) {
    log(fmt::format("stopped adopted pid {} in {}ms", daemon.pid, ms_since(began)));
    return;
  }
  log(fmt::format("adopted pid {} still running after {}ms", daemon.pid, ms_since(began)));
  // The identity is checked once more, since the pid may have changed hands after the wait.
  // Nothing waits for the process after this signal.
  proc_table::signal_if_same(daemon.pid, daemon.start_ticks, SIGKILL);
}

}  // namespace qm::supervised_daemon
