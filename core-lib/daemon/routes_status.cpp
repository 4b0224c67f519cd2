// GET /health and GET /status: the daemon's liveness check and its status
// record, read from the shared state without changing anything.

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "daemon/routes.hpp"
#include "daemon/support_bundle.hpp"

namespace qm::server {

namespace {
// The dispatch loop counts as stuck only after this long without a heartbeat.
constexpr std::uint64_t kStalledAfterSecs = 600;
}  // namespace

std::uint64_t pending_items(DaemonState& state) {
  auto scheduler = state.gpu_scheduler.get();
  return scheduler ? scheduler->queued_total() : 0;
}

std::string_view health_status(std::uint64_t heartbeat_age_secs, std::uint64_t pending, bool transcription_active) {
  bool stalled = heartbeat_age_secs > kStalledAfterSecs && pending != 0 && !transcription_active;
  return stalled ? "stalled" : "ok";
}

Response health_route(DaemonState& state) {
  auto age = state::heartbeat_age_secs(state);
  bool active = state.transcription_active->load();
  auto pending = pending_items(state);
  nlohmann::json answer = nlohmann::json::object();
  answer["status"] = health_status(age, pending, active);
  const auto& build = support::bundle_build();
  answer["build"] = build ? nlohmann::json(*build) : nlohmann::json(nullptr);
  answer["version"] = support::app_version();
  answer["git_commit"] = support::git_commit();
  answer["heartbeat_age_secs"] = age;
  answer["pending_items"] = pending;
  answer["transcription_active"] = active;
  // A value tree writes its keys in byte order, which is this answer's order.
  return Response::json(codec::write_json_value(answer));
}

}  // namespace qm::server
