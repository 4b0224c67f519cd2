#pragma once
// The round-permissions screen of the desktop application: GET
// /round-permissions (what the person allowed and refused for good), POST
// /round-permissions/remove (take an allowance back) and POST
// /round-permissions/answer (the person's answer on a card; only with the
// X-Answer-Token header).

#include "daemon/routes/route_context.hpp"

namespace qm::routes_round_permissions {

http::Response list_route(routes::RouteContext& context, const http::Request& request);
http::Response remove_route(routes::RouteContext& context, const http::Request& request);
http::Response answer_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_round_permissions
