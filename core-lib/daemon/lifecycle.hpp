#pragma once
// The daemon's life cycle, from the `daemon` command's options to the end of
// the process. `run_daemon` reads as the list of steps in their order: the
// configuration, one daemon per vault, the fresh-install bootstrap, the
// banner, the state, the listener (continuous mode), the index, the start-up
// corrections, the hold decision, then either the setup gate or entities,
// demo data and workers, the service tasks and finally the watch loop. The
// steps that live here are the index start-up, the entity generation, the
// setup gate, the listener binding and the watch loop; the others are the
// modules startup, worker_launch and service_tasks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"

namespace qm::lifecycle {

/// The options of the `daemon` command.
struct DaemonOptions {
  bool once = false;
  std::uint16_t port = 0;
  bool force_migrate = false;
  std::optional<std::uint64_t> idle_shutdown;
};

/// The default port of the HTTP API.
inline constexpr std::uint16_t kDefaultPort = 21436;

/// Runs the daemon. In the continuous modes it normally never returns: a
/// service task ends the process.
Status run_daemon(const DaemonOptions& options);

/// Opens the vault's index, builds it in full or catches it up, repairs
/// leftovers and publishes it in the state.
Status init_registry_index(const std::filesystem::path& registry_dir,
                           const std::shared_ptr<DaemonState>& state);

}  // namespace qm::lifecycle
