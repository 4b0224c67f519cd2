#pragma once
// The daemon's HTTP API: its route table and the start of its server. A new
// route is one row in `daemon_routes`; its handler lives in the routes file of
// its group.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/http_server.hpp"
#include "daemon/progress.hpp"
#include "daemon/router.hpp"
#include "records/obsidian_answers.hpp"
#include "records/shared_records.hpp"
#include "utils/platform.hpp"

namespace qm::server {

struct RouteSettings {
  /// Keep-alive interval of GET /progress (shorter only in tests).
  std::chrono::milliseconds progress_ping = kProgressPingInterval;
};

/// The route table, every handler holding its own reference to the state.
std::vector<RouteSpec> daemon_routes(const std::shared_ptr<DaemonState>& state,
                                     const RouteSettings& settings);

/// Builds the router over the state and serves it on 127.0.0.1 at
/// `options.port` (0: a port the system assigns; see `HttpServer::port`).
Result<std::unique_ptr<HttpServer>> start_server(const std::shared_ptr<DaemonState>& state,
                                                 ServerOptions options,
                                                 const RouteSettings& settings = {});

// ---- status group (routes_status.cpp) ---------------------------------------

/// GET /health.
Response health_route(DaemonState& state);

/// The requests in the GPU scheduler's queue; 0 while there is no scheduler.
std::uint64_t pending_items(DaemonState& state);
/// "stalled" when the heartbeat is older than 600 s while work waits and no
/// transcription runs, else "ok".
std::string_view health_status(std::uint64_t heartbeat_age_secs, std::uint64_t pending,
                               bool transcription_active);

/// GET /status: the status record, built fresh from the state on each call.
Response status_route(DaemonState& state);
/// The status record as GET /status writes it.
DaemonStatus build_status(DaemonState& state);

/// Where speech-to-text runs when the engine is on the GPU: this build's GPU
/// path for the processor it runs on.
WhisperBackend gpu_backend(Platform platform, bool x86_64);

/// One named step of a status call and the time from the call's start to its end.
struct StatusMark {
  std::string_view label;
  std::chrono::nanoseconds elapsed;
};
/// The warning a status call logs when it took more than 2 seconds; none otherwise.
std::optional<std::string> slow_status_warning(std::chrono::nanoseconds total,
                                               const std::vector<StatusMark>& marks);

// ---- Obsidian plug-in group (routes_obsidian.cpp) ---------------------------

/// GET /obsidian/status and POST /obsidian/install on the configured Notes
/// folder; both answer 200, an install failure with "ok" false.
Response obsidian_status_route(const Request& request);
Response obsidian_install_route(const Request& request);
/// Their answers for a given Notes folder.
ObsidianStatus obsidian_status(const std::filesystem::path& notes_dir);
ObsidianInstallAnswer obsidian_install(const std::filesystem::path& notes_dir);

/// The bound port of the HTTP API, recorded once the listener is up (0 before).
void set_daemon_port(std::uint16_t port);
std::uint16_t daemon_port();

}  // namespace qm::server
