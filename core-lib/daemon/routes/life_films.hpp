#pragma once
// The life screens' film routes: a month's film sets and events, keeping a
// cut, playing a studio file, and the films switch.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_life_films {

/// GET /life/films?period=YYYY-MM.
http::Response films_route(routes::RouteContext& context, const http::Request& request);
/// POST /life/films/keep {"set", "film"}.
http::Response keep_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/films/file?path=: a file under "Media/studios".
http::Response file_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/events?period=YYYY-MM.
http::Response events_route(routes::RouteContext& context, const http::Request& request);
/// GET and POST /life/films/setting.
http::Response get_setting_route(routes::RouteContext& context, const http::Request& request);
http::Response set_setting_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life_films
