#include "daemon/daemon_state.hpp"

#include <chrono>
#include <cstdlib>

#include "daemon/daemon_wiring.hpp"

namespace qm {

namespace live_watcher {

LiveWatcher make() {
  const char* home = std::getenv("HOME");
  LiveWatcher watcher;
  watcher.capture_dir =
      std::string(home ? home : "") +
      "/Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings/Capture";
  return watcher;
}

}  // namespace live_watcher

namespace client {

std::shared_ptr<std::mutex> shared_engine_lock() {
  static const auto lock = std::make_shared<std::mutex>();
  return lock;
}

}  // namespace client

DaemonState::DaemonState()
    : fda_token(wiring::fda_token()),
      events(std::make_shared<BroadcastEmitter>(progress_tx)),
      startup_stage(std::string("Starting\u2026")) {
  live_watch->watcher = live_watcher::make();
  local_llm_last_used = state::unix_now_secs();
  dispatch_heartbeat = state::unix_now_secs();
}

std::shared_ptr<DaemonState> DaemonState::create() {
  auto state = std::make_shared<DaemonState>();
  app_events::install_sender(state->progress_tx);
  return state;
}

namespace state {

void set_shared_text(DaemonState& state, std::optional<std::string> text) {
  state.startup_stage.set(std::move(text));
}

std::uint64_t unix_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

std::uint64_t heartbeat_age_secs(const DaemonState& state) {
  auto now = unix_now_secs();
  auto stamp = state.dispatch_heartbeat.load();
  return now > stamp ? now - stamp : 0;
}

}  // namespace state
}  // namespace qm
