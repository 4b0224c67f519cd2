#pragma once
// Finding quillmere_daemon beside the application and making sure a daemon
// of the right build answers for the vault: adopting one that answers,
// replacing one of another build, or starting a new one (output on
// daemon.log, tied to this process by QM_APP_PID) and waiting for it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "daemon_link/supervised_daemon.hpp"

namespace qm::daemon_start {

/// The program names looked for beside the application, in this order.
inline constexpr std::string_view kDaemonNames[] = {"quillmere_daemon", "quillmered"};

/// This build's commit, compiled in.
std::string_view app_commit();

/// The daemon program: $TALLYHAND_DAEMON when set (it must name a regular
/// file), else the first of kDaemonNames beside the running executable.
Result<std::filesystem::path> find_daemon_program();

/// "{name} is missing. This installation is damaged — reinstalling fixes it.
/// Looked in: {folder/name, ...}".
std::string missing_program_message(std::string_view name,
                                    std::span<const std::filesystem::path> folders);

/// Whether a daemon's commit is this build's: adopted when either is blank or
/// "unknown"; otherwise the first n bytes (n the shorter length) compared
/// ignoring ASCII case.
bool same_build(std::string_view app, std::optional<std::string_view> daemon);

/// The "pid" of a /status answer: a whole number 0 <= pid < 2^32.
std::optional<std::uint32_t> status_pid(std::string_view status_body);
/// The "git_commit" text of a /health answer.
std::optional<std::string> health_commit(std::string_view health_body);

struct WaitLimits {
  int attempts = 60;
  std::chrono::milliseconds pause{500};
  /// Ends the wait early (the application is quitting).
  std::stop_token stop;
};

/// Starts or adopts the vault's daemon and answers the vault's start state.
/// The caller holds the record's start lock. Failures are texts: the
/// program's, "daemon.log: {}", "spawn {}: {}", or "the daemon did not answer
/// within 30s — its log is in {logs folder}".
Result<nlohmann::ordered_json> start_or_adopt_daemon(
    supervised_daemon::HeldDaemon& held, const std::filesystem::path& vault, WaitLimits limits = {});

}  // namespace qm::daemon_start
