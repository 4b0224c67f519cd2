#include "daemon/routes/control.hpp"

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "daemon/daemon_wiring.hpp"
#include "models/app_config.hpp"
#include "records/control_records.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_control {
namespace {

using control_records::ControlAnswer;

http::Response answer(ControlAnswer a) {
  return http::Response::json(codec::to_json(a));
}

http::Response done(std::string message) {
  return answer({std::nullopt, std::move(message), true});
}

http::Response refused(std::string error) {
  return answer({std::move(error), std::nullopt, false});
}

/// One switch of the flag: exactly one of two simultaneous requests wins.
bool switch_workers(DaemonState& state, bool on) {
  bool expected = !on;
  return state.workers_running.compare_exchange_strong(expected, on);
}

}  // namespace

http::Response process_start_route(DaemonState& state) {
  if (!switch_workers(state, true)) return refused("Workers already running");
  state.events->emit("daemon-workers-starting", nlohmann::json::object());
  return done("Workers starting");
}

http::Response process_stop_route(DaemonState& state) {
  if (!switch_workers(state, false)) return refused("Workers not running");
  state.events->emit("daemon-workers-stopping", nlohmann::json::object());
  return done("Workers stopping");
}

http::Response index_rebuild_route(const std::shared_ptr<DaemonState>& state) {
  task_pool::spawn([state] {
    task_pool::BlockingSection blocked;
    std::shared_lock hold(state->registry->mutex);
    registry::index_rebuild_job(state->registry->index ? &*state->registry->index : nullptr,
                                      *state->events);
  });
  return done("Index rebuild started");
}

http::Response generate_entities_route(const std::shared_ptr<DaemonState>& state) {
  task_pool::spawn([state] {
    task_pool::BlockingSection blocked;
    generate_entities_task(*state);
  });
  return done("Entity generation started");
}

void generate_entities_task(DaemonState& state) {
  EventEmitter& events = *state.events;
  events.emit("entity-generation-started", nlohmann::json::object());
  auto error = [&](const std::string& message) {
    events.emit("entity-generation-error", nlohmann::json{{"error", message}});
  };
  auto config = config_service::load_config();
  if (!config) return error(config.error().message());
  auto registry_dir = app_config::registry_dir(*config);
  auto identity = config_service::active_identity_id();
  if (!identity) return error("No active identity");
  std::shared_lock hold(state.registry->mutex);
  if (!state.registry->index) return error("Index not initialized");
  // The route is offered only once the generation is part of the build.
  const auto& generate = daemon_wiring::services().generate_entities;
  if (!generate) return error("Entity generation is not available");
  auto counts = generate(registry_dir, *identity, *state.registry->index);
  if (!counts) return error(counts.error().message());
  events.emit("entity-generation-complete",
              nlohmann::json{{"events_created", counts->events_created},
                             {"groups_created", counts->groups_created},
                             {"people_created", counts->people_created},
                             {"people_updated", counts->people_updated},
                             {"places_created", counts->places_created}});
}

}  // namespace qm::routes_control
