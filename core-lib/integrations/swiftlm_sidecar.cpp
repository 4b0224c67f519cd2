/*
 * Finds a bundled server program, starts it as a child process, follows its output on a thread and
 * stops it again. start and stop hold the holder's mutex from beginning to end, so they cannot
 * overlap. The child and its reader thread belong together: start sets up both, and stop ends the
 * child before it joins the thread. The reader works on its own copies of the log path and model
 * name and must not take that mutex, or stop would wait for it forever.
 */
#include "integrations/swiftlm_sidecar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/swiftlm_progress.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/file_text.hpp"
#include "utils/port_file.hpp"
#include "utils/user_dirs.hpp"

namespace qm::swiftlm_sidecar {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProgramName = "SwiftLM";
// Tried in this order in every folder searched, so the aarch64 program wins where both exist.
constexpr std::array kTargets = {"aarch64-apple-darwin", "x86_64-apple-darwin"};
constexpr std::uint64_t kLeastLimitMb = 10000;
constexpr std::uint64_t kMostLimitMb = 24000;
constexpr std::uint32_t kContextSize = 8192;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("swiftlm_sidecar");
  return l;
}

// The error_code form makes an unreadable path count as absent instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool runs_here() {
#if defined(__APPLE__) && defined(__aarch64__)
  return true;
#else
  const char* test = std::getenv("QM_TEST_SWIFTLM");
  return test != nullptr && std::string_view(test) == "1";
#endif
}

// An unset variable, text that does not parse and the port 0 all give the default.
std::uint16_t port() {
  const char* text = std::getenv(kPortSetting);
  if (text == nullptr) return kDefaultPort;
  auto port = port_file::parse_port_text(text);
  return port && *port != 0 ? *port : kDefaultPort;
}

// A destructor has no way to return the failure, so it goes to the log.
SwiftLmSidecar::~SwiftLmSidecar() {
  if (auto stopped = stop(*this); !stopped)
    logger()->error("Error stopping SwiftLM on drop: {}", stopped.error().display());
}

std::optional<fs::path> find_bundled_binary() {
  if (!runs_here()) return std::nullopt;
  auto dir = bundled_programs::executable_dir();
  if (!dir) return std::nullopt;
  return find_bundled_binary_from(*dir);
}

// Looks first in the Resources folder next to exe_dir, then in exe_dir itself, then in the
// binaries folders of exe_dir and up to five folders above it. The first hit wins, so a nearer
// program hides one further up.
std::optional<fs::path> find_bundled_binary_from(const fs::path& exe_dir) {
  if (auto p = exe_dir / ".." / "Resources" / kProgramName / kProgramName; present(p)) return p;
  if (auto p = exe_dir / kProgramName; present(p)) return p;
  fs::path level = exe_dir;
  for (int i = 0; i < 6; ++i) {
    auto tree = [&](const fs::path& binaries) -> std::optional<fs::path> {
      for (const char* target : kTargets) {
        auto entry = binaries / fmt::format("SwiftLM-{}", target);
        // An entry may be a folder with the program inside or the program file itself. The second
        // test asks for a regular file so that a folder lacking the program is not returned.
        if (present(entry / kProgramName)) return entry / kProgramName;
        if (regular_file(entry)) return entry;
      }
      return std::nullopt;
    };
    if (auto hit = tree(level / "macos-app" / "binaries")) return hit;
    if (auto hit = tree(level / "binaries")) return hit;
    // The parent of the root is the root itself, so the climb ends here rather than searching it
    // again.
    if (!level.has_parent_path() || level.parent_path() == level) break;
    level = level.parent_path();
  }
  return std::nullopt;
}

std::uint64_t memory_limit_mb(std::optional<std::uint64_t> total_bytes) {
  if (!total_bytes) return kLeastLimitMb;
  // Dividing down to megabytes first keeps the multiplication from overflowing. 32 GiB gives 32768
  // * 45 / 100 = 14745; 16 GiB gives 7372, raised to 10000; 64 GiB gives 29491, lowered to 24000.
  std::uint64_t raw = *total_bytes / 1048576 * 45 / 100;
  return std::min(std::max(raw, kLeastLimitMb), kMostLimitMb);
}

// Gives nothing when the file cannot be read or the figure is not a plain number; memory_limit_mb
// then answers with its lower bound. A line "MemTotal:  2048 kB" gives 2097152.
std::optional<std::uint64_t> physical_memory_bytes() {
  auto text = file_text::read_all("/proc/meminfo");
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "MemTotal:";
  auto at = text->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest(text->data() + at + kKey.size());
  rest = rest.substr(0, rest.find('\n'));
  rest = unicode::trim_white_space(rest);
  rest = rest.substr(0, rest.find(' '));  // the figure is in kB
  std::uint64_t kb = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  return kb * 1024;
}

// The host is fixed to the loopback address, so the server is reachable from this machine only.
std::vector<std::string> command_line(std::uint16_t port, std::string_view model, bool vision,
                                      std::uint64_t mem_limit_mb) {
  std::vector<std::string> args{"--model",   std::string(model), "--host",
                                "127.0.0.1", "--port",           std::to_string(port)};
  if (vision) args.emplace_back("--vision");
  args.insert(args.end(), {"--ctx-size", std::to_string(kContextSize), "--mem-limit",
                           std::to_string(mem_limit_mb)});
  return args;
}

fs::path log_path() {
  const char* home = std::getenv("HOME");
  // Without a usable HOME the base is empty and the path becomes relative to the working
  // directory.
  std::string base = home != nullptr && unicode::is_valid_utf8(home) ? home : "";
  return fs::path(base) / "Library" / "Logs" / user_dirs::bundle_id() / "swiftlm-sidecar.log";
}

Status start(SwiftLmSidecar& holder, const fs::path& program, std::uint16_t port,
             std::string_view model, bool vision) {
  std::lock_guard lock(holder.mutex);
  if (holder.child) {
    logger()->warn("SwiftLM sidecar already running");
    return {};
  }
  logger()->info("Starting SwiftLM sidecar from: {} (port {}, model {}, vision {})",
                 program.string(), port, model, vision);
  const auto log = log_path();
  std::error_code ec;
  // The error is not looked at here because a folder that could not be made shows up as a failed
  // fopen just below.
  fs::create_directories(log.parent_path(), ec);
  // Opened and closed at once to create the file and to report an unusable log before a process is
  // started.
  if (std::FILE* file = std::fopen(log.c_str(), "ae")) {
    std::fclose(file);
  } else {
    return fail("Failed to open SwiftLM log {}: {}", log.string(), std::strerror(errno));
  }
  auto args = command_line(port, model, vision, memory_limit_mb(physical_memory_bytes()));
  process::SpawnOptions options;
  options.stdin_mode = process::Stdio::Inherit;
  // Standard output goes through a pipe because the reader looks for progress in it; standard
  // error is appended to the log directly.
  options.stdout_mode = process::Stdio::Pipe;
  options.stderr_mode = process::Stdio::AppendFile;
  options.log_file = log;
  auto child = process::spawn(program.string(), args, options);
  if (!child) return fail("Failed to start SwiftLM: {}", child.error().display());
  // The reader owns the read end of the output from here on.
  int out = ::dup(child->stdout_fd());
  if (out >= 0) {
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    // The path and the model name are copied into the thread, which runs on after start has
    // returned and the caller's view may be gone.
    holder.reader = std::jthread([out, log, name = std::string(model)](std::stop_token stop) {
      read_server_output(out, log, name, stop);
    });
  }
  logger()->info("SwiftLM sidecar started on port {} (pid={}, log={})", port, child->pid(),
                 log.string());
  holder.child = std::move(*child);
  return {};
}

// The child is taken out of the holder first, so a failed kill still leaves it empty and ready for
// another start.
Status stop(SwiftLmSidecar& holder) {
  std::lock_guard lock(holder.mutex);
  std::optional<process::Child> child;
  child.swap(holder.child);
  if (!child) return {};
  logger()->info("Stopping SwiftLM sidecar");
  // Killing comes before the join, since the end of the process closes the pipe and lets the
  // reader run out of input.
  auto killed = child->kill();
  holder.reader = {};  // its output has ended with it; stopped and joined either way
  if (!killed) return fail("Failed to kill SwiftLM: {}", killed.error().display());
  logger()->info("SwiftLM sidecar stopped");
  return {};
}

std::optional<std::uint32_t> pid(SwiftLmSidecar& holder) {
  std::lock_guard lock(holder.mutex);
  if (!holder.child) return {};
  return static_cast<std::uint32_t>(holder.child->pid());
}

void read_server_output(int fd, const fs::path& log, const std::string& model,
                        const std::stop_token& stop) {
  // If the log cannot be opened, reading goes on without it: progress is still reported and the
  // pipe is still emptied, so the server does not block on a full one.
  std::FILE* file = std::fopen(log.c_str(), "ae");
  model_download_progress::ModelDownloadProgress reporter{model, "vlm-swiftlm", 0, 0};
  swiftlm_progress::read_lines(fd, file, reporter, stop);
  if (file != nullptr) std::fclose(file);
}

}  // namespace qm::swiftlm_sidecar
