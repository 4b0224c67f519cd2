#pragma once
// Model servers that a daemon under test started and left behind (the
// stand-in beside the daemon), stopped by pid.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "integrations/ollama_sidecar.hpp"

namespace qm::test {

inline void stop_stray_model_servers() {
  using namespace std::chrono_literals;
  std::vector<std::uint16_t> ports{ollama_sidecar::kDefaultPort};
  for (std::uint16_t p = ollama_sidecar::kFirstFallbackPort; p <= ollama_sidecar::kLastFallbackPort;
       ++p)
    ports.push_back(p);
  const auto ours = std::filesystem::path(QM_STANDIN_OLLAMA).parent_path();
  for (auto port : ports) {
    auto owner = ollama_sidecar::port_owner(port);
    if (!owner || owner->exe.parent_path() != ours) continue;
    ::kill(owner->pid, SIGKILL);
    for (int i = 0; i < 100 && ollama_sidecar::port_accepts(port); ++i)
      std::this_thread::sleep_for(50ms);
  }
}

}  // namespace qm::test
