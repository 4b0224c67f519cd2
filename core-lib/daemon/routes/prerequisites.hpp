#pragma once
// GET /prerequisites: the outside programs agent sessions need on this
// computer, each with where it is, whether it is installed and how to
// install it; the application decides from it whether the engine can run.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_prerequisites {

http::Response list_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_prerequisites
