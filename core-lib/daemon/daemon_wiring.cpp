#include "daemon/daemon_wiring.hpp"

#include "services/vault_layout.hpp"
#include "services/vault_sync.hpp"

namespace qm::daemon_wiring {
namespace {

OptionalServices wire_services() {
  OptionalServices wired;
  wired.scaffold_data_folder = [](const std::filesystem::path& folder) {
    return vault_layout::scaffold_data_folder(folder, /*mobile_sync=*/false);
  };
  wired.create_vault = vault_layout::create_vault;
  wired.vault_sync_snapshot = vault_sync::status_snapshot;
  return wired;
}

}  // namespace

const OptionalServices& services() {
  // A subsystem sets its members here when it becomes part of the build.
  static const OptionalServices wired = wire_services();
  return wired;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
