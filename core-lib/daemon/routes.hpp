#pragma once
// The daemon's HTTP API: its route table and the start of its server. A new
// route is one row in `route_table`; its handler lives in the routes file of
// its group (routes_status, routes_progress, routes_control, routes_obsidian,
// routes_vault_sync).

#include <chrono>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "http/server.hpp"
#include "http/router.hpp"
#include "daemon/routes/progress.hpp"

namespace qm::routes {

struct RouteSettings {
  /// Keep-alive interval of GET /progress (shorter only in tests).
  std::chrono::milliseconds progress_ping = routes_progress::kPingInterval;
  /// Progress streams open at once.
  std::size_t progress_subscriber_limit = routes_progress::kSubscriberLimit;
};

/// The route table, every handler holding its own reference to the state.
std::vector<http::RouteSpec> route_table(const std::shared_ptr<DaemonState>& state,
                                           const RouteSettings& settings);

/// Builds the router over the state and serves it on 127.0.0.1 at
/// `options.port` (0: a port the system assigns; see `Server::port`).
/// The first call in a process also starts the runtime watch over the state.
Result<std::unique_ptr<http::Server>> start_server(
    const std::shared_ptr<DaemonState>& state, http::ServerOptions options,
    const RouteSettings& settings = {});

}  // namespace qm::routes
