/*
 * Keeps the state's `ollama` slot filled with a live server. A call probes the held server,
 * empties the slot if it is gone, then finds the program, starts it and stores the new holder.
 * Probing and starting run outside the slot's updates, so each update looks at the slot again
 * before changing it. At the daemon's end the held servers are stopped.
 */
#include "daemon/local_engine.hpp"

#include <utility>

#include "base/log.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "utils/blocking.hpp"

namespace qm::local_engine {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("local_engine");
  return l;
}

// Gives the sidecar's free functions the slot's interface and shares ownership of the record.
// `stop` returns nothing, so a failure ends in the log.
class HeldSidecar final : public LocalModelServer {
 public:
  explicit HeldSidecar(std::shared_ptr<ollama_sidecar::OllamaSidecar> sidecar)
      : sidecar_(std::move(sidecar)) {}
  bool is_running() override { return ollama_sidecar::is_running(*sidecar_); }
  void stop() override {
    if (auto stopped = ollama_sidecar::stop(*sidecar_); !stopped)
      logger()->error("Error stopping Ollama: {}", stopped.error().display());
  }

 private:
  std::shared_ptr<ollama_sidecar::OllamaSidecar> sidecar_;
};

}  // namespace

std::shared_ptr<LocalModelServer> hold_sidecar(
    std::shared_ptr<ollama_sidecar::OllamaSidecar> sidecar) {
  return std::make_shared<HeldSidecar>(std::move(sidecar));
}

namespace {

void ensure_with(DaemonState& state, const std::optional<std::filesystem::path>& exe_dir) {
  if (auto held = state.ollama.get()) {
    auto alive =
        blocking::await_blocking_task([&]() -> Result<bool> { return held->is_running(); });
    // A probe that fails counts as a dead server, just like the answer false.
    if (alive && *alive) return;
    logger()->warn("ollama: the server this daemon was using is gone; starting another");
    state.ollama.update([&](std::shared_ptr<LocalModelServer>& slot) {
      // Another caller may have put in a new server since the probe; only the one found dead is
      // removed.
      if (slot == held) slot.reset();
    });
  }
  auto program = exe_dir ? ollama_sidecar::find_bundled_binary_from(*exe_dir)
                         : ollama_sidecar::find_bundled_binary();
  if (!program) return;
  auto sidecar = std::make_shared<ollama_sidecar::OllamaSidecar>();
  auto started =
      blocking::await_blocking_task([&] { return ollama_sidecar::start(*sidecar, *program); });
  if (!started) {
    logger()->warn("ollama: could not start on demand: {}", started.error().display());
    return;
  }
  logger()->info("ollama: started on demand for the local engine");
  state.ollama.update([&](std::shared_ptr<LocalModelServer>& slot) {
    // A server stored by another caller during the start keeps its place.
    if (!slot) slot = hold_sidecar(std::move(sidecar));
  });
}

}  // namespace

void ensure_ollama_running(DaemonState& state) {
  ensure_with(state, std::nullopt);
}

void ensure_ollama_running(DaemonState& state, const std::filesystem::path& exe_dir) {
  ensure_with(state, exe_dir);
}

void stop_held_servers(DaemonState& state) {
  if (auto server = state.ollama.get()) server->stop();
  auto swiftlm = state.swiftlm.update([](auto& slot) { return std::exchange(slot, nullptr); });
  if (swiftlm) {
    if (auto stopped = swiftlm_sidecar::stop(*swiftlm); !stopped)
      logger()->error("Error stopping SwiftLM: {}", stopped.error().display());
  }
}

}  // namespace qm::local_engine
