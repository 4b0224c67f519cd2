#pragma once
// The SwiftLM server process: the local chat-completions server that serves
// the vision model for photo captions on Apple Silicon. Finding the program
// shipped with the daemon, its command line (model, port, vision, context
// size, a memory limit from the machine's memory), its log and the thread
// that follows its output, and stopping it.
//
// SwiftLM runs on Apple hardware only: on other systems the program is
// looked for only when the test setting QM_TEST_SWIFTLM is "1", which lets
// the tests run the stand-in that the build places beside the daemon.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/process.hpp"

namespace qm::swiftlm_sidecar {

/// SwiftLM's port by default; the setting "QM_SWIFTLM_PORT" moves it (a test
/// run, or a second daemon on the machine).
inline constexpr std::uint16_t kDefaultPort = 5413;
inline constexpr const char* kPortSetting = "QM_SWIFTLM_PORT";
/// The setting's port when it names one (not 0), else 5413.
std::uint16_t port();

/// The holder of at most one running SwiftLM child and the thread that follows
/// its output. Destroying it stops the child and joins the thread.
class SwiftLmSidecar {
 public:
  SwiftLmSidecar() = default;
  SwiftLmSidecar(const SwiftLmSidecar&) = delete;
  SwiftLmSidecar& operator=(const SwiftLmSidecar&) = delete;
  ~SwiftLmSidecar();

  std::mutex mutex;
  std::optional<process::Child> child;
  std::jthread reader;
};

/// Whether this system may run SwiftLM: Apple Silicon, or the stand-in's
/// test setting QM_TEST_SWIFTLM=1.
bool runs_here();
/// The shipped program, when this system may run it (see the module comment).
std::optional<std::filesystem::path> find_bundled_binary();
/// The shipped program below or above `exe_dir`, in the order of the shipped layouts.
std::optional<std::filesystem::path> find_bundled_binary_from(const std::filesystem::path& exe_dir);

/// The memory limit in megabytes for a machine of `total_bytes` (none: unknown):
/// 45 % of the memory, at least 10000 and at most 24000.
std::uint64_t memory_limit_mb(std::optional<std::uint64_t> total_bytes);
/// The machine's physical memory, from /proc/meminfo.
std::optional<std::uint64_t> physical_memory_bytes();

/// The server's arguments (without the program).
std::vector<std::string> command_line(std::uint16_t port, std::string_view model, bool vision,
                                      std::uint64_t mem_limit_mb);

/// "swiftlm-sidecar.log" in $HOME/Library/Logs/<bundle id>.
std::filesystem::path log_path();

/// Starts the server; returns once it is spawned. A holder that already
/// holds a child only logs.
Status start(SwiftLmSidecar& holder, const std::filesystem::path& program, std::uint16_t port,
             std::string_view model, bool vision);

/// Stops the held child; the holder is empty afterwards whatever happens.
Status stop(SwiftLmSidecar& holder);

/// The held child's process id.
std::optional<std::uint32_t> pid(SwiftLmSidecar& holder);

/// The reader thread's body: copies the server's output into its log and
/// reports its download progress until the output ends or `stop` fires.
void read_server_output(int fd, const std::filesystem::path& log, const std::string& model,
                        const std::stop_token& stop);

}  // namespace qm::swiftlm_sidecar
