#pragma once
// When the local models give their memory back: unloading SwiftLM, the idle
// manager ("local_llm_idle") that unloads it after five idle minutes or at
// once while a heavy local job holds the models off, the status object of the
// local model servers, the unload request, and starting SwiftLM on demand
// with its readiness wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "daemon/daemon_state.hpp"
#include "records/local_model_records.hpp"

namespace qm::local_llm {

inline constexpr std::chrono::seconds kReadyWait{300};

/// The idle manager's timing: the threshold and the tick (30 s and 300 s;
/// the test settings QM_TEST_LOCAL_LLM_IDLE_SECS and
/// QM_TEST_LOCAL_LLM_TICK_MS shorten them).
struct IdleTiming {
  std::uint64_t idle_unload_secs = LocalLlmState::kIdleUnloadSecs;
  std::chrono::milliseconds tick{30000};
};
IdleTiming idle_timing();

/// Stops the SwiftLM server the daemon holds; true when there was one.
/// Records the unload and emits "swiftlm-unloaded".
bool unload_swiftlm(DaemonState& state, const std::string& reason);

/// What one tick of the idle manager saw.
struct IdleFacts {
  bool swiftlm_held = false;
  bool caption_work = false;
  bool local_agent = false;  // the agent engine runs on SwiftLM
  bool warming = false;
  bool hold_in_force = false;
  std::uint64_t idle_secs = 0;
};
/// The reason to unload now, if any.
std::optional<std::string> idle_unload_reason(const IdleFacts& facts, std::uint64_t threshold);

/// Whether the GPU queue has caption work waiting or running.
bool has_caption_work(GpuQueue& queue);

/// One tick of the idle manager.
void idle_tick(DaemonState& state, const IdleTiming& timing);
/// The "local_llm_idle" task: a tick at once, then one per period until the
/// daemon shuts down or `stop` fires.
void run_idle_manager(const std::shared_ptr<DaemonState>& state, std::stop_token stop);

/// The local model servers' status, as GET /local-llm answers it.
local_model_records::LocalLlmStatus status(DaemonState& state);

/// Asks the Ollama server to unload every loaded model; the names that went.
std::vector<std::string> unload_ollama_models();

/// POST /local-llm/unload: hold, stop SwiftLM, unload Ollama's models; the
/// status afterwards with "unloaded" and "held_until".
local_model_records::LocalLlmStatus unload(DaemonState& state,
                                           const local_model_records::LocalLlmUnloadBody& body);

/// Starts SwiftLM unless the daemon holds a running one; answers its port
/// as soon as the process is started. The program is the one shipped with
/// the daemon unless given. Errors: "SwiftLM binary not bundled in this
/// build", "SwiftLM spawn failed: " and the start's error.
Result<std::uint16_t> ensure_swiftlm_running(const std::shared_ptr<DaemonState>& state,
                                             std::string_view model);
Result<std::uint16_t> ensure_swiftlm_running(const std::shared_ptr<DaemonState>& state,
                                             std::string_view model,
                                             const std::optional<std::filesystem::path>& program);

/// The readiness wait left behind by a start (a task of its own).
void wait_for_swiftlm_ready(const std::shared_ptr<DaemonState>& state, std::string model,
                            std::uint16_t port);

}  // namespace qm::local_llm
