#pragma once
// The model server stand-in for the benchmarks that talk to it: started once
// on a fixed port, its output dropped, ready when it accepts connections.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "integrations/ollama_sidecar.hpp"
#include "utils/process.hpp"

namespace qm::bench {

/// Starts the stand-in program `program` on 127.0.0.1:`port` with `env` set
/// and waits (five seconds at most) until it accepts connections.
inline process::Child start_model_server_standin(const std::string& program, std::uint16_t port,
                                                 std::map<std::string, std::string> env = {}) {
  using namespace std::chrono_literals;
  process::SpawnOptions options;
  options.env.set = std::move(env);
  options.env.set["OLLAMA_HOST"] = fmt::format("127.0.0.1:{}", port);
  options.stderr_mode = process::Stdio::Null;
  process::Child child;
  if (auto spawned = process::spawn(program, {"serve"}, options)) child = std::move(*spawned);
  for (int i = 0; i < 200 && !ollama_sidecar::port_accepts(port); ++i)
    std::this_thread::sleep_for(25ms);
  return child;
}

}  // namespace qm::bench
