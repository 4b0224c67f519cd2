#pragma once
// The dreamer routes: start or feed a round (trigger), message the round
// that works now.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_dreamer {

http::Response trigger_route(routes::RouteContext& context, const http::Request& request);
http::Response message_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_dreamer
