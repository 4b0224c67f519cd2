/*
 * Switches the workers' flag and starts two background jobs, answering before either job has
 * finished. Starting and stopping only flip the shared atomic flag and emit an event, while the
 * jobs run on spawned tasks with their own hold on the daemon state and report through its event
 * emitter.
 */
#include "daemon/routes/control.hpp"

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "services/entities/entity_generator.hpp"
#include "models/app_config.hpp"
#include "records/route_answer_records.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_control {
namespace {

using route_answer_records::done;
using route_answer_records::refused;

/// One switch of the flag: exactly one of two simultaneous requests wins.
bool switch_workers(DaemonState& state, bool on) {
  // The exchange succeeds only if the flag still has the opposite value. To stop, `expected` is
  // true: the first request stores false and wins, a second finds false and is refused, so one
  // event goes out per switch. The strong form matters, as the weak one may fail without cause and
  // refuse wrongly.
  bool expected = !on;
  return state.workers_running.compare_exchange_strong(expected, on);
}

}  // namespace

http::Response process_start_route(routes::RouteContext& context, const http::Request&) {
  DaemonState& state = *context.state;
  if (!switch_workers(state, true)) return http::json_answer(refused("Workers already running"));
  state.events->emit("daemon-workers-starting", nlohmann::json::object());
  return http::json_answer(done("Workers starting"));
}

http::Response process_stop_route(routes::RouteContext& context, const http::Request&) {
  DaemonState& state = *context.state;
  if (!switch_workers(state, false)) return http::json_answer(refused("Workers not running"));
  state.events->emit("daemon-workers-stopping", nlohmann::json::object());
  return http::json_answer(done("Workers stopping"));
}

http::Response index_rebuild_route(routes::RouteContext& context, const http::Request&) {
  // The task captures the state by value, since the context reference may be gone by the time it
  // runs.
  task_pool::spawn([state = context.state] {
    task_pool::BlockingSection blocked;
    state->registry->with_index(
        [&](const RegistryIndex* index) { registry::index_rebuild_job(index, *state->events); });
  });
  return http::json_answer(done("Index rebuild started"));
}

http::Response generate_entities_route(routes::RouteContext& context, const http::Request&) {
  task_pool::spawn([state = context.state] {
    task_pool::BlockingSection blocked;
    generate_entities_task(*state);
  });
  return http::json_answer(done("Entity generation started"));
}

void generate_entities_task(DaemonState& state) {
  EventEmitter& events = *state.events;
  events.emit("entity-generation-started", nlohmann::json::object());
  // Returns nothing, so `return error(...)` reports the failure and leaves in one step, here and
  // inside the index callback.
  auto error = [&](const std::string& message) {
    events.emit("entity-generation-error", nlohmann::json{{"error", message}});
  };
  auto config = config_service::load_config();
  if (!config) return error(config.error().message());
  auto registry_dir = app_config::registry_dir(*config);
  auto identity = config_service::active_identity_id();
  if (!identity) return error("No active identity");
  // The whole generation runs inside the callback because it reads through the index pointer,
  // which is valid only there.
  state.registry->with_index([&](const RegistryIndex* index) {
    if (!index) return error("Index not initialized");
    auto counts = entity_generator::generate_entities(registry_dir, *identity, *index);
    if (!counts) return error(counts.error().message());
    events.emit("entity-generation-complete",
                codec::to_value(entity_generator::completion_payload(*counts)));
  });
}

}  // namespace qm::routes_control
