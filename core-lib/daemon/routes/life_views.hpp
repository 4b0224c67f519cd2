#pragma once
// The life screens' views of people and of time: the people list, what
// happened on this day in earlier years, and the clues the person adds to a
// period.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_life_views {

/// GET /life/people.
http::Response people_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/onthis?date=MM-DD&time=HH:MM&slots=1: 404 with an empty body
/// when there is nothing to show.
http::Response on_this_day_route(routes::RouteContext& context, const http::Request& request);
/// POST /life/pieces/clue {"period", "text"}: {"ok": true, "path"}, or 400
/// with the failure's text.
http::Response clue_route(routes::RouteContext& context, const http::Request& request);

/// GET /life/pieces and /life/pieces/back?period=KEY: a period's piece and
/// its back, or 404 with an empty body when the key names no piece.
bool pieces_offered();
http::Response pieces_route(routes::RouteContext& context, const http::Request& request);
http::Response pieces_back_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life_views
