/*
 * Gives the dreamer's worker code its way to start agent sessions, installed at most once per
 * process.
 */
#include "daemon/dreamer_seams.hpp"

#include <mutex>

#include "daemon/agent_launch.hpp"
#include "daemon/daemon_wiring.hpp"
#include "workers/dreamer_cron.hpp"

namespace qm::dreamer_seams {

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto& wired = daemon_wiring::services();
    dreamer_cron::Seams seams;
    seams.launch_session = [](const std::string& agent, std::string_view id, std::string_view prompt,
                              const std::filesystem::path& vault) {
      std::optional<std::filesystem::path> path;
      // An empty agent name is passed on as no path at all, so launch_session can tell it from a
      // given one.
      if (!agent.empty()) path = std::filesystem::path(agent);
      return agent_launch::launch_session(path, id, prompt, vault);
    };
    seams.consent_gate = wired.consent_gate;
    dreamer_cron::install_seams(std::move(seams));
  });
}

}  // namespace qm::dreamer_seams
