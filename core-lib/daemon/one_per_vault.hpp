#pragma once
// One daemon per vault: every daemon of a vault runs in the vault's agent
// working folder, so an earlier daemon is a process of the same executable,
// started with the subcommand "daemon", whose current folder is ours.

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::one_per_vault {

/// What the process table tells about one process (missing details stay
/// empty: another user's process, or one that ended meanwhile).
struct ProcessInfo {
  pid_t pid = 0;
  std::optional<std::filesystem::path> exe;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::uint64_t running_secs = 0;
};

/// Every process of the process table (`proc_root`, /proc but in tests). An
/// executable link that reads "... (deleted)" (the binary was replaced by an
/// upgrade) gives the original path. A process that ends while it is read
/// keeps the details read so far; nothing here throws or fails.
std::vector<ProcessInfo> snapshot(const std::filesystem::path& proc_root = "/proc");

/// Whether `info` is an earlier daemon of the vault whose agent folder is `agent_cwd`.
bool is_candidate(const ProcessInfo& info, pid_t self, const std::filesystem::path& self_exe,
                  const std::filesystem::path& agent_cwd);

/// Stops the earlier daemons of this vault: SIGTERM, then SIGKILL for those
/// still there after `limit`. Answers how many it found. Never fails.
std::size_t stop_earlier_daemons(const std::filesystem::path& agent_cwd,
                                 std::chrono::milliseconds limit);

}  // namespace qm::one_per_vault
