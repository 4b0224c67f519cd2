#include "integrations/ollama_sidecar.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/atomic_write.hpp"
#include "utils/paths.hpp"

namespace qm::ollama_sidecar {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
constexpr auto kQuickConnect = 300ms;
constexpr auto kStartPause = 250ms;
constexpr int kStartChecks = 20;
constexpr std::string_view kProgramName = "ollama";
constexpr std::array kTargets = {"aarch64-apple-darwin", "x86_64-apple-darwin"};

std::shared_ptr<spdlog::logger> logger() {
  return log::get("ollama::sidecar");
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::vector<std::uint16_t> candidates() {
  std::vector<std::uint16_t> ports{kDefaultPort};
  for (std::uint16_t p = kFirstFallbackPort; p <= kLastFallbackPort; ++p)
    ports.push_back(p);
  return ports;
}

fs::path port_file() {
  return paths::app_cache_dir() / "ollama.port";
}

bool usable_port(std::uint16_t port) {
  return port == 11434 || port == kDefaultPort ||
         (port >= kFirstFallbackPort && port <= kLastFallbackPort);
}

}  // namespace

OllamaSidecar::~OllamaSidecar() {
  std::lock_guard lock(mutex);
  if (!child) return;
  logger()->info("Stopping Ollama sidecar");
  if (auto killed = child->kill(); !killed)
    logger()->error("Error stopping Ollama on drop: {}", killed.error().display());
  child.reset();
}

bool OllamaSidecar::is_running() {
  {
    std::lock_guard lock(mutex);
    if (child) {
      auto status = child->try_wait();
      if (!status || !*status) return true;
      child.reset();
    }
  }
  // A server that this daemon did not start cannot be told apart from a
  // stranger on this platform, so only a held child counts.
  return false;
}

std::optional<fs::path> find_bundled_binary() {
  auto exe = paths::current_executable();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return find_bundled_binary_from(exe->parent_path());
}

std::optional<fs::path> find_bundled_binary_from(const fs::path& exe_dir) {
  if (auto p = exe_dir / kProgramName / kProgramName; present(p)) return p;
  if (auto p = exe_dir.parent_path() / "Resources" / kProgramName / kProgramName; present(p))
    return p;
  fs::path level = exe_dir;
  for (int i = 0; i < 6; ++i) {
    for (const char* target : kTargets)
      if (auto p =
              level / "macos-app" / "binaries" / fmt::format("ollama-{}", target) / kProgramName;
          present(p))
        return p;
    for (const char* target : kTargets)
      if (auto p = level / "binaries" / fmt::format("ollama-{}", target) / kProgramName; present(p))
        return p;
    if (!level.has_parent_path() || level.parent_path() == level) break;
    level = level.parent_path();
  }
  return std::nullopt;
}

bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = ::poll(&p, 1, static_cast<int>(kQuickConnect.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

std::optional<std::uint16_t> port_file_value() {
  std::ifstream in(port_file());
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  auto start = text.find_first_not_of(" \t\r\n+");
  if (start == std::string::npos) return std::nullopt;
  unsigned long value = 0;
  try {
    std::size_t used = 0;
    value = std::stoul(text.substr(start), &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (value > 65535 || !usable_port(static_cast<std::uint16_t>(value))) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> start(OllamaSidecar& sidecar, const fs::path& program) {
  std::lock_guard lock(sidecar.mutex);
  if (sidecar.child) {
    logger()->warn("Ollama sidecar already running");
    return std::nullopt;
  }
  logger()->info("Starting Ollama sidecar from: {}", program.string());
  std::optional<std::string> last_failure;
  for (auto port : candidates()) {
    if (port_accepts(port)) {
      logger()->info("ollama: :{} already in use, trying next", port);
      continue;
    }
    process::SpawnOptions options;
    options.env.set = {{"OLLAMA_HOST", fmt::format("127.0.0.1:{}", port)},
                       {"OLLAMA_KEEP_ALIVE", "5m"},
                       {"OLLAMA_NUM_PARALLEL", "2"},
                       {"OLLAMA_MAX_LOADED_MODELS", "2"}};
    options.stdout_mode = process::Stdio::Null;
    options.stderr_mode = process::Stdio::Null;
    auto child = process::spawn(program.string(), {"serve"}, options);
    if (!child) return fmt::format("Failed to start Ollama: {}", child.error().display());
    // A server that ended has lost the port to someone else, even when the
    // port answers: it is not ours to publish.
    auto ended = [&] {
      auto status = child->try_wait();
      return status && status->has_value();
    };
    bool gone = false;
    for (int i = 0; i < kStartChecks && !gone; ++i) {
      std::this_thread::sleep_for(kStartPause);
      if (!port_accepts(port) || (gone = ended())) continue;
      std::error_code ec;
      fs::create_directories(port_file().parent_path(), ec);
      if (auto written = atomic_write::write_file_atomic(port_file(), std::to_string(port));
          !written)
        logger()->warn("could not publish {}: {}", port_file().string(), written.error().display());
      logger()->info("Ollama sidecar started on port {} (pid={})", port, child->pid());
      sidecar.child = std::move(*child);
      return std::nullopt;
    }
    last_failure = gone ? fmt::format("spawned on :{} (pid {}) but it ended before answering", port,
                                      child->pid())
                        : fmt::format("spawned on :{} (pid {}) but nothing answered within 5s",
                                      port, child->pid());
    logger()->warn("ollama: {}", *last_failure);
    (void)child->kill();
  }
  return fmt::format("Ollama sidecar could not bind :{} or any of {}..{} — {}", kDefaultPort,
                     kFirstFallbackPort, kLastFallbackPort + 1,
                     last_failure.value_or(
                         "every candidate was already in use (another macOS account's sidecar?)"));
}

}  // namespace qm::ollama_sidecar
