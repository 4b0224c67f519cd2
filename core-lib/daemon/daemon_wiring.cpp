#include "daemon/daemon_wiring.hpp"

namespace qm::daemon_wiring {

const OptionalServices& services() {
  // A subsystem sets its members here when it becomes part of the build.
  static const OptionalServices wired;
  return wired;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
