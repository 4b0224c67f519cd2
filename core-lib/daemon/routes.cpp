#include "daemon/routes.hpp"

#include "daemon/build_info.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/routes/control.hpp"
#include "daemon/routes/gpu_scheduler.hpp"
#include "daemon/routes/local_llm.hpp"
#include "daemon/routes/models.hpp"
#include "daemon/routes/obsidian.hpp"
#include "daemon/routes/photos.hpp"
#include "daemon/routes/status.hpp"
#include "daemon/routes/system.hpp"
#include "daemon/routes/transcription_import.hpp"
#include "daemon/routes/transcriptions.hpp"
#include "daemon/routes/vault_sync.hpp"
#include "daemon/routes/voice_memos.hpp"
#include "daemon/runtime_watch.hpp"

namespace qm::routes {

using http::Method;
using http::Request;
using http::Response;

namespace {

using StateHandler = Response (*)(DaemonState&);

http::Handler with_state(const std::shared_ptr<DaemonState>& state, StateHandler handler) {
  return [state, handler](const Request&) { return handler(*state); };
}

using StateRequestHandler = Response (*)(DaemonState&, const Request&);

http::Handler with_state(const std::shared_ptr<DaemonState>& state, StateRequestHandler handler) {
  return [state, handler](const Request& request) { return handler(*state, request); };
}

}  // namespace

std::vector<http::RouteSpec> route_table(const std::shared_ptr<DaemonState>& state,
                                           const RouteSettings& settings) {
  auto streams = std::make_shared<routes_progress::ProgressStreams>(
      settings.progress_ping, settings.progress_subscriber_limit);
  auto progress = [state, streams](const Request&) { return streams->progress_route(*state); };
  auto with_shared_state = [state](http::Response (*handler)(const std::shared_ptr<DaemonState>&)) {
    return [state, handler](const Request&) { return handler(state); };
  };
  std::vector<http::RouteSpec> table{
      {Method::Get, "/progress", progress},
      {Method::Get, "/health", with_state(state, routes_status::health_route)},
      {Method::Get, "/status", with_state(state, routes_status::status_route)},
      {Method::Get, "/gpu-scheduler", with_state(state, routes_gpu_scheduler::gpu_scheduler_route)},
      {Method::Post, "/process/start", with_state(state, routes_control::process_start_route)},
      {Method::Post, "/process/stop", with_state(state, routes_control::process_stop_route)},
      {Method::Post, "/index/rebuild", with_shared_state(routes_control::index_rebuild_route)},
      {Method::Get, "/models/whisper/status",
       [](const Request&) { return routes_models::whisper_status_route(); }},
      {Method::Get, "/obsidian/status", routes_obsidian::status_route},
      {Method::Post, "/obsidian/install", routes_obsidian::install_route},
      {Method::Get, "/photos/probe", routes_photos::probe},
      {Method::Post, "/photos/rescan", routes_photos::rescan},
      {Method::Get, "/photos/{uuid}", routes_photos::serve_photo},
      {Method::Get, "/photos/{uuid}/original", routes_photos::serve_original},
      {Method::Get, "/photos/{uuid}/live", routes_photos::serve_live},
      {Method::Get, "/media-folders", routes_photos::get_media_folders},
      {Method::Post, "/media-folders", routes_photos::set_media_folders},
      {Method::Get, "/fda/explore", with_state(state, routes_photos::serve_fda_explore)},
      {Method::Post, "/voice-memos/rescan", routes_voice_memos::rescan_route},
      {Method::Post, "/vault-sync/now", routes_vault_sync::now_route},
      {Method::Post, "/vault-sync/pull", routes_vault_sync::pull_route},
      {Method::Post, "/vault-sync/plan", routes_vault_sync::plan_route},
      {Method::Post, "/power-state", routes_system::set_power_state_route},
      {Method::Get, "/power-state", routes_system::power_state_route},
      {Method::Get, "/resources/history", routes_system::resource_history_route},
      {Method::Get, "/local-llm", with_state(state, routes_local_llm::status_route)},
      {Method::Post, "/local-llm/unload", with_state(state, routes_local_llm::unload_route)},
      {Method::Post, "/local-llm/release", with_state(state, routes_local_llm::release_route)},
      {Method::Post, "/vlm/resume", with_state(state, routes_local_llm::vlm_resume_route)},
      {Method::Post, "/vlm/model-pull-consent",
       [state](const Request& request) {
         return routes_local_llm::model_pull_consent_route(state, request);
       }},
      {Method::Post, "/sidecar/vlm/restart",
       with_state(state, routes_local_llm::vlm_restart_route)},
      {Method::Post, "/defaults/recommend", routes_local_llm::recommend_route},
  };
  for (auto& route : routes_transcriptions::routes(state))
    table.push_back(std::move(route));
  for (auto& route : routes_transcription_import::routes(state))
    table.push_back(std::move(route));
  // Offered once the entity generation is part of the build.
  if (daemon_wiring::services().generate_entities)
    table.push_back({Method::Post, "/generate-entities",
                     with_shared_state(routes_control::generate_entities_route)});
  return table;
}

Result<std::unique_ptr<http::Server>> start_server(
    const std::shared_ptr<DaemonState>& state, http::ServerOptions options,
    const RouteSettings& settings) {
  // Read once per process, before any request asks for it.
  build_info::bundle_build();
  runtime_watch::start(state);
  auto routes = route_table(state, settings);
  for (auto& route : routes)
    route.handler = runtime_watch::track_in_flight(std::move(route.handler));
  auto table =
      QM_TRY_CTX(http::Router::build(std::move(routes)), "Failed to build the route table");
  return http::Server::start(std::move(table), std::move(options));
}

}  // namespace qm::routes
