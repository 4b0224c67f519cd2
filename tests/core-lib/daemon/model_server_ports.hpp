#pragma once
// The local model servers of one test. Their ports are ones the system gives,
// set as the settings that move the servers ("QM_OLLAMA_PORTS",
// "QM_SWIFTLM_PORT") for the test's lifetime, so that the daemons and servers
// a test starts inherit them and two test runs on one machine never meet.
// Servers that a daemon under test left behind are stopped by pid.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "integrations/ollama_sidecar.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "support/free_port.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm::test {

class ModelServerPorts {
 public:
  ModelServerPorts()
      : ports_(free_loopback_ports(kOllamaPorts + 1)),
        ollama_setting_(ollama_sidecar::kPortsSetting,
                        fmt::format("{}", fmt::join(ports_.begin(), ports_.begin() + kOllamaPorts,
                                                    ","))),
        swiftlm_setting_(swiftlm_sidecar::kPortSetting, std::to_string(ports_.back())) {}

  /// The model server's ports: 0 the preferred one, then the others in turn.
  std::uint16_t ollama(std::size_t i = 0) const { return ports_.at(i); }
  std::uint16_t swiftlm() const { return ports_.back(); }

 private:
  static constexpr std::size_t kOllamaPorts = 3;
  std::vector<std::uint16_t> ports_;
  ScopedEnv ollama_setting_;
  ScopedEnv swiftlm_setting_;
};

/// The model server stand-in serving on the preferred port of `ports`
/// while it lives; `env` adds its knobs.
class StandinModelServer {
 public:
  StandinModelServer(const ModelServerPorts& ports, std::map<std::string, std::string> env = {}) {
    using namespace std::chrono_literals;
    process::SpawnOptions options;
    options.env.set = std::move(env);
    options.env.set["OLLAMA_HOST"] = fmt::format("127.0.0.1:{}", ports.ollama());
    options.stdout_mode = process::Stdio::Null;
    options.stderr_mode = process::Stdio::Null;
    auto child = process::spawn(QM_STANDIN_OLLAMA, {"serve"}, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().display());
    if (child) child_ = std::move(*child);
    for (int i = 0; i < 400 && !ollama_sidecar::port_accepts(ports.ollama()); ++i)
      std::this_thread::sleep_for(25ms);
  }
  ~StandinModelServer() {
    if (child_.pid() <= 0) return;
    ::kill(child_.pid(), SIGTERM);
    (void)child_.wait();
  }
  StandinModelServer(const StandinModelServer&) = delete;
  StandinModelServer& operator=(const StandinModelServer&) = delete;

 private:
  process::Child child_;
};

/// Stops the stand-in model servers still listening on the test's ports.
inline void stop_stray_model_servers() {
  using namespace std::chrono_literals;
  const auto ours = std::filesystem::path(QM_STANDIN_OLLAMA).parent_path();
  for (auto port : ollama_sidecar::our_ports()) {
    auto owner = ollama_sidecar::port_owner(port);
    if (!owner || owner->exe.parent_path() != ours) continue;
    ::kill(owner->pid, SIGKILL);
    for (int i = 0; i < 100 && ollama_sidecar::port_accepts(port); ++i)
      std::this_thread::sleep_for(50ms);
  }
}

}  // namespace qm::test
