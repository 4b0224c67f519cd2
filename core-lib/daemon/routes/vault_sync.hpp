#pragma once
// POST /vault-sync/now (waits for the worker's sync), /vault-sync/pull (asks
// for a pull and answers at once) and /vault-sync/plan (what a pull would do
// now, without writing anything).

#include <functional>

#include "base/error.hpp"
#include "daemon/routes/route_context.hpp"
#include "records/vault_sync_records.hpp"

namespace qm::routes_vault_sync {

http::Response now_route(routes::RouteContext& context, const http::Request& request);
http::Response pull_route(routes::RouteContext& context, const http::Request& request);
http::Response plan_route(routes::RouteContext& context, const http::Request& request);

/// The plan's answer, the planner run on the blocking pool: 200 with the
/// plan, 500 with the planner's error, or 500 with "plan task failed: " and
/// the task's own failure when the task ended abnormally (it threw).
using Planner = std::function<Result<vault_sync_records::SyncPlan>()>;
http::Response plan_answer(Planner planner);

}  // namespace qm::routes_vault_sync
