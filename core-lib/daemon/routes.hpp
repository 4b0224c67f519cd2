#pragma once
// The daemon's HTTP API: its route table and the start of its server.
//
// Every route has one shape, `http::Response handler(routes::RouteContext&,
// const http::Request&)` (daemon/routes/route_context.hpp), and is one row of
// the route table in routes.cpp. The handlers live in one file per group of
// routes under daemon/routes/, each in namespace `routes_<group>`; these are
// all the groups:
//
//   status                GET /health, GET /status
//   progress              GET /progress (server-sent events)
//   gpu_scheduler         GET /gpu-scheduler
//   control               POST /process/start, /process/stop, /index/rebuild,
//                         /generate-entities
//   entities              GET /entity/{type}/{slug}, POST /entity/{type}/{slug}/field,
//                         /entity/{type}/{slug}/notes
//   models                GET /models/whisper/status
//   obsidian              GET /obsidian/status, POST /obsidian/install
//   photos                GET /photos/probe, POST /photos/rescan,
//                         GET /photos/{uuid}, /photos/{uuid}/original,
//                         /photos/{uuid}/live, GET and POST /media-folders,
//                         GET /fda/explore
//   voice_memos           POST /voice-memos/rescan
//   vault_sync            POST /vault-sync/now, /vault-sync/pull, /vault-sync/plan
//   system                POST and GET /power-state, GET /resources/history
//   local_llm             GET /local-llm, POST /local-llm/unload,
//                         /local-llm/release, /vlm/resume,
//                         /vlm/model-pull-consent, /sidecar/vlm/restart,
//                         /defaults/recommend
//   transcriptions        GET /transcriptions, POST /transcriptions/accept,
//                         /transcriptions/delete-source-audio,
//                         /transcriptions/delete, /transcriptions/abort,
//                         /transcriptions/force-retranscribe, /retry,
//                         /migrations/voice-memo/dedup,
//                         /migrations/voice-memo/title-backfill
//   transcription_import  POST /transcriptions/import-file
//   consent               GET /consent, GET and POST /zel/data-session,
//                         POST /zel/companies
//   period_close          GET /period-close/runs, /period-close/round,
//                         POST /period-close/run/status, /period-close/run/close,
//                         /period-close/material/status,
//                         /period-close/run/correspondence,
//                         GET /period-close/books, GET and POST /sets,
//                         POST /workspaces, /period-close/favour-ask,
//                         /tallyhand/asks/silence, /tallyhand/asks/outcome
//   docs                  POST /docs/write

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/routes/progress.hpp"
#include "daemon/routes/route_context.hpp"
#include "http/server.hpp"

namespace qm::routes {

struct RouteSettings {
  /// Keep-alive interval of GET /progress (shorter only in tests).
  std::chrono::milliseconds progress_ping = routes_progress::kPingInterval;
  /// Progress streams open at once.
  std::size_t progress_subscriber_limit = routes_progress::kSubscriberLimit;
};

/// Every route of the API, one row each, grouped as listed above.
std::span<const Route> route_table();

/// The context the handlers of one server share.
RouteContext make_context(std::shared_ptr<DaemonState> state, const RouteSettings& settings = {});

/// Builds the router over the state and serves it on 127.0.0.1 at
/// `options.port` (0: a port the system assigns; see `Server::port`).
/// The first call in a process also starts the runtime watch over the state.
Result<std::unique_ptr<http::Server>> start_server(const std::shared_ptr<DaemonState>& state,
                                                   http::ServerOptions options,
                                                   const RouteSettings& settings = {});

}  // namespace qm::routes
