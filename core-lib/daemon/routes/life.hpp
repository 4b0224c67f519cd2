#pragma once
// The life screens' routes that read the archive laid out in time.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_life {

/// GET /life/month-timeline?month=YYYY-MM: the month day by day, with
/// "ok": true, or {"ok": false, "error": ...}.
http::Response month_timeline_route(routes::RouteContext& context, const http::Request& request);

/// GET /week and POST /week/setup: the week ahead belongs to the editions
/// that run workstreams; this one refuses both.
http::Response week_route(routes::RouteContext& context, const http::Request& request);
http::Response week_setup_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life
