/*
 * Makes sure a daemon is running for a vault, by adopting one that already answers or by starting
 * a new one and waiting for it. A running daemon is asked for its pid and its build; a different
 * build is stopped and replaced. A new daemon is handed to the HeldDaemon before the wait begins,
 * so that a quit or restart can stop it meanwhile. Every successful path ends by gathering the
 * vault's state afresh.
 */
#include "daemon_link/daemon_start.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon_link/daemon_link.hpp"
#include "app/proc_table.hpp"
#include "daemon_link/vault_state.hpp"

#ifndef QM_GIT_COMMIT
// same_build takes "unknown" as matching any daemon, so an application built without a commit does
// not replace a running one.
#define QM_GIT_COMMIT "unknown"
#endif

namespace qm::daemon_start {
namespace fs = std::filesystem;
namespace {

void log(std::string_view message) { app_log::log_line("daemon", message); }

bool is_regular(const fs::path& p) {
  // With the error code this does not throw: a missing or unreadable path is simply not a regular
  // file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<nlohmann::json> parse_object(std::string_view body) {
  auto v = codec::parse_json_value(body);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

}  // namespace

std::string_view app_commit() { return QM_GIT_COMMIT; }

std::string missing_program_message(std::string_view name, std::span<const fs::path> folders) {
  std::string list;
  for (const auto& folder : folders) {
    // Trailing separators are cut so that the line below puts exactly one slash before the name.
    // The root folder becomes empty and still gives "/name".
    std::string text = unicode::path_to_utf8_lossy(folder);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (!list.empty()) list += ", ";
    list += fmt::format("{}/{}", text, name);
  }
  return fmt::format("{} is missing. This installation is damaged — reinstalling fixes it. Looked in: {}",
                     name, list);
}

Result<fs::path> find_daemon_program() {
  // A path set here is binding: if it is not a file, the search fails instead of falling back to
  // the folder beside the application.
  if (const char* env = std::getenv("TALLYHAND_DAEMON")) {
    if (is_regular(env)) return fs::path(env);
    return fail(fmt::format("TALLYHAND_DAEMON is not a file: {}", env));
  }
  std::error_code ec;
  // The link leads to the running executable itself, so the search does not depend on the current
  // directory.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  if (!self.has_parent_path()) return fail(std::string("no parent directory"));
  const fs::path folder = self.parent_path();
  for (auto name : kDaemonNames)
    if (is_regular(folder / name)) return folder / name;
  const fs::path folders[] = {folder};
  return fail(missing_program_message(kDaemonNames[0], folders));
}

bool same_build(std::string_view app, std::optional<std::string_view> daemon) {
  // A daemon that reports no commit counts as the same build, so missing information never leads
  // to a replacement.
  if (!daemon) return true;
  const auto a = ascii::trim(app);
  const auto d = ascii::trim(*daemon);
  if (a.empty() || d.empty() || a == "unknown" || d == "unknown") return true;
  // Compares only the length both have, so a short commit matches its long form: "a1b2c3d" and
  // "A1B2C3D4E5" are compared over 7 characters and are equal.
  const auto n = std::min(a.size(), d.size());
  return ascii::equals_ignoring_case(a.substr(0, n), d.substr(0, n));
}

std::optional<std::uint32_t> status_pid(std::string_view status_body) {
  auto v = parse_object(status_body);
  if (!v) return std::nullopt;
  auto it = v->find("pid");
  if (it == v->end()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // is_number_integer also holds for unsigned numbers, so a pid too large for the test above
  // arrives here and is turned down by the same bound. Negative numbers fail too.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 0xFFFFFFFFll)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> health_commit(std::string_view health_body) {
  auto v = parse_object(health_body);
  if (!v) return std::nullopt;
  auto it = v->find("git_commit");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<nlohmann::ordered_json> start_or_adopt_daemon(supervised_daemon::HeldDaemon& held,
                                                                         const fs::path& vault,
                                                                         WaitLimits limits) {
  // A port file alone proves nothing, since it can outlive its daemon. Only an answer to /status
  // leads to adoption; otherwise a new daemon is started.
  if (auto port = app_folders::daemon_port(vault)) {
    if (auto status = daemon_link::http_get_local(*port, "/status")) {
      const auto pid = status_pid(*status);
      std::optional<std::string> commit;
      // If /health fails, commit stays empty, which same_build reads as a match, and the daemon is
      // adopted.
      if (auto health = daemon_link::http_get_local(*port, "/health")) commit = health_commit(*health);
      if (!pid) {
        log("adopted the daemon already answering; /status gave no pid, so it is not held");
        return vault_state::gather(vault);
      }
      // The system reuses pids, so the start time is kept beside the pid to tell this process from
      // a later one with the same number. It is 0 when the process entry cannot be read.
      const auto entry = proc_table::read_entry(static_cast<pid_t>(*pid));
      const supervised_daemon::ProcessIdentity identity{static_cast<pid_t>(*pid),
                                                  entry ? entry->start_ticks : 0};
      // With a daemon program chosen through the environment, the one already answering is adopted
      // whatever its build.
      const bool chosen_program = std::getenv("TALLYHAND_DAEMON") != nullptr;
      if (chosen_program || same_build(app_commit(), commit)) {
        held.adopt(identity);
        log(fmt::format("adopted the daemon already answering (pid {})", *pid));
        return vault_state::gather(vault);
      }
      // commit has a value here: same_build returns true without one, and that case has already
      // returned above.
      log(fmt::format("the daemon already answering (pid {}) is build {}, not this app's {}; replacing it",
                      *pid, ascii::trim(*commit), app_commit()));
      supervised_daemon::stop_adopted_pid(identity);
    }
  }

  auto program = find_daemon_program();
  if (!program) return fail(program.error());

  const fs::path logs = app_folders::logs_dir();
  std::error_code ec;
  // The error is not looked at, because a folder that could not be made shows up as a failure to
  // open the log below.
  fs::create_directories(logs, ec);
  const fs::path log_file = logs / "daemon.log";
  app_log::roll_if_large(log_file);
  // Opened and closed again only to find out before the start whether the log can be written. The
  // child is given the path, not this descriptor.
  auto fd = app_log::open_log_file(log_file);
  if (!fd) return fail(fmt::format("daemon.log: {}", fd.error().message()));
  ::close(*fd);

  process::SpawnOptions options;
  options.env.set["QM_CONFIG_DIR"] = unicode::path_to_utf8_lossy(app_folders::config_dir(vault));
  options.env.set["QM_APP_PID"] = std::to_string(::getpid());
  options.stdout_mode = process::Stdio::AppendFile;
  options.stderr_mode = process::Stdio::AppendFile;
  options.log_file = log_file;
  auto child = process::spawn(program->string(), {"daemon"}, options);
  if (!child)
    return fail(fmt::format("spawn {}: {}", program->string(), child.error().display()));
  // Read before the child is moved into held. The loop compares it with the held pid to notice
  // that this daemon is gone.
  const pid_t started = child->pid();
  log(fmt::format("started pid {}", started));
  held.store_child(std::move(*child));

  // The wait ends early when the application quits, and when the daemon it
  // started is gone (it ended, or a quit or restart stopped it): nothing
  // would answer then.
  std::mutex mu;
  // The _any variant is needed for the wait that takes a stop token. Nothing notifies it and its
  // condition is always false, so each wait is a pause that only a stop request cuts short.
  std::condition_variable_any wake;
  for (int i = 0; i < limits.attempts; ++i) {
    {
      std::unique_lock lock(mu);
      wake.wait_for(lock, limits.stop, limits.pause, [] { return false; });
    }
    if (limits.stop.stop_requested()) return fail(std::string("the application is quitting"));
    // Looked up again in every round, because the port file may appear or change while the daemon
    // starts.
    auto port = app_folders::daemon_port(vault);
    if (port && daemon_link::http_get_local(*port, "/status")) return vault_state::gather(vault);
    // Tested after the request, so a daemon that has just answered counts as started. A different
    // or missing pid means that waiting longer is pointless.
    if (held.owned_daemon_pid() != started)
      return fail(fmt::format("the daemon stopped before it answered — its log is in {}",
                              unicode::path_to_utf8_lossy(logs)));
  }
  return fail(fmt::format("the daemon did not answer within 30s — its log is in {}",
                                     unicode::path_to_utf8_lossy(logs)));
}

}  // namespace qm::daemon_start
