#pragma once
// The life archive's People map: creating its notes, drawing it, one person
// and what the user says about someone. Every answer is 200 with a JSON
// object; failures are told inside it.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_life_map {

/// POST /life/map/sync: {"written": n} or {"error": text}.
http::Response sync_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/map/view?view=&locale=&focus=&screen=.
http::Response view_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/map/person?slug=.
http::Response person_route(routes::RouteContext& context, const http::Request& request);
/// POST /life/map/say {"slug", "who", "words"}.
http::Response say_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life_map
