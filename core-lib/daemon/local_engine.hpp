#pragma once
// The local model server on demand: routes and the caption work call
// `local_engine::ensure_ollama_running` before they talk to the server, so that a
// server this daemon started is running, started now when there is none and
// replaced when it has gone.

#include <filesystem>
#include <memory>

#include "daemon/daemon_state.hpp"

namespace qm::ollama_sidecar {
class OllamaSidecar;
}

namespace qm::local_engine {

/// The state's `ollama` slot member for a sidecar record this daemon holds.
std::shared_ptr<LocalModelServer> hold_sidecar(
    std::shared_ptr<ollama_sidecar::OllamaSidecar> sidecar);

/// Makes sure a server started by this daemon runs, with the program that
/// ships beside the daemon's executable. Reports nothing; its effects are the
/// slot, the process and the log.
void ensure_ollama_running(DaemonState& state);

/// The same with the server program looked for beside `exe_dir`.
void ensure_ollama_running(DaemonState& state, const std::filesystem::path& exe_dir);

/// Stops the local model servers this daemon started (the model server and
/// SwiftLM), so that none outlives the daemon; adopted servers keep running.
/// Called when the daemon ends.
void stop_held_servers(DaemonState& state);

}  // namespace qm::local_engine
