#pragma once
// The machine's side of the API: the power state that the desktop
// application reports (POST and GET /power-state) and the history of the
// daemon's and its helpers' memory and processor use (GET /resources/history).

#include "daemon/routes/route_context.hpp"
#include "records/system_records.hpp"

namespace qm::routes_system {

http::Response set_power_state_route(routes::RouteContext& context, const http::Request& request);
http::Response power_state_route(routes::RouteContext& context, const http::Request& request);
http::Response resource_history_route(routes::RouteContext& context, const http::Request& request);

/// The stored power state (Ac until the application reports one).
system_records::PowerMode power_state();

}  // namespace qm::routes_system
