/*
 * Locates or brings up a daemon that answers for this process's vault. A port is accepted in one
 * way: its status is fetched over loopback HTTP, decoded, and the vault it names is compared with
 * the process's own. The lookups stop at the first port that passes. The two starters use the port
 * file as the meeting point: they clear an entry that failed the check, trigger a daemon, then
 * poll until the file names a port that passes or the time limit runs out.
 */
#include "daemon/daemon_discovery.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "codec/codec.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/config_service.hpp"
#include "utils/http_client.hpp"
#include "utils/port_file.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_paths.hpp"

namespace qm::daemon_discovery {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kIntrospectionPortFile = "native_introspection.port";
constexpr auto kSpawnPoll = 200ms;
constexpr auto kAppDaemonPoll = 300ms;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("daemon_discovery");
  return l;
}

std::string local_url(std::uint16_t port, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}{}", port, path);
}

/// GET /status of a port with the probe's limits; none on any failure.
std::optional<DaemonStatus> fetch_status(std::uint16_t port) {
  http_client::Request request;
  request.url = local_url(port, "/status");
  request.options.connect_timeout = kProbeLimit;
  request.options.total_timeout = kProbeLimit;
  // With no redirects allowed, the status can only come from the port that was asked, not from
  // wherever its reply points.
  request.options.max_redirects = 0;
  auto answer = http_client::send(std::move(request));
  if (!answer) {
    logger()->debug("No daemon status on port {}: {}", port, answer.error().display());
    return std::nullopt;
  }
  if (answer->status < 200 || answer->status > 299) return std::nullopt;
  // Another program may hold the port, so a 2xx answer alone proves nothing; the body must also
  // decode as a daemon status.
  auto status = codec::from_json<DaemonStatus>(answer->body);
  if (!status) {
    logger()->debug("Port {} answered something that is not a daemon status: {}", port,
                    status.error().display());
    return std::nullopt;
  }
  return std::move(*status);
}

/// The status when it names this process's vault; a foreign vault is logged
/// with `detail` between the vaults and the verdict.
std::optional<DaemonStatus> status_for_own_vault(std::uint16_t port,
                                                 const std::optional<std::string>& own_vault,
                                                 std::string_view detail) {
  // The caller passes its own vault in, so a search over several ports looks it up once and judges
  // them all against the same value.
  auto status = fetch_status(port);
  if (!status) return std::nullopt;
  if (vault_matches(status->vault_path, own_vault)) return status;
  logger()->warn("Daemon on port {} serves {}, not this process's vault {}{} — not using it", port,
                 debug_text::optional_quoted(status->vault_path),
                 debug_text::optional_quoted(own_vault), detail);
  return std::nullopt;
}

// The result is a view into the caller's text, which must outlive it. A text of slashes alone
// shrinks to an empty view.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  return text;
}

std::uint16_t introspection_port() {
  // The port file is read again on each call, so an application that has since moved to another
  // port is still found.
  return port_file::read_port(vault_paths::vault_cache_dir() / kIntrospectionPortFile)
      .value_or(kDefaultIntrospectionPort);
}

/// Asks a running desktop application to restart its daemon; whether it
/// accepted.
bool ask_app_to_restart_daemon() {
  http_client::Request request;
  request.method = "POST";
  request.url = local_url(introspection_port(), "/action");
  request.body = R"({"action":"restart-daemon"})";
  request.content_type = "application/json";
  request.options.connect_timeout = kProbeLimit;
  request.options.total_timeout = kProbeLimit;
  request.options.max_redirects = 0;
  auto answer = http_client::send(std::move(request));
  // True means only that the request was accepted. The new daemon may not be up yet, which is why
  // start_app_daemon goes on to poll.
  return answer && answer->status >= 200 && answer->status <= 299;
}

/// Launches the bundle hidden. Application bundles exist only on the
/// desktop platforms that ship one; here the launch always fails.
Status launch_app_bundle(const fs::path& bundle) {
  logger()->info("Launching {} (hidden) for PhotoKit-capable daemon", bundle.string());
  return fail(Error("Failed to launch app via `open`",
                    std::make_error_code(std::errc::function_not_supported)));
}

}  // namespace

std::optional<std::uint16_t> read_daemon_port() {
  return port_file::read_port(port_file::path());
}

bool vault_matches(const std::optional<std::string>& daemon_vault,
                   const std::optional<std::string>& own_vault) {
  // This test must come first: with no own vault there is nothing to compare, so even a daemon
  // that names no vault is refused.
  if (!own_vault) return false;
  if (!daemon_vault) return true;
  // The comparison is textual: "/data/vault/" matches "/data/vault", but "/data//vault" does not,
  // and symbolic links are not resolved.
  return without_trailing_slashes(*daemon_vault) == without_trailing_slashes(*own_vault);
}

std::optional<DaemonStatus> probe_daemon(std::uint16_t port) {
  return status_for_own_vault(port, config_service::quillmere_path(),
                              " (another macOS account's app, or another vault)");
}

std::optional<std::pair<std::uint16_t, DaemonStatus>> find_running_daemon() {
  // Only the port file is consulted here. A daemon on the default port that the file does not name
  // is found by find_daemon_port_blocking instead.
  auto port = read_daemon_port();
  if (!port) return std::nullopt;
  auto status = probe_daemon(*port);
  if (!status) return std::nullopt;
  return std::pair{*port, std::move(*status)};
}

std::optional<std::uint16_t> find_daemon_port_blocking() {
  auto own_vault = config_service::quillmere_path();
  std::vector<std::uint16_t> candidates;
  if (auto port = read_daemon_port()) candidates.push_back(*port);
  // The default port is added unless the file already names it, so no port is probed twice: a file
  // naming 50123 gives 50123 then 21436, a file naming 21436 gives one probe.
  if (candidates.empty() || candidates.front() != kDefaultDaemonPort)
    candidates.push_back(kDefaultDaemonPort);
  for (auto port : candidates)
    if (status_for_own_vault(port, own_vault, "")) return port;
  return std::nullopt;
}

Result<fs::path> daemon_executable() {
  auto exe =
      QM_TRY_CTX(bundled_programs::current_executable(), "Failed to get current executable path");
  // The error_code overload reports a path that cannot be examined through ec instead of throwing;
  // the file status itself is not needed.
  std::error_code ec;
  (void)fs::status(exe, ec);
  if (ec) return fail("Could not find daemon binary");
  return exe;
}

Result<std::uint16_t> spawn_daemon(std::optional<std::uint64_t> idle_shutdown_secs,
                                   std::chrono::milliseconds start_limit) {
  // Cleaning up before the spawn means the entry judged here is the old one, not the one the new
  // daemon will write. A port that passes the probe keeps its entry.
  if (auto stale = read_daemon_port(); stale && !probe_daemon(*stale)) {
    logger()->info("Removing port file naming port {} (not responding, or not this vault's daemon)",
                   *stale);
    port_file::remove_if_ours(*stale);
  }
  auto exe = QM_TRY(daemon_executable());
  logger()->info("Spawning daemon: {} daemon --port 0 (idle_shutdown={})", exe.string(),
                 idle_shutdown_secs ? fmt::format("Some({})", *idle_shutdown_secs) : "None");
  // Port 0 lets the system pick a free port, so the number is unknown here and has to be learned
  // from the port file.
  std::vector<std::string> args{"daemon", "--port", "0"};
  if (idle_shutdown_secs) {
    args.push_back("--idle-shutdown");
    args.push_back(std::to_string(*idle_shutdown_secs));
  }
  process::SpawnOptions options;
  // The daemon outlives the command, so it must not inherit the command's streams; a reader of a
  // piped command would otherwise wait for the daemon to close them.
  options.stdin_mode = process::Stdio::Null;
  options.stdout_mode = process::Stdio::Null;
  options.stderr_mode = process::Stdio::Null;
  auto child =
      QM_TRY_CTX(process::spawn(exe.string(), args, options), "Failed to spawn daemon process");
  // The daemon outlives this command; it stops by itself once idle.
  child.release();

  auto started = std::chrono::steady_clock::now();
  while (true) {
    // The limit is tested between rounds, not during a probe. With the default 30 s, a probe begun
    // at 29.9 s may take its own five seconds first, so failure can come near 35 s. The message
    // truncates to whole seconds: a 1500 ms limit reads as 1.
    if (std::chrono::steady_clock::now() - started > start_limit)
      return fail("Daemon failed to start within {} seconds",
                  std::chrono::duration_cast<std::chrono::seconds>(start_limit).count());
    // Both conditions are needed: the file may name a port that does not answer yet, or one that
    // serves another vault.
    if (auto port = read_daemon_port(); port && probe_daemon(*port)) {
      logger()->info("Daemon is ready on port {}", *port);
      return *port;
    }
    std::this_thread::sleep_for(kSpawnPoll);
  }
}

std::optional<fs::path> find_app_bundle() {
  const std::string bundle = fmt::format("{}.app", app_config::kProductName);
  std::vector<fs::path> candidates{fs::path("/Applications") / bundle};
  // Without a known home directory only the system-wide location is tried.
  if (auto home = user_dirs::home_dir())
    candidates.push_back(fs::path(*home) / "Applications" / bundle);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (!ec) return candidate;
  }
  return std::nullopt;
}

bool app_daemon_available() {
  // Being set is enough: an empty QM_CONFIG_DIR also rules the application out. start_app_daemon
  // does not repeat this test.
  if (std::getenv("QM_CONFIG_DIR") != nullptr) return false;
  return find_app_bundle().has_value();
}

Result<std::uint16_t> start_app_daemon() {
  // A daemon that already passes is returned as it is, whoever started it, and the application is
  // not disturbed.
  if (auto running = find_running_daemon()) return running->first;
  // Whatever port the file still names has just failed the lookup above, so its entry is cleared
  // before a new daemon is awaited.
  if (auto named = read_daemon_port()) port_file::remove_if_ours(*named);
  // A running application is asked first; the bundle is searched for and launched only when none
  // accepts.
  if (ask_app_to_restart_daemon()) {
    logger()->info("Asked running app to restart its daemon via IntrospectionServer");
  } else {
    auto bundle = find_app_bundle();
    if (!bundle)
      return fail(
          "No installed app bundle found in /Applications or ~/Applications, and no running app to restart — install the app (and grant it Photos access once) so PhotoKit exports can run.");
    QM_TRY(launch_app_bundle(*bundle));
  }
  auto started = std::chrono::steady_clock::now();
  while (true) {
    if (std::chrono::steady_clock::now() - started > kAppDaemonLimit)
      return fail("App launched but no daemon came up within {}s", kAppDaemonLimit.count());
    // The application's daemon counts as up only once the port file names it and it serves this
    // vault; one that opens another vault runs into the time limit.
    if (auto running = find_running_daemon()) {
      logger()->info("PhotoKit-capable daemon ready on port {}", running->first);
      return running->first;
    }
    std::this_thread::sleep_for(kAppDaemonPoll);
  }
}

}  // namespace qm::daemon_discovery
