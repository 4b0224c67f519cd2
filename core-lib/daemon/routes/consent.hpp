#pragma once
// The consent banner's question and the company data session: GET /consent
// tells the application whether the person's acceptance is recorded (and
// closes the answered consent card first); GET and POST /zel/data-session
// read the session's state and hand the daemon the person's access token or
// their sign-out; POST /zel/companies looks companies up with it. The token is never answered, logged or stored.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_consent {

/// GET /consent: {"answered": …, "ok": true, "required": true}.
http::Response consent_route(routes::RouteContext& context, const http::Request& request);

/// GET /zel/data-session: the session status.
http::Response data_session_route(routes::RouteContext& context, const http::Request& request);
/// POST /zel/data-session: {"access_token", "workspace_id"?, "expires_at"?}
/// or {"signed_out": true}; the status with "ok" true, or "ok" false and
/// "expected access_token or signed_out".
http::Response set_data_session_route(routes::RouteContext& context, const http::Request& request);

/// POST /zel/companies: one action of the company look-up ("find",
/// "changes", "sources"); the action's answer as it stands.
http::Response companies_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_consent
