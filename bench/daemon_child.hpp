#pragma once
// What the benchmarks that run the real daemon program share: a private
// configuration over a vault folder, reading the daemon's standard error, and
// its resident memory.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm::bench {

inline constexpr std::string_view kListening = "listening on http://127.0.0.1:";
inline constexpr std::string_view kWatching = "Watching for changes";

/// Points this process's configuration, home and caches into `root` (the
/// daemon gets the same through `env`) and writes a configuration whose
/// vault is `root`/vault with one active identity "me".
/// A folder under $TMPDIR that lives as long as the object: kept in a static,
/// it goes when the bench ends.
struct ScratchFolder {
  std::filesystem::path path;
  explicit ScratchFolder(std::string_view name) : path(std::filesystem::temp_directory_path() / name) {}
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline process::Environment private_daemon_env(const std::filesystem::path& root) {
  process::Environment env;
  env.set = {{"HOME", (root / "home").string()},
             {"QM_CONFIG_DIR", (root / "config").string()},
             {"XDG_CACHE_HOME", (root / "cache").string()},
             {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
             {"XDG_DATA_HOME", (root / "data").string()},
             {"QM_LOG", "error"}};
  for (const auto& [k, v] : env.set)
    ::setenv(k.c_str(), v.c_str(), 1);
  auto config = app_config::default_app_config();
  config.quillmere_path = (root / "vault").string();
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  config_service::invalidate_cache();
  (void)config_service::write_config_file(config);
  return env;
}

/// Reads the child's standard error until it holds `needle`.
inline bool read_until(process::Child& child, std::string& err, std::string_view needle) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (err.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd{child.stderr_fd(), POLLIN, 0};
    if (::poll(&fd, 1, 1000) <= 0) continue;
    char buf[4096];
    auto n = ::read(fd.fd, buf, sizeof buf);
    if (n <= 0) return false;
    err.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

/// The daemon program to measure: QM_BENCH_DAEMON when set (another build,
/// for figures side by side), else the one built with the benchmarks.
inline std::string daemon_program() {
  const char* other = std::getenv("QM_BENCH_DAEMON");
  return other != nullptr && *other != '\0' ? other : QM_DAEMON_BIN;
}

inline double vm_rss_mib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

}  // namespace qm::bench
