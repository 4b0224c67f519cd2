#pragma once
// What /proc says about processes: the snapshot the one-copy rule walks and
// the facts checked before any process is stopped (its program and its start
// time, so that a process id that another program has taken since is never
// signalled).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::proc_table {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = 0;
  /// The file name of the program it runs (of /proc/<pid>/exe, else its comm).
  std::string exe_name;
  /// Clock ticks since boot at which it started.
  std::uint64_t start_ticks = 0;
};

/// Every process /proc lists now, in ascending pid order; empty when /proc
/// cannot be read.
std::vector<ProcessEntry> snapshot();

/// One process's entry; none when it has gone (or cannot be read).
std::optional<ProcessEntry> read_entry(pid_t pid);

/// The full path of the program a process runs; none when it cannot be read.
std::optional<std::filesystem::path> exe_path(pid_t pid);

/// A start time in ticks as whole seconds since 1970; none when the boot time
/// is unknown.
std::optional<std::int64_t> start_unix_seconds(std::uint64_t start_ticks);

/// Whether the process is gone within `limit`, looked at every 100 ms.
bool wait_for_exit(pid_t pid, std::uint64_t start_ticks, std::chrono::milliseconds limit);

/// Sends `signal` to the process only while it is still the one that started
/// at `start_ticks` (checked over a pidfd, so the id cannot be reused in
/// between). False when it is gone, is another process, or refused.
bool signal_if_same(pid_t pid, std::uint64_t start_ticks, int signal);

}  // namespace qm::proc_table
