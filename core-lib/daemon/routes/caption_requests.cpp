/*
 * Queues an immediate caption job for each listed photo that the index knows. The quick checks
 * (body, empty list, config, circuit flag) run first and answer at once; the model server's checks
 * and the queueing run later on a blocking task, behind a deferred answer. Once the body has
 * parsed, a step that stops the request gives an object with "ok" false and a reason code, and a
 * caller tells the cases apart by that code.
 */
#include "daemon/routes/caption_requests.hpp"

#include "codec/codec.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "records/local_model_records.hpp"
#include "registry/queries.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_caption_requests {
using http::Request;
using http::Response;

namespace {

Response answer(const nlohmann::json& value) {
  return Response::json(codec::write_json_value(value));
}

nlohmann::json refused(std::string_view reason) {
  return {{"ok", false}, {"reason", reason}};
}

/// The refusal of the model server's checks, or none when it serves `model`.
std::optional<nlohmann::json> check_model_server(const std::string& model) {
  ollama_client::OllamaClient client(ollama_sidecar::base_url());
  if (!client.is_available()) {
    auto out = refused("ollama_down");
    out["model"] = model;
    return out;
  }
  auto models = client.list_models();
  if (!models) {
    auto out = refused("ollama_error");
    out["error"] = models.error().message();
    return out;
  }
  // A prefix is enough, so a configured name without a tag finds the tagged one: with the model
  // "m1", both "m1" and "m1:latest" in the list pass.
  for (const auto& name : *models)
    if (name.starts_with(model)) return std::nullopt;
  auto out = refused("model_not_ready");
  out["model"] = model;
  return out;
}

nlohmann::json queue_caption_requests(DaemonState& state, const std::string& model,
                                      const std::vector<std::string>& uuids) {
  // The local shared pointer keeps the scheduler alive for the whole loop, even if the state's
  // slot changes meanwhile.
  auto scheduler =
      std::dynamic_pointer_cast<gpu_scheduler::GpuScheduler>(state.gpu_scheduler.get());
  if (!scheduler) return refused("scheduler_unavailable");
  std::uint64_t queued = 0;
  nlohmann::json missing = nlohmann::json::array();
  for (const auto& uuid : uuids) {
    // The row is copied out so that nothing points into the index after the callback returns. No
    // index, a failed query and an unknown identifier all give none and land in `missing`: three
    // identifiers with one unknown give "queued" 2 and one missing entry.
    auto photo = state.registry->with_index([&](const RegistryIndex* index) {
      std::optional<registry::PhotoRef> found;
      if (!index) return found;
      if (auto row = registry::find_by_photo_uuid(*index, uuid); row && *row) found = **row;
      return found;
    });
    if (!photo) {
      missing.push_back(uuid);
      continue;
    }
    scheduler->enqueue_immediate(photo->captured_at, model, photo->file_path,
                                 gpu_scheduler::WorkType::Vlm);
    ++queued;
  }
  return {{"ok", true}, {"queued", queued}, {"missing", std::move(missing)}, {"model", model}};
}

}  // namespace

Response caption_assets_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<local_model_records::CaptionAssetsBody>(request);
  if (!body) return Response::from(body.error());
  if (body->uuids.empty()) return answer(refused("no_uuids"));
  auto config = config_service::load_config();
  if (!config) {
    auto out = refused("config_error");
    out["error"] = config.error().message();
    return answer(out);
  }
  const std::string model = config->vlm_model;
  if (context.state->vlm_circuit_open.load()) {
    auto out = refused("circuit_open");
    out["model"] = model;
    return answer(out);
  }
  // The model server's checks leave the server's threads free.
  return Response::deferred([state = context.state, model, uuids = body->uuids](http::Answer reply) {
    // Both lambdas hold copies because they may run after the route has returned. A refusal counts
    // as a successful outcome and keeps its own reason; a failed task is reported as
    // "ollama_error".
    blocking::run_then(
        [state, model, uuids]() -> nlohmann::json {
          if (auto refusal = check_model_server(model)) return *refusal;
          return queue_caption_requests(*state, model, uuids);
        },
        [reply](Result<nlohmann::json> outcome) {
          reply(outcome ? answer(*outcome)
                        : answer({{"ok", false}, {"reason", "ollama_error"},
                                  {"error", outcome.error().message()}}));
        });
  });
}

}  // namespace qm::routes_caption_requests
