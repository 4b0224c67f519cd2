#include "daemon/routes/local_llm.hpp"

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "daemon/local_engine.hpp"
#include "daemon/local_llm.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "models/recommended_defaults.hpp"
#include "records/small_body_records.hpp"
#include "records/support_records.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_local_llm {
namespace {

http::Response answer(const nlohmann::json& value) {
  return http::Response::json(codec::write_json_value(value));
}

http::Response refusal(std::string error) {
  return answer({{"error", std::move(error)}, {"ok", false}});
}

// Stops the SwiftLM server the daemon holds, if any; the handle goes either way.
void stop_swiftlm(DaemonState& state) {
  auto handle = state.swiftlm.update([](auto& slot) { return std::exchange(slot, nullptr); });
  if (handle) (void)swiftlm_sidecar::stop(*handle);
  state.swiftlm_warming = false;
}

// The model the consent is for, pulled into the daemon's model server
// (started on demand when none runs).
void pull_vision_model(const std::shared_ptr<DaemonState>& state, const std::string& model) {
  local_engine::ensure_ollama_running(*state);
  ollama_client::OllamaClient client(ollama_sidecar::base_url());
  if (auto pulled = client.pull_model(model, "vlm"); !pulled)
    log::get("daemon::server")
        ->warn("vlm/model-pull-consent: pull of '{}' failed: {}", model, pulled.error().display());
}

}  // namespace

http::Response status_route(DaemonState& state) {
  auto status = local_llm::status(state);
  status["ok"] = true;
  return answer(status);
}

http::Response unload_route(DaemonState& state, const http::Request& request) {
  // The body is optional: one that does not read means the defaults.
  local_model_records::LocalLlmUnloadBody body;
  if (auto text = request.body(); text && !text->empty())
    if (auto read = codec::from_json<local_model_records::LocalLlmUnloadBody>(*text))
      body = std::move(*read);
  return answer(local_llm::unload(state, body));
}

http::Response release_route(DaemonState& state) {
  state.local_llm.release();
  return status_route(state);
}

http::Response vlm_resume_route(DaemonState& state) {
  bool was_open = state.vlm_circuit_open.exchange(false);
  state.vlm_circuit_reason.set(std::nullopt);
  if (was_open) state.events->emit("vlm-circuit-reset", nlohmann::json::object());
  return answer({{"ok", true}, {"was_open", was_open}});
}

http::Response model_pull_consent_route(const std::shared_ptr<DaemonState>& state,
                                        const http::Request& request) {
  auto body = http::json_body<small_body_records::VlmModelPullConsentBody>(request);
  if (!body) return http::Response::from(body.error());
  auto config = config_service::load_config();
  if (!config) return refusal("config load failed: " + config.error().message());
  config->vlm_model_pull_consent = body->granted;
  if (auto saved = config_service::save_config(*config); !saved)
    return refusal("config save failed: " + saved.error().message());
  if (body->granted) {
    if (config->vlm_backend == VlmBackend::Swiftlm) {
      task_pool::spawn([state] {
        if (config_service::load_config()) stop_swiftlm(*state);
      });
    } else {
      task_pool::spawn([state, model = config->vlm_model] { pull_vision_model(state, model); });
    }
  }
  return answer({{"granted", body->granted}, {"model", config->vlm_model}, {"ok", true}});
}

http::Response vlm_restart_route(DaemonState& state) {
  auto config = config_service::load_config();
  if (!config) return refusal("config load failed: " + config.error().message());
  stop_swiftlm(state);
  // SwiftLM is not started again here: it runs on Apple hardware only.
  return answer({{"backend", config->vlm_backend == VlmBackend::Swiftlm ? "Swiftlm" : "Ollama"},
                 {"ok", true},
                 {"swiftlm_running", false}});
}

http::Response recommend_route(const http::Request& request) {
  auto body = http::json_body<support_records::DefaultsRecommendBody>(request);
  if (!body) return http::Response::from(body.error());
  return http::Response::json(
      codec::to_json(recommended_defaults::recommend(body->ram_gb, body->arch)));
}

}  // namespace qm::routes_local_llm
