/*
 * Reports whether the configured local Ollama model is installed and downloads it on request. Both
 * handlers go through the same gates: load the configuration, stop with "applies" false if another
 * backend is chosen, make sure Ollama is running, then check the model name. The status handler
 * compares the installed models by same_model, while the prefetch handler leaves the download to a
 * background task and answers at once.
 */
#include "daemon/routes/agent_model.hpp"

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/local_engine.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_agent_model {
namespace {

using http::Request;
using http::Response;
using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_dreamer_model");
  return l;
}

// nlohmann::json keeps its keys sorted, so the ordered copy is built in alphabetical order,
// whatever order the handlers list the fields in.
Response answer(const Json& value) {
  return Response::json(codec::write_json_document(nlohmann::ordered_json(value), codec::JsonStyle::Compact));
}

}  // namespace

// Strips one ":latest" (7 characters) per pass from the installed name until it matches or has
// none left. Installed "m:latest" matches configured "m" on the second pass; installed "m" never
// matches configured "m:latest".
bool same_model(std::string_view installed, std::string_view configured) {
  while (true) {
    if (installed == configured) return true;
    if (!installed.ends_with(":latest")) return false;
    installed.remove_suffix(7);
  }
}

Response status_route(routes::RouteContext& context, const Request&) {
  auto config = config_service::load_config();
  if (!config) return answer(Json{{"ok", false}, {"error", "config load failed: " + config.error().display()}});
  if (config->claude_backend != ClaudeBackend::OllamaLocal)
    return answer(Json{{"ok", true}, {"applies", false}, {"backend", codec::to_value(config->claude_backend)}});
  // Has to come before list_models below, which needs a server to ask.
  local_engine::ensure_ollama_running(*context.state);
  const std::string model(unicode::trim_white_space(config->claude_ollama_model));
  if (model.empty())
    return answer(Json{{"ok", false},
                       {"applies", true},
                       {"model", ""},
                       {"ready", false},
                       {"why", "No local model is set for this Mac — it may not have enough memory for one."}});
  auto listed = ollama_client::OllamaClient(ollama_sidecar::base_url()).list_models();
  // A failed listing leaves readiness unknown, so "ready" is null and not false: the client must
  // not take it for a missing model.
  if (!listed)
    return answer(Json{{"ok", true},
                       {"applies", true},
                       {"model", model},
                       {"ready", nullptr},
                       {"why", "could not ask ollama: " + listed.error().display()}});
  const bool ready =
      std::any_of(listed->begin(), listed->end(), [&](const std::string& name) { return same_model(name, model); });
  return answer(Json{{"ok", true}, {"applies", true}, {"model", model}, {"ready", ready}, {"why", nullptr}});
}

Response prefetch_route(routes::RouteContext& context, const Request&) {
  auto config = config_service::load_config();
  if (!config) return answer(Json{{"ok", false}, {"error", "config load failed: " + config.error().display()}});
  if (config->claude_backend != ClaudeBackend::OllamaLocal)
    return answer(Json{{"ok", true},
                       {"applies", false},
                       {"started", false},
                       {"backend", codec::to_value(config->claude_backend)}});
  local_engine::ensure_ollama_running(*context.state);
  const std::string model(unicode::trim_white_space(config->claude_ollama_model));
  // A cloud model is refused along with an empty name, as there is nothing to download for it.
  if (model.empty() || config_service::is_cloud_model(model))
    return answer(Json{{"ok", false},
                       {"applies", true},
                       {"started", false},
                       {"model", model},
                       {"why", "There is no local model to fetch for this Mac."}});
  // The task copies the model name because the handler returns before the pull ends. "started"
  // therefore means only that the task was handed over; a failed pull shows up in the log, and the
  // status route tells whether the model has arrived.
  task_pool::spawn([model] {
    auto pulled = ollama_client::OllamaClient(ollama_sidecar::base_url()).pull_model(model, "dreamer");
    if (pulled)
      logger()->info("models/dreamer/prefetch: '{}' ready", model);
    else
      logger()->warn("models/dreamer/prefetch: '{}' failed: {}", model, pulled.error().display());
  });
  return answer(Json{{"ok", true}, {"applies", true}, {"started", true}, {"model", model}});
}

}  // namespace qm::routes_agent_model
