#pragma once
// The local model the agent runs on when the person chose the local model
// server as its backend: whether it is installed, and fetching it ahead of
// use.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_agent_model {

http::Response status_route(routes::RouteContext& context, const http::Request& request);
http::Response prefetch_route(routes::RouteContext& context, const http::Request& request);

/// Whether an installed model name is the configured one (a listed
/// ":latest" tag may be dropped from the installed name, never added).
bool same_model(std::string_view installed, std::string_view configured);

}  // namespace qm::routes_agent_model
