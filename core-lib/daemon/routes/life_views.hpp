#pragma once
// The life screens' views of people and of time: the people list, what
// happened on this day in earlier years, and the clues the person adds to a
// period.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_life_views {

/// GET /life/people.
http::Response people_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life_views
