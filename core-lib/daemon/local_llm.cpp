/*
 * Decides when SwiftLM and Ollama's models leave memory, and brings SwiftLM back on demand. The
 * idle loop gathers facts about the held server each tick, a pure function turns them into a
 * reason, and a reason leads to the unload that an explicit request also uses. A start fills the
 * same slot, raises the warming flag and leaves a task polling until the server answers. That flag
 * keeps the idle loop from unloading a server for idleness while it is still loading, though a
 * hold overrides it.
 */
#include "daemon/local_llm.hpp"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/swiftlm_client.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/periodic.hpp"
#include "utils/task_pool.hpp"

namespace qm::local_llm {
namespace {

using namespace std::chrono_literals;
// With the 300 s of `kReadyWait` this allows about 150 probes before the wait gives up.
constexpr auto kReadyPause = 2s;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("local_llm");
  return l;
}

// The whole text must be one unsigned decimal number: "300" gives 300, while "", "-1", "30s" and
// an overflowing value give none.
std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  std::string_view value(text);
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return number;
}

ollama_client::OllamaClient ollama() {
  return ollama_client::OllamaClient(ollama_sidecar::base_url());
}

}  // namespace

IdleTiming idle_timing() {
  IdleTiming timing;
  if (auto secs = env_number("QM_TEST_LOCAL_LLM_IDLE_SECS")) timing.idle_unload_secs = *secs;
  // A tick of 0 is ignored, since the idle loop would then run without a pause; an idle threshold
  // of 0 is accepted and makes any idle time long enough.
  if (auto ms = env_number("QM_TEST_LOCAL_LLM_TICK_MS"); ms && *ms > 0)
    timing.tick = std::chrono::milliseconds(*ms);
  return timing;
}

bool unload_swiftlm(DaemonState& state, const std::string& reason) {
  // Taking the handle out of the slot in the same update that empties it means a second caller
  // finds nothing and returns false, so one server is not stopped and reported twice.
  auto handle = state.swiftlm.update([](auto& slot) { return std::exchange(slot, nullptr); });
  if (!handle) return false;
  auto pid = swiftlm_sidecar::pid(*handle);
  auto stopped = blocking::await_blocking_task([&] { return swiftlm_sidecar::stop(*handle); });
  if (!stopped) logger()->warn("local-llm: stopping SwiftLM failed: {}", stopped.error().display());
  state.swiftlm_warming = false;
  state.local_llm.record_unload(daemon_state::unix_now_secs(), reason);
  logger()->info("local-llm: SwiftLM unloaded (pid {}): {}",
                 pid ? fmt::format("Some({})", *pid) : std::string("None"), reason);
  state.events->emit(
      "swiftlm-unloaded",
      {{"pid", pid ? nlohmann::json(*pid) : nlohmann::json(nullptr)}, {"reason", reason}});
  return true;
}

// The order of the tests is the rule: a hold wins over warming, caption work, the local agent and
// the threshold. Without a hold any one of these keeps the server. With a threshold of 300, 299
// idle seconds give no reason and 300 give "idle for 300 s".
std::optional<std::string> idle_unload_reason(const IdleFacts& facts, std::uint64_t threshold) {
  if (!facts.swiftlm_held) return std::nullopt;
  if (facts.hold_in_force) return std::string("held for a heavy local job");
  if (facts.warming || facts.caption_work || facts.local_agent || facts.idle_secs < threshold)
    return std::nullopt;
  return fmt::format("idle for {} s", facts.idle_secs);
}

bool has_caption_work(GpuQueue& queue) {
  if (queue.vlm_waiting() > 0) return true;
  auto active = queue.active_label();
  return active && active->size() >= 4 && active->starts_with("vlm:");
}

void idle_tick(DaemonState& state, const IdleTiming& timing) {
  IdleFacts facts;
  facts.swiftlm_held = state.swiftlm.get() != nullptr;
  // Leaves before the configuration is loaded, so ticks with no server held stay cheap.
  if (!facts.swiftlm_held) return;
  if (auto queue = state.gpu_scheduler.get()) facts.caption_work = has_caption_work(*queue);
  auto config = config_service::load_config();
  // A configuration that cannot be loaded counts as no local agent, so it does not keep the server
  // in memory.
  facts.local_agent = config && config->claude_backend == ClaudeBackend::SwiftlmLocal;
  auto now = daemon_state::unix_now_secs();
  facts.idle_secs = state.local_llm.idle_secs(now);
  facts.hold_in_force = state.local_llm.hold_in_force(now);
  facts.warming = state.swiftlm_warming.load();
  if (auto reason = idle_unload_reason(facts, timing.idle_unload_secs))
    unload_swiftlm(state, *reason);
}

void run_idle_manager(const std::shared_ptr<DaemonState>& state, std::stop_token stop) {
  // Read once for the life of the loop, whereas `status` reads the settings anew on each call.
  const auto timing = idle_timing();
  while (!stop.stop_requested() && !state->shutting_down) {
    idle_tick(*state, timing);
    periodic::sleep_for(timing.tick, stop);
  }
}

local_model_records::LocalLlmStatus status(DaemonState& state) {
  const auto now = daemon_state::unix_now_secs();
  // One snapshot of the slot serves `loaded` and `pid` below, so the two agree even if the server
  // is unloaded meanwhile.
  auto handle = state.swiftlm.get();
  auto running = ollama().list_running_models();
  local_model_records::LocalLlmStatus out;
  out.held_secs = state.local_llm.held_secs(now);
  out.ollama.keep_alive = "5m";
  // When Ollama cannot be asked, its list stays empty and the rest of the status is still given.
  if (running)
    for (const auto& model : *running)
      out.ollama.loaded.push_back(local_model_records::loaded_model_item(model));
  out.loaded = handle != nullptr || !out.ollama.loaded.empty();
  auto& swiftlm = out.swiftlm;
  swiftlm.idle_secs = state.local_llm.idle_secs(now);
  swiftlm.idle_unload_secs = idle_timing().idle_unload_secs;
  if (auto last = state.local_llm.last_unload())
    swiftlm.last_unload = local_model_records::SwiftLmUnloadNote{last->at, last->reason};
  swiftlm.loaded = handle != nullptr;
  if (handle) swiftlm.pid = swiftlm_sidecar::pid(*handle);
  swiftlm.unloaded_by_daemon = state.local_llm.unloaded_by_daemon();
  swiftlm.warming = state.swiftlm_warming.load();
  return out;
}

// One model's refusal is logged and the others are still tried, so the result may be shorter than
// the list of running models. If the list cannot be had, the result is empty.
std::vector<std::string> unload_ollama_models() {
  auto client = ollama();
  auto running = client.list_running_models();
  std::vector<std::string> unloaded;
  if (!running) return unloaded;
  for (const auto& model : *running) {
    if (auto done = client.unload_model(model.name); !done) {
      logger()->warn("local-llm: ollama would not unload {}: {}", model.name,
                     done.error().message());
      continue;
    }
    unloaded.push_back(model.name);
  }
  return unloaded;
}

local_model_records::LocalLlmStatus unload(DaemonState& state,
                                           const local_model_records::LocalLlmUnloadBody& body) {
  auto seconds = LocalLlmState::hold_seconds(body.hold_minutes);
  std::uint64_t held_until = 0;
  // The hold is set before anything is stopped, so it is already in force while the memory is
  // being freed. With zero seconds no hold is placed and `held_until` is answered as 0.
  if (seconds > 0) held_until = state.local_llm.hold(daemon_state::unix_now_secs(), seconds);
  auto reason = local_model_records::unload_reason(body);
  bool swiftlm = unload_swiftlm(state, reason);
  auto ollama_models = unload_ollama_models();
  // Taken after both unloads, so that the answer shows what is still loaded.
  auto answer = status(state);
  answer.unloaded = local_model_records::UnloadedModels{std::move(ollama_models), swiftlm};
  answer.held_until = held_until;
  return answer;
}

Result<std::uint16_t> ensure_swiftlm_running(const std::shared_ptr<DaemonState>& state,
                                             std::string_view model) {
  return ensure_swiftlm_running(state, model, swiftlm_sidecar::find_bundled_binary());
}

Result<std::uint16_t> ensure_swiftlm_running(const std::shared_ptr<DaemonState>& state,
                                             std::string_view model,
                                             const std::optional<std::filesystem::path>& program) {
  if (!program) return fail("SwiftLM binary not bundled in this build");
  const std::uint16_t port = swiftlm_sidecar::port();
  // Whether this call started the server: true, false when one ran already.
  auto started = state->swiftlm.update([&](auto& slot) -> Result<bool> {
    if (slot) return false;
    auto holder = std::make_shared<swiftlm_sidecar::SwiftLmSidecar>();
    QM_TRY(swiftlm_sidecar::start(*holder, *program, port, model, true));
    slot = std::move(holder);
    return true;
  });
  if (!started) return fail("SwiftLM spawn failed: {}", started.error().display());
  // The call that started the server already took care of the warming flag and the wait; the port
  // is returned even if that server is not answering yet.
  if (!*started) return port;
  // Must come before the task is spawned: set later, it could overwrite the task's false and leave
  // the server marked as warming.
  state->swiftlm_warming = true;
  state->local_llm.touch(daemon_state::unix_now_secs());
  // The task outlives this call, so it shares ownership of the state and copies the model name,
  // whose view may no longer be valid by then.
  task_pool::spawn(
      [state, port, name = std::string(model)] { wait_for_swiftlm_ready(state, name, port); });
  return port;
}

void wait_for_swiftlm_ready(const std::shared_ptr<DaemonState>& state, std::string model,
                            std::uint16_t port) {
  swiftlm_client::SwiftLmClient client(fmt::format("http://127.0.0.1:{}", port));
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  for (;;) {
    if (state->shutting_down) return;
    if (client.health()) {
      state->swiftlm_warming = false;
      state->local_llm.mark_used(daemon_state::unix_now_secs());
      state->events->emit("swiftlm-ready", {{"model", model}, {"port", port}});
      return;
    }
    // Tested after a probe, so at least one is made unless the daemon is shutting down. Giving up
    // clears the flag without an event, which lets the idle rules apply to the server again.
    if (std::chrono::steady_clock::now() >= deadline) {
      state->swiftlm_warming = false;
      return;
    }
    std::this_thread::sleep_for(kReadyPause);
  }
}

}  // namespace qm::local_llm
