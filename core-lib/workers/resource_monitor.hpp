#pragma once
// The resource monitor: once a minute it measures the memory and processor
// time of the daemon and of the programs that run from the daemon's own
// folder (the speech sidecar, the model servers, the MCP server), plus the
// machine's swap in use, appends them as CSV rows to "resources.log" in the
// log folder, warns when a process grows very large and hands freed memory
// back to the system when the daemon's own footprint passes its threshold.
// The history route reads the file's tail back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/system_records.hpp"

namespace qm::resource_monitor {

inline constexpr std::chrono::seconds kInterval{60};
inline constexpr std::uint64_t kDaemonWarnMb = 8000;
inline constexpr std::uint64_t kOtherWarnMb = 15000;
inline constexpr std::uint64_t kPurgeMb = 2500;
inline constexpr std::chrono::seconds kLeastPurgeGap{300};
inline constexpr std::uintmax_t kRotateBytes = 8388608;

struct ProcessSample {
  std::string name;
  std::uint64_t rss_mb = 0;
  std::uint64_t footprint_mb = 0;
  double cpu_pct = 0;
  std::uint64_t cpu_secs = 0;
  std::uint32_t pid = 0;
};

/// Memory and processor time of one process.
struct ProcessStats {
  std::uint64_t working_set_bytes = 0;
  /// Resident memory that no other process shares.
  std::uint64_t private_bytes = 0;
  /// User plus system time in 100-nanosecond units.
  std::uint64_t cpu_time_100ns = 0;
};

/// The process's statistics from /proc; none when it is gone or unreadable.
std::optional<ProcessStats> process_stats(pid_t pid);

/// One listed process: what the sampler looks at before it asks for statistics.
struct ListedProcess {
  std::uint32_t pid = 0;
  std::string exe;               // empty when unknown
  std::vector<std::string> cmd;  // the command line, program first
};

/// Whether a process belongs to the round: the daemon itself, or a program
/// whose executable lies in `daemon_dir_lower` (the daemon's folder in lower
/// case) or below it.
bool is_sampled(const ListedProcess& process, std::uint32_t own_pid,
                std::string_view daemon_dir_lower);

/// The name a process has in the log; none when it has no file name.
std::optional<std::string> process_name(const ListedProcess& process, std::uint32_t own_pid);

/// One sampling round (blocking). The first round of a process reports
/// cpu_pct 0 for every process.
std::vector<ProcessSample> sample_processes();

/// Swap in use in megabytes, from /proc/meminfo; none when unknown.
std::optional<std::uint64_t> swap_used();
/// The swap figure of a /proc/meminfo text.
std::optional<std::uint64_t> swap_used_from(std::string_view meminfo);

/// Writes one round: rotates a file above 8 MiB to "resources.log.old",
/// writes the header into a new or empty file, then the rows.
Status append_rows(const std::filesystem::path& log_path, std::string_view ts,
                   const std::vector<ProcessSample>& samples, std::optional<std::uint64_t> swap);

/// "resources.log" in the log folder.
std::filesystem::path log_path();

/// The history of the last `samples` rounds from the log's tail; never fails.
system_records::ResourceHistory read_history(std::uint64_t samples);
/// The same from a given log file.
system_records::ResourceHistory read_history_from(const std::filesystem::path& log,
                                                  std::uint64_t samples);

/// The footprint purge's clock: whether a round with this footprint hands
/// memory back now.
struct PurgeClock {
  std::optional<std::chrono::steady_clock::time_point> last;
  bool due(std::uint64_t footprint_mb, std::chrono::steady_clock::time_point now) const;
};

/// The text of the footprint warning for a sample, when it is above its threshold.
std::optional<std::string> footprint_warning(const ProcessSample& sample);

/// The task: a round at once, then one every minute until `stop`.
void run(std::stop_token stop);

}  // namespace qm::resource_monitor
