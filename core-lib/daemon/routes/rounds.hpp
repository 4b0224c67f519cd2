#pragma once
// The round routes: start or feed a round (trigger), message the round
// that works now, and the agent sessions' list, panes, start, end and end
// signal.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_rounds {

http::Response trigger_route(routes::RouteContext& context, const http::Request& request);
http::Response message_route(routes::RouteContext& context, const http::Request& request);
http::Response sessions_route(routes::RouteContext& context, const http::Request& request);
http::Response pane_route(routes::RouteContext& context, const http::Request& request);
http::Response start_session_route(routes::RouteContext& context, const http::Request& request);
http::Response kill_session_route(routes::RouteContext& context, const http::Request& request);
http::Response complete_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_rounds
