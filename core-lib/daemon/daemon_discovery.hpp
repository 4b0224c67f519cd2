#pragma once
// How a command-line process (or the MCP server, which runs as one) finds the
// daemon that serves its vault: the port named by daemon.port, or the default
// port, accepted only when the daemon's status names this process's vault;
// failing that, a temporary daemon started from the same executable, or the
// desktop application's daemon where the application is installed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "records/daemon_status.hpp"

namespace qm::daemon_discovery {

/// The port a daemon binds when neither --port nor QM_CONFIG_DIR is given.
inline constexpr std::uint16_t kDefaultDaemonPort = 21436;
/// The desktop application's introspection server when it names no port.
inline constexpr std::uint16_t kDefaultIntrospectionPort = 21500;
/// How long one status question may take before the daemon counts as absent.
inline constexpr std::chrono::seconds kProbeLimit{5};
/// How long a temporary daemon may take to answer.
inline constexpr std::chrono::seconds kSpawnLimit{30};
/// How long the application's daemon may take to come up.
inline constexpr std::chrono::seconds kAppDaemonLimit{40};

/// The port daemon.port names.
std::optional<std::uint16_t> read_daemon_port();

/// Whether a daemon serving `daemon_vault` serves this process's `own_vault`:
/// never without an own vault; always when the daemon names none; else equal
/// texts once trailing "/" are removed from both.
bool vault_matches(const std::optional<std::string>& daemon_vault,
                   const std::optional<std::string>& own_vault);

/// The status of the daemon on 127.0.0.1:port when it answers within five
/// seconds and serves this process's vault.
std::optional<DaemonStatus> probe_daemon(std::uint16_t port);

/// The daemon named by daemon.port, when it serves this vault.
std::optional<std::pair<std::uint16_t, DaemonStatus>> find_running_daemon();

/// The port of a daemon serving this vault: daemon.port's, then the default
/// port. For callers on a thread of their own.
std::optional<std::uint16_t> find_daemon_port_blocking();

/// The running executable. Errors: "Failed to get current executable path",
/// "Could not find daemon binary".
Result<std::filesystem::path> daemon_executable();

/// Starts `daemon --port 0` from this executable (with --idle-shutdown when
/// given) and waits until daemon.port names a daemon that answers for this
/// vault. The daemon is left running. Errors: the executable's, "Failed to
/// spawn daemon process", "Daemon failed to start within 30 seconds".
Result<std::uint16_t> spawn_daemon(std::optional<std::uint64_t> idle_shutdown_secs,
                                   std::chrono::milliseconds start_limit = kSpawnLimit);

/// The first installed application bundle: /Applications, then
/// ~/Applications.
std::optional<std::filesystem::path> find_app_bundle();

/// Whether the application's daemon could serve this process: QM_CONFIG_DIR
/// unset and a bundle installed.
bool app_daemon_available();

/// Brings up the application's daemon for this vault: asks a running
/// application to restart it, or launches the installed bundle, then waits.
Result<std::uint16_t> start_app_daemon();

}  // namespace qm::daemon_discovery
