/*
 * Builds the record that the daemon's parts share and keeps its clock-based helpers. Construction
 * obtains both tokens and stamps the heartbeat; create() then offers the record's progress channel
 * to the application-wide event sender.
 */
#include "daemon/daemon_state.hpp"

#include <chrono>
#include <cstdlib>

#include "integrations/folder_access_token.hpp"
#include "services/agents/round_permissions.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {

// The Full Disk Access proxy's token, read from or created in its token file.
std::string read_folder_access_token() {
  return folder_access_token::create_token_file();
}

}  // namespace

// Members initialise in declaration order, not in the order listed here, so progress_tx already
// exists when events is built from it.
DaemonState::DaemonState()
    : folder_access_token(read_folder_access_token()),
      answer_token(folder_access_token::create_named_token_file(user_dirs::app_local_data_dir(),
                                                                           round_permissions::kAnswerTokenFile)),
      events(std::make_shared<BroadcastEmitter>(progress_tx)),
      startup_stage(std::string("Starting\u2026")),
      local_llm(daemon_state::unix_now_secs()) {
  // Stamping now makes the heartbeat's age start near zero; a stamp left at 0 would read as
  // decades without a dispatch pass.
  dispatch_heartbeat = daemon_state::unix_now_secs();
}

std::shared_ptr<DaemonState> DaemonState::create() {
  auto state = std::make_shared<DaemonState>();
  app_events::install_sender(state->progress_tx);
  return state;
}

namespace daemon_state {

void set_startup_stage(DaemonState& state, std::optional<std::string> stage) {
  state.startup_stage.set(std::move(stage));
}

std::uint64_t unix_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

std::uint64_t heartbeat_age_secs(const DaemonState& state) {
  auto now = unix_now_secs();
  auto stamp = state.dispatch_heartbeat.load();
  // The guard prevents unsigned wrap-around: with now 100 and stamp 103 the age is 0, not a huge
  // number.
  return now > stamp ? now - stamp : 0;
}

}  // namespace daemon_state
}  // namespace qm
