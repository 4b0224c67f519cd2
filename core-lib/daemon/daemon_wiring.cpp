#include "daemon/daemon_wiring.hpp"

#include "daemon/local_llm.hpp"
#include "utils/task_pool.hpp"
#include "workers/resource_monitor.hpp"

namespace qm::daemon_wiring {

const OptionalServices& services() {
  // A subsystem sets its members here when it becomes part of the build.
  static const OptionalServices wired = [] {
    OptionalServices s;
    s.start_resource_monitor = [](const std::shared_ptr<DaemonState>&) -> Status {
      task_pool::spawn([](std::stop_token stop) { resource_monitor::run(stop); });
      return {};
    };
    s.start_local_llm_idle = [](const std::shared_ptr<DaemonState>& state) -> Status {
      task_pool::spawn([state](std::stop_token stop) { local_llm::run_idle_manager(state, stop); });
      return {};
    };
    return s;
  }();
  return wired;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
