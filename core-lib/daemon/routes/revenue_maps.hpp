#pragma once
// POST /zel/maps: the revenue maps of the vault — list them with their
// states, create one (and start its first growth round), scan one, archive
// and restore, pause and resume.

#include <memory>

#include <nlohmann/json.hpp>

#include "daemon/daemon_state.hpp"
#include "daemon/routes/route_context.hpp"

namespace qm::routes_revenue_maps {

/// The route's work on a JSON object body; never fails (a refusal is an
/// answer with "ok" false). Blocking.
nlohmann::json maps_action(const std::shared_ptr<DaemonState>& state, const nlohmann::json& body);

http::Response maps_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_revenue_maps
