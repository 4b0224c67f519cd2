#include "daemon/routes.hpp"

#include <array>

#include "daemon/build_info.hpp"
#include "daemon/routes/breadcrumbs.hpp"
#include "daemon/routes/dreamer.hpp"
#include "daemon/routes/dreamer_model.hpp"
#include "daemon/routes/agent_engine.hpp"
#include "daemon/routes/control.hpp"
#include "daemon/routes/entities.hpp"
#include "daemon/routes/gpu_scheduler.hpp"
#include "daemon/routes/local_llm.hpp"
#include "daemon/routes/models.hpp"
#include "daemon/routes/life.hpp"
#include "daemon/routes/obsidian.hpp"
#include "daemon/routes/photos.hpp"
#include "daemon/routes/status.hpp"
#include "daemon/routes/system.hpp"
#include "daemon/routes/transcription_import.hpp"
#include "daemon/routes/transcriptions.hpp"
#include "daemon/routes/vault_sync.hpp"
#include "daemon/routes/voice_memos.hpp"
#include "daemon/runtime_watch.hpp"
#include "daemon/dreamer_seams.hpp"
#include "daemon/dreamer_trigger.hpp"

namespace qm::routes {

using http::Method;

namespace {

constexpr auto kRouteTable = std::to_array<Route>({
    // status, progress, gpu_scheduler
    {Method::Get, "/progress", routes_progress::progress_route},
    {Method::Get, "/health", routes_status::health_route},
    {Method::Get, "/status", routes_status::status_route},
    {Method::Get, "/gpu-scheduler", routes_gpu_scheduler::gpu_scheduler_route},
    // control
    {Method::Post, "/process/start", routes_control::process_start_route},
    {Method::Post, "/process/stop", routes_control::process_stop_route},
    {Method::Post, "/index/rebuild", routes_control::index_rebuild_route},
    {Method::Post, "/generate-entities", routes_control::generate_entities_route},
    // entities
    {Method::Get, "/entity/{entity_type}/{slug}", routes_entities::entity_route},
    {Method::Post, "/entity/{entity_type}/{slug}/field", routes_entities::entity_field_route},
    {Method::Post, "/entity/{entity_type}/{slug}/notes", routes_entities::entity_notes_route},
    // models, obsidian
    {Method::Get, "/models/whisper/status", routes_models::whisper_status_route},
    {Method::Get, "/life/month-timeline", routes_life::month_timeline_route},
    {Method::Get, "/week", routes_life::week_route},
    {Method::Post, "/week/setup", routes_life::week_setup_route},
    {Method::Get, "/obsidian/status", routes_obsidian::status_route},
    {Method::Post, "/obsidian/install", routes_obsidian::install_route},
    // photos
    {Method::Get, "/photos/probe", routes_photos::probe_route},
    {Method::Post, "/photos/rescan", routes_photos::rescan_route},
    {Method::Get, "/photos/{uuid}", routes_photos::photo_route},
    {Method::Get, "/photos/{uuid}/original", routes_photos::original_route},
    {Method::Get, "/photos/{uuid}/live", routes_photos::live_route},
    {Method::Get, "/media-folders", routes_photos::media_folders_route},
    {Method::Post, "/media-folders", routes_photos::set_media_folders_route},
    {Method::Get, "/fda/explore", routes_photos::fda_explore_route},
    // voice_memos, vault_sync, system
    {Method::Post, "/voice-memos/rescan", routes_voice_memos::rescan_route},
    {Method::Post, "/vault-sync/now", routes_vault_sync::now_route},
    {Method::Post, "/vault-sync/pull", routes_vault_sync::pull_route},
    {Method::Post, "/vault-sync/plan", routes_vault_sync::plan_route},
    {Method::Post, "/power-state", routes_system::set_power_state_route},
    {Method::Get, "/power-state", routes_system::power_state_route},
    {Method::Get, "/resources/history", routes_system::resource_history_route},
    // local_llm
    {Method::Get, "/local-llm", routes_local_llm::status_route},
    {Method::Post, "/local-llm/unload", routes_local_llm::unload_route},
    {Method::Post, "/local-llm/release", routes_local_llm::release_route},
    {Method::Post, "/vlm/resume", routes_local_llm::vlm_resume_route},
    {Method::Post, "/vlm/model-pull-consent", routes_local_llm::model_pull_consent_route},
    {Method::Post, "/sidecar/vlm/restart", routes_local_llm::vlm_restart_route},
    {Method::Post, "/defaults/recommend", routes_local_llm::recommend_route},
    // transcriptions, transcription_import
    {Method::Get, "/transcriptions", routes_transcriptions::list_route},
    {Method::Post, "/transcriptions/accept", routes_transcriptions::accept_route},
    {Method::Post, "/transcriptions/delete-source-audio",
     routes_transcriptions::delete_source_audio_route},
    {Method::Post, "/transcriptions/delete", routes_transcriptions::delete_route},
    {Method::Post, "/transcriptions/abort", routes_transcriptions::abort_route},
    {Method::Post, "/transcriptions/force-retranscribe",
     routes_transcriptions::force_retranscribe_route},
    {Method::Post, "/retry", routes_transcriptions::retry_route},
    {Method::Post, "/migrations/voice-memo/dedup", routes_transcriptions::voice_memo_dedup_route},
    {Method::Post, "/migrations/voice-memo/title-backfill",
     routes_transcriptions::voice_memo_title_backfill_route},
    {Method::Post, "/transcriptions/import-file", routes_transcription_import::import_file_route},
    // breadcrumbs
    {Method::Get, "/breadcrumbs/sources", routes_breadcrumbs::sources_route},
    {Method::Post, "/breadcrumbs/sources", routes_breadcrumbs::add_source_route},
    {Method::Delete, "/breadcrumbs/sources/{id}", routes_breadcrumbs::remove_source_route},
    {Method::Post, "/breadcrumbs/sources/{id}/remove", routes_breadcrumbs::remove_source_route},
    {Method::Post, "/breadcrumbs/sources/{id}/toggle", routes_breadcrumbs::toggle_source_route},
    {Method::Post, "/breadcrumbs/sync", routes_breadcrumbs::sync_route},
    {Method::Get, "/breadcrumbs/trails", routes_breadcrumbs::trails_route},
    {Method::Get, "/breadcrumbs/trails/setup-note", routes_breadcrumbs::setup_note_route},
    {Method::Post, "/breadcrumbs/apple-health/days", routes_breadcrumbs::phone_health_route,
     nullptr, routes_breadcrumbs::kPhoneHealthBodyLimit},
    // agent_engine
    {Method::Get, "/claude/setup-state", routes_agent_engine::setup_state_route},
    {Method::Get, "/agent/setup-state", routes_agent_engine::setup_state_route},
    {Method::Post, "/claude/prepare", routes_agent_engine::prepare_route},
    {Method::Post, "/claude/sign-out", routes_agent_engine::sign_out_route},
    {Method::Post, "/agent/sign-out", routes_agent_engine::sign_out_route},
    {Method::Get, "/claude/account", routes_agent_engine::account_route},
    {Method::Get, "/agent/account", routes_agent_engine::account_route},
    {Method::Get, "/agent/engines", routes_agent_engine::engines_route},
    {Method::Post, "/agent/engine", routes_agent_engine::engine_route},
    // dreamer
    {Method::Post, "/dreamer/trigger", routes_dreamer::trigger_route},
    {Method::Post, "/dreamer/message", routes_dreamer::message_route},
    {Method::Get, "/dreamer/sessions", routes_dreamer::sessions_route},
    {Method::Get, "/dreamer/sessions/pane", routes_dreamer::pane_route},
    {Method::Post, "/dreamer/sessions/start", routes_dreamer::start_session_route},
    {Method::Post, "/dreamer/sessions/kill", routes_dreamer::kill_session_route},
    {Method::Post, "/dreamer/complete", routes_dreamer::complete_route},
    {Method::Get, "/models/dreamer/status", routes_dreamer_model::status_route},
    {Method::Post, "/models/dreamer/prefetch", routes_dreamer_model::prefetch_route},
});

}  // namespace

std::span<const Route> route_table() {
  return kRouteTable;
}

RouteContext make_context(std::shared_ptr<DaemonState> state, const RouteSettings& settings) {
  return RouteContext{std::move(state),
                      std::make_shared<routes_progress::ProgressStreams>(
                          settings.progress_ping, settings.progress_subscriber_limit)};
}

Result<std::unique_ptr<http::Server>> start_server(const std::shared_ptr<DaemonState>& state,
                                                   http::ServerOptions options,
                                                   const RouteSettings& settings) {
  // Read once per process, before any request asks for it.
  build_info::bundle_build();
  runtime_watch::start(state);
  dreamer_seams::install();
  dreamer_trigger::start_note_queue_loop(state);
  auto context = std::make_shared<RouteContext>(make_context(state, settings));
  std::vector<http::RouteSpec> specs;
  for (const Route& route : route_table()) {
    if (route.offered && !route.offered()) continue;
    http::Handler handler = [context, run = route.handler](const http::Request& request) {
      return run(*context, request);
    };
    specs.push_back({route.method, route.pattern,
                     runtime_watch::track_in_flight(std::move(handler)), route.body_limit});
  }
  auto router =
      QM_TRY_CTX(http::Router::build(std::move(specs)), "Failed to build the route table");
  return http::Server::start(std::move(router), std::move(options));
}

}  // namespace qm::routes
