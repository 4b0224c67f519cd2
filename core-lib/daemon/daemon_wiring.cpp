#include "daemon/daemon_wiring.hpp"

namespace qm::daemon_wiring {

const OptionalServices& services() {
  // A subsystem that becomes part of the build is called directly by its
  // callers and its member leaves the list; until then it stays empty.
  static const OptionalServices none;
  return none;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
