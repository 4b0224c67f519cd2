#pragma once
// POST /process/start, /process/stop, /index/rebuild and /generate-entities:
// a client steers the daemon's background processing. Each answers at once
// with status 200; the two background jobs report through progress events.

#include "daemon/daemon_state.hpp"
#include "daemon/routes/route_context.hpp"

namespace qm::routes_control {

/// Switches the workers-running flag on ("daemon-workers-starting"), or
/// refuses when it is already on.
http::Response process_start_route(routes::RouteContext& context, const http::Request& request);
/// Switches the flag off ("daemon-workers-stopping"), or refuses when it is
/// already off.
http::Response process_stop_route(routes::RouteContext& context, const http::Request& request);
/// Starts a full rebuild of the published index on a task of its own; a
/// rebuild already running makes the new one skip.
http::Response index_rebuild_route(routes::RouteContext& context, const http::Request& request);
/// Starts an entity generation on a task of its own.
http::Response generate_entities_route(routes::RouteContext& context, const http::Request& request);

/// The entity generation behind POST /generate-entities: reports
/// "entity-generation-started", then "entity-generation-complete" with the
/// totals or "entity-generation-error".
void generate_entities_task(DaemonState& state);

}  // namespace qm::routes_control
