#pragma once
// The review requests: an agent asks the daemon to show files to the person
// (POST /review/open), and the desktop application collects the asks
// (GET /review/requests) and opens them in its review view.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_review {

/// {"ok": true, "request": ReviewRequest} or {"ok": false, "error": text}.
http::Response open_route(routes::RouteContext& context, const http::Request& request);

/// {"requests": [ReviewRequest, ...]}, oldest first.
http::Response requests_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_review
