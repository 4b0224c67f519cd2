/*
 * Keeps the daemon's HTTP routes in one constant table and turns that table into a running server.
 * `start_server` starts the background work first, then builds one context from the daemon state
 * and walks the table. It binds each offered handler to that context and passes the resulting
 * specs to the router, which the server takes over. A request therefore reaches its handler
 * through a wrapper that adds the shared context, so the handlers meet in the same progress
 * streams and listen desk.
 */
#include "daemon/routes.hpp"

#include <array>

#include "utils/build_info.hpp"
#include "daemon/routes/breadcrumbs.hpp"
#include "daemon/routes/rounds.hpp"
#include "daemon/routes/agent_model.hpp"
#include "daemon/routes/revenue_maps.hpp"
#include "daemon/routes/agent_engine.hpp"
#include "daemon/routes/control.hpp"
#include "daemon/routes/entities.hpp"
#include "daemon/routes/gpu_scheduler.hpp"
#include "daemon/routes/local_llm.hpp"
#include "daemon/routes/models.hpp"
#include "daemon/routes/life.hpp"
#include "daemon/routes/life_months.hpp"
#include "daemon/routes/life_films.hpp"
#include "daemon/routes/life_map.hpp"
#include "daemon/routes/life_views.hpp"
#include "daemon/routes/life_areas.hpp"
#include "daemon/routes/obsidian.hpp"
#include "daemon/routes/photos.hpp"
#include "daemon/routes/prerequisites.hpp"
#include "daemon/routes/round_permissions.hpp"
#include "daemon/routes/status.hpp"
#include "daemon/routes/system.hpp"
#include "daemon/routes/transcription_import.hpp"
#include "daemon/routes/transcriptions.hpp"
#include "daemon/routes/vault_sync.hpp"
#include "daemon/routes/voice_memos.hpp"
#include "daemon/runtime_watch.hpp"
#include "daemon/routes/consent.hpp"
#include "daemon/routes/docs.hpp"
#include "daemon/routes/period_close.hpp"
#include "daemon/round_trigger.hpp"
#include "daemon/skill_seeds.hpp"
#include "daemon/listen.hpp"
#include "daemon/routes/listen.hpp"
#include "daemon/routes/recordings.hpp"
#include "daemon/routes/caption_requests.hpp"
#include "daemon/routes/transcribe_file.hpp"
#include "daemon/routes/transcription_open.hpp"
#include "daemon/routes/review.hpp"

namespace qm::routes {

using http::Method;

namespace {

// A row is read by position: method, pattern, handler, then optionally the offered check, the body
// limit and the spool start. A row that needs a body limit but no check must write `nullptr` in
// the fourth place, as `/questions/attachment` does. One handler may serve several rows:
// `setup_state_route` answers under both `/claude` and `/agent`, and `remove_source_route` answers
// a DELETE as well as a POST ending in `/remove`. The group comments are labels that no code
// reads. The array's size comes from the rows, so a new one needs no count changed.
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
    // life_months
    {Method::Get, "/life/months", routes_life_months::months_route},
    {Method::Get, "/life/months/{period}", routes_life_months::month_route},
    {Method::Put, "/life/months/{period}", routes_life_months::save_month_route},
    {Method::Get, "/life/years", routes_life_months::years_route},
    {Method::Get, "/life/years/{year}", routes_life_months::year_route},
    {Method::Get, "/home/narrative", routes_life_months::narrative_route},
    {Method::Get, "/life/era-candidates", routes_life_months::era_candidates_route},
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
    {Method::Get, "/fda/explore", routes_photos::folder_access_explore_route},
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
    // consent, company data session
    {Method::Get, "/consent", routes_consent::consent_route},
    {Method::Get, "/zel/data-session", routes_consent::data_session_route},
    {Method::Post, "/zel/data-session", routes_consent::set_data_session_route},
    {Method::Post, "/zel/companies", routes_consent::companies_route},
    // period_close
    {Method::Get, "/period-close/runs", routes_period_close::runs_route},
    {Method::Get, "/period-close/round", routes_period_close::round_route},
    {Method::Post, "/period-close/run/status", routes_period_close::run_status_route},
    {Method::Post, "/period-close/run/close", routes_period_close::run_close_route},
    {Method::Post, "/period-close/material/status", routes_period_close::material_status_route},
    {Method::Post, "/period-close/run/correspondence", routes_period_close::correspondence_route},
    {Method::Get, "/period-close/books", routes_period_close::books_route},
    {Method::Get, "/sets", routes_period_close::sets_route},
    {Method::Post, "/sets", routes_period_close::add_set_route},
    {Method::Post, "/workspaces", routes_period_close::add_workspace_route},
    {Method::Post, "/period-close/favour-ask", routes_period_close::favour_ask_route},
    {Method::Post, "/tallyhand/asks/silence", routes_period_close::asks_silence_route},
    {Method::Post, "/tallyhand/asks/outcome", routes_period_close::asks_outcome_route},
    // docs
    {Method::Post, "/docs/write", routes_docs::write_route},
    // life_films
    {Method::Get, "/life/films", routes_life_films::films_route},
    {Method::Post, "/life/films/keep", routes_life_films::keep_route},
    {Method::Get, "/life/films/file", routes_life_films::file_route},
    {Method::Get, "/life/events", routes_life_films::events_route},
    {Method::Get, "/life/films/setting", routes_life_films::get_setting_route},
    {Method::Post, "/life/films/setting", routes_life_films::set_setting_route},
    // life_views
    {Method::Get, "/life/people", routes_life_views::people_route},
    {Method::Get, "/life/onthis", routes_life_views::on_this_day_route},
    {Method::Post, "/life/pieces/clue", routes_life_views::clue_route},
    {Method::Get, "/life/pieces", routes_life_views::pieces_route,
     routes_life_views::pieces_offered},
    {Method::Get, "/life/pieces/back", routes_life_views::pieces_back_route,
     routes_life_views::pieces_offered},
    // round_permissions
    {Method::Get, "/round-permissions", routes_round_permissions::list_route},
    {Method::Post, "/round-permissions/remove", routes_round_permissions::remove_route},
    {Method::Post, "/round-permissions/answer", routes_round_permissions::answer_route},
    // dreamer
    {Method::Post, "/dreamer/trigger", routes_rounds::trigger_route},
    {Method::Post, "/dreamer/message", routes_rounds::message_route},
    // life_map
    {Method::Post, "/life/map/sync", routes_life_map::sync_route},
    {Method::Get, "/life/map/view", routes_life_map::view_route},
    {Method::Get, "/life/map/person", routes_life_map::person_route},
    {Method::Post, "/life/map/say", routes_life_map::say_route},
    // life_areas
    {Method::Get, "/areas", routes_life_areas::areas_route},
    {Method::Post, "/areas/run", routes_life_areas::areas_run_route},
    {Method::Get, "/tdw/help-list", routes_life_areas::help_list_route},
    {Method::Post, "/tdw/help-list", routes_life_areas::help_list_save_route},
    {Method::Post, "/questions/attachment", routes_life_areas::attachment_route, nullptr,
     routes_life_areas::kAttachmentBodyLimit},
    {Method::Post, "/studios/message", routes_life_areas::studio_message_route},
    // skill_seeds
    {Method::Get, "/skill-seeds", skill_seeds::list_seeds},
    {Method::Post, "/skill-seeds/shape", skill_seeds::shape_seed},
    // listen, recordings
    {Method::Post, "/listen", routes_listen::create_route},
    {Method::Get, "/listen/pending", routes_listen::pending_route},
    {Method::Get, "/listen/{id}", routes_listen::get_route},
    {Method::Post, "/listen/{id}/started", routes_listen::started_route},
    {Method::Post, "/listen/{id}/cancel", routes_listen::cancel_route},
    {Method::Post, "/listen/{id}/audio", routes_listen::audio_route, nullptr,
     routes_listen::kAudioBodyLimit, routes_listen::audio_spool},
    {Method::Post, "/transcriptions/record", routes_recordings::record_route, nullptr,
     routes_recordings::kRecordBodyLimit, routes_recordings::record_spool},
    {Method::Post, "/transcribe-file", routes_transcribe_file::transcribe_file_route},
    {Method::Post, "/transcribe-file/stream", routes_transcribe_file::transcribe_file_stream_route},
    // voice-memo access
    {Method::Get, "/voice-memos/access", routes_voice_memos::access_route},
    {Method::Get, "/voice-memos/recording", routes_voice_memos::recording_route},
    {Method::Post, "/voice-memos/watch/stop", routes_voice_memos::watch_stop_route},
    {Method::Post, "/voice-memos/watch/start", routes_voice_memos::watch_start_route},
    {Method::Get, "/fda/status", routes_voice_memos::folder_access_status_route},
    {Method::Get, "/queue/positions", routes_gpu_scheduler::queue_positions_route},
    {Method::Post, "/transcriptions/open", routes_transcription_open::open_route},
    {Method::Post, "/vlm/caption-assets", routes_caption_requests::caption_assets_route},
    {Method::Post, "/models/whisper/prefetch", routes_models::whisper_prefetch_route},
    {Method::Get, "/dreamer/sessions", routes_rounds::sessions_route},
    {Method::Get, "/dreamer/sessions/pane", routes_rounds::pane_route},
    {Method::Post, "/dreamer/sessions/start", routes_rounds::start_session_route},
    {Method::Post, "/dreamer/sessions/kill", routes_rounds::kill_session_route},
    {Method::Post, "/dreamer/complete", routes_rounds::complete_route},
    {Method::Get, "/models/dreamer/status", routes_agent_model::status_route},
    {Method::Post, "/models/dreamer/prefetch", routes_agent_model::prefetch_route},
    // prerequisites
    {Method::Get, "/prerequisites", routes_prerequisites::list_route},
    {Method::Post, "/zel/maps", routes_revenue_maps::maps_route},
    // review requests for the desktop application's review view
    {Method::Post, "/review/open", routes_review::open_route},
    {Method::Get, "/review/requests", routes_review::requests_route},
});

}  // namespace

// Returns a view of the whole table, including rows whose offered check would keep them out of the
// server; that filter is applied in `start_server`. The table has static storage, so the span
// stays valid for the life of the process and copies nothing.
std::span<const Route> route_table() {
  return kRouteTable;
}

// Builds the state that handlers share. The desk must be made before the return statement: it
// takes a copy of `state`, while the first member of the braced list moves `state` away. Braced
// members are evaluated left to right, so a desk built in the last place would be given an empty
// pointer. Each call makes a new desk and new progress streams, so two contexts share the daemon
// state but neither of those.
RouteContext make_context(std::shared_ptr<DaemonState> state, const RouteSettings& settings) {
  auto desk = std::make_shared<listen::ListenDesk>(state);
  return RouteContext{std::move(state),
                      std::make_shared<routes_progress::ProgressStreams>(
                          settings.progress_ping, settings.progress_subscriber_limit),
                      std::move(desk)};
}

// Starts the background work, builds the routes and returns the running server, or the error of
// the step that failed. The order matters: the build info, the watch and the note queue come
// before the server, so no request can arrive ahead of them. They are also started before the
// router is built, so an error return from here does not mean that nothing was started.
Result<std::unique_ptr<http::Server>> start_server(const std::shared_ptr<DaemonState>& state,
                                                   http::ServerOptions options,
                                                   const RouteSettings& settings) {
  // Read once per process, before any request asks for it.
  build_info::bundle_build();
  // Comes before the loop below, which wraps the handlers with `track_in_flight` from the same
  // module, and so before a tracked request can run.
  runtime_watch::start(state);
  // Queued notes are delivered by this loop and not by a request, so it needs only the daemon
  // state, not the route context made next. Its start is limited to once per process, which means
  // a second call of `start_server` adds no second delivery loop.
  round_trigger::start_note_queue_loop(state);
  // Made once, outside the loop, so that the routes share it. A context per route would give each
  // its own listen desk and progress streams, and what one handler put there would be out of reach
  // for the others. The shared pointer is copied into the handlers and keeps the context alive
  // after this function returns.
  auto context = std::make_shared<RouteContext>(make_context(state, settings));
  // Collects the specs in table order; rows that are not offered leave no gap.
  std::vector<http::RouteSpec> specs;
  for (const Route& route : route_table()) {
    // The check runs here, once per server start, and not per request: if its answer changes
    // later, the route appears or disappears only at the next start. A null check means the route
    // is served, and testing for null first keeps a null pointer from being called. For example,
    // `/life/pieces` and `/life/pieces/back` both depend on `pieces_offered`, while
    // `/life/pieces/clue` has no check and stays.
    if (route.offered && !route.offered()) continue;
    // Adapts a table handler, which takes the context and the request, to the server's form, which
    // takes the request alone. `context` is captured by value because it is a local variable: a
    // captured reference would dangle once `start_server` returns, while the handlers go on being
    // called.
    http::Handler handler = [context, run = route.handler](const http::Request& request) {
      return run(*context, request);
    };
    // Stays empty for a route without a spool start. In the table only the two audio uploads,
    // `/listen/{id}/audio` and `/transcriptions/record`, have one.
    http::SpoolStart spool;
    // Wrap only a spool start that exists. A lambda around a null one would make `spool` look set,
    // and the call inside it would then go through a null pointer.
    if (route.spool)
      spool = [context, start = route.spool](const http::Request& head) {
        // Uses the same context as the route's handler, so both work on the same desk and daemon
        // state.
        return start(*context, head);
      };
    // The tracking wrapper goes around the handler only; the spool start is passed on as it is, so
    // its call is not counted as part of the tracked one. The body limit is copied from the row,
    // and rows that name none carry the default of `Route`. Both callables are moved, so neither
    // may be used after this line.
    specs.push_back({route.method, route.pattern,
                     runtime_watch::track_in_flight(std::move(handler)), route.body_limit,
                     std::move(spool)});
  }
  // A table the router rejects ends the function here with the given text as context, before any
  // server exists. The specs are moved into the router, which from now on holds the handlers and,
  // through them, the shared context.
  auto router =
      QM_TRY_CTX(http::Router::build(std::move(specs)), "Failed to build the route table");
  // Comes last because requests can be answered from here on. The caller owns the returned server;
  // a failure to start is handed back unchanged, without added context.
  return http::Server::start(std::move(router), std::move(options));
}

}  // namespace qm::routes
