#include "daemon/daemon_wiring.hpp"

#include "services/consent_gate.hpp"

namespace qm::daemon_wiring {

const OptionalServices& services() {
  // A subsystem that becomes part of the build is called directly by its
  // callers and its member leaves the list; until then it stays empty. The
  // consent gate is filled: its callers are not all built yet.
  static const OptionalServices wired = [] {
    OptionalServices s;
    s.consent_gate = [](const std::filesystem::path& vault) {
      return consent_gate::check_or_raise_card(vault, product_editions::Edition::Quillmere);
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
