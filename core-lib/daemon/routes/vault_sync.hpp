#pragma once
// POST /vault-sync/now (waits for the worker's sync), /vault-sync/pull (asks
// for a pull and answers at once) and /vault-sync/plan (what a pull would do
// now, without writing anything).

#include "daemon/routes/route_context.hpp"

namespace qm::routes_vault_sync {

http::Response now_route(routes::RouteContext& context, const http::Request& request);
http::Response pull_route(routes::RouteContext& context, const http::Request& request);
http::Response plan_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_vault_sync
