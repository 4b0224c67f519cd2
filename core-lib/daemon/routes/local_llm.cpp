/*
 * Answers HTTP calls that manage the local language and vision models. The handlers act on the
 * daemon state shared through the route context, and those that depend on settings load the config
 * afresh. The consent handler stores the choice first and leaves the slow work to the task pool,
 * so its answer reports what was saved and not how the pull went. Consent and restart share one
 * helper that takes the SwiftLM handle out of the state and stops its server.
 */
#include "daemon/routes/local_llm.hpp"

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "daemon/local_engine.hpp"
#include "daemon/local_llm.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "models/recommended_defaults.hpp"
#include "records/local_model_records.hpp"
#include "records/route_answer_records.hpp"
#include "records/support_records.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_local_llm {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_local_llm");
  return l;
}

http::Response refusal(std::string error) {
  return http::json_answer(route_answer_records::refused(std::move(error)));
}

// Stops the SwiftLM server the daemon holds, if any; the handle goes either way.
void stop_swiftlm(DaemonState& state) {
  // The handle is taken and replaced by null in one update, so a later call finds nothing to stop
  // and goes straight to clearing the warming flag.
  auto handle = state.swiftlm.update([](auto& slot) { return std::exchange(slot, nullptr); });
  if (handle) (void)swiftlm_sidecar::stop(*handle);
  state.swiftlm_warming = false;
}

// The model the consent is for, pulled into the daemon's model server
// (started on demand when none runs).
void pull_vision_model(const std::shared_ptr<DaemonState>& state, const std::string& model) {
  // Starting the server comes before the pull because the client talks to it over its base URL.
  // This runs as a background task after consent, so a failed pull shows in the log and not in the
  // HTTP answer.
  local_engine::ensure_ollama_running(*state);
  ollama_client::OllamaClient client(ollama_sidecar::base_url());
  if (auto pulled = client.pull_model(model, "vlm"); !pulled)
    logger()->warn("vlm/model-pull-consent: pull of '{}' failed: {}", model,
                   pulled.error().display());
}

}  // namespace

http::Response status_route(routes::RouteContext& context, const http::Request&) {
  return http::json_answer(local_llm::status(*context.state));
}

http::Response unload_route(routes::RouteContext& context, const http::Request& request) {
  // The body is optional: one that does not read means the defaults.
  local_model_records::LocalLlmUnloadBody body;
  // The parsed value replaces the defaults only once the whole read has succeeded, so a malformed
  // body cannot leave some fields set and others not.
  if (auto text = request.body(); text && !text->empty())
    if (auto read = codec::from_json<local_model_records::LocalLlmUnloadBody>(*text))
      body = std::move(*read);
  return http::json_answer(local_llm::unload(*context.state, body));
}

http::Response release_route(routes::RouteContext& context, const http::Request& request) {
  // The release goes first so that the status sent back describes the models after it.
  context.state->local_llm.release();
  return status_route(context, request);
}

http::Response vlm_resume_route(routes::RouteContext& context, const http::Request&) {
  DaemonState& state = *context.state;
  // The exchange reads the flag and closes the circuit in one step, so a repeated resume sees
  // false and emits no second event. The stored reason is cleared either way, and the answer tells
  // the caller whether the circuit had been open.
  bool was_open = state.vlm_circuit_open.exchange(false);
  state.vlm_circuit_reason.set(std::nullopt);
  if (was_open) state.events->emit("vlm-circuit-reset", nlohmann::json::object());
  return http::json_answer(local_model_records::VlmResumeAnswer{true, was_open});
}

http::Response model_pull_consent_route(routes::RouteContext& context,
                                        const http::Request& request) {
  auto body = http::json_body<local_model_records::VlmModelPullConsentBody>(request);
  if (!body) return http::Response::from(body.error());
  auto config = config_service::load_config();
  if (!config) return refusal("config load failed: " + config.error().message());
  // Just the consent changes; the other settings are written back as they were loaded. Withdrawing
  // consent ends with the save and starts no background work.
  config->vlm_model_pull_consent = body->granted;
  if (auto saved = config_service::save_config(*config); !saved)
    return refusal("config save failed: " + saved.error().message());
  if (body->granted) {
    if (config->vlm_backend == VlmBackend::Swiftlm) {
      // The task holds its own shared pointer to the state, because the route context may be gone
      // by the time it runs.
      task_pool::spawn([state = context.state] {
        if (config_service::load_config()) stop_swiftlm(*state);
      });
    } else {
      task_pool::spawn(
          [state = context.state, model = config->vlm_model] { pull_vision_model(state, model); });
    }
  }
  return http::json_answer(
      local_model_records::VlmModelPullConsentAnswer{body->granted, config->vlm_model, true});
}

http::Response vlm_restart_route(routes::RouteContext& context, const http::Request&) {
  auto config = config_service::load_config();
  if (!config) return refusal("config load failed: " + config.error().message());
  // This runs whatever the backend is: with Ollama configured, a SwiftLM server still held by the
  // daemon is stopped too, while the answer names Ollama. A config that fails to load returns
  // earlier and leaves the server running.
  stop_swiftlm(*context.state);
  // SwiftLM is not started again here: it runs on Apple hardware only.
  return http::json_answer(local_model_records::VlmRestartAnswer{
      config->vlm_backend == VlmBackend::Swiftlm ? "Swiftlm" : "Ollama", true, false});
}

http::Response recommend_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<support_records::DefaultsRecommendBody>(request);
  if (!body) return http::Response::from(body.error());
  // Memory size and architecture are taken from the request body; this handler does not measure
  // the machine it runs on.
  return http::json_answer(recommended_defaults::recommend(body->ram_gb, body->arch));
}

}  // namespace qm::routes_local_llm
