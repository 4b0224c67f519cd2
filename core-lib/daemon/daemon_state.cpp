#include "daemon/daemon_state.hpp"

#include <chrono>

namespace qm {

DaemonState::DaemonState()
    : events(std::make_shared<BroadcastEmitter>(progress_tx)), startup_stage(std::string("Starting\u2026")) {
  dispatch_heartbeat = state::unix_now_secs();
}

std::shared_ptr<DaemonState> DaemonState::create() {
  auto state = std::make_shared<DaemonState>();
  app_events::install_sender(state->progress_tx);
  return state;
}

namespace state {

void set_shared_text(DaemonState& state, std::optional<std::string> text) { state.startup_stage.set(std::move(text)); }

std::uint64_t unix_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

std::uint64_t heartbeat_age_secs(const DaemonState& state) {
  auto now = unix_now_secs();
  auto stamp = state.dispatch_heartbeat.load();
  return now > stamp ? now - stamp : 0;
}

}  // namespace state
}  // namespace qm
