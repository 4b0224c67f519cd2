#pragma once
// The bookkeeping screens' routes: the period-close runs and the round, a
// run's status, its close by hand, a line item's status and the accountant
// correspondence; the sets of books; and the favour ask after a close with
// its silence and outcome. Every answer is status 200 with "ok".

#include "daemon/routes/route_context.hpp"

namespace qm::routes_period_close {

/// GET /period-close/runs: {"ok": true, "runs": [...]}.
http::Response runs_route(routes::RouteContext& context, const http::Request& request);
/// GET /period-close/round: {"ok": true, "round": … or null, "scope": [...]}.
http::Response round_route(routes::RouteContext& context, const http::Request& request);
/// POST /period-close/run/status.
http::Response run_status_route(routes::RouteContext& context, const http::Request& request);
/// POST /period-close/run/close.
http::Response run_close_route(routes::RouteContext& context, const http::Request& request);
/// POST /period-close/material/status.
http::Response material_status_route(routes::RouteContext& context, const http::Request& request);
/// POST /period-close/run/correspondence.
http::Response correspondence_route(routes::RouteContext& context, const http::Request& request);

/// GET /period-close/books and GET /sets: the bookkeeping sets of books.
http::Response books_route(routes::RouteContext& context, const http::Request& request);
http::Response sets_route(routes::RouteContext& context, const http::Request& request);
/// POST /sets and POST /workspaces: refused in this edition.
http::Response add_set_route(routes::RouteContext& context, const http::Request& request);
http::Response add_workspace_route(routes::RouteContext& context, const http::Request& request);

/// POST /period-close/favour-ask: {"asked", "ok", "reason"}.
http::Response favour_ask_route(routes::RouteContext& context, const http::Request& request);
/// POST /tallyhand/asks/silence: {"ok": true, "silenced": …}.
http::Response asks_silence_route(routes::RouteContext& context, const http::Request& request);
/// POST /tallyhand/asks/outcome: {"ok": true}.
http::Response asks_outcome_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_period_close
