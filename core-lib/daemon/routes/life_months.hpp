#pragma once
// The life screens' routes of the written month and year entries and of the
// home narrative.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_life_months {

/// GET /life/months: {"months": [...], "months_dir": ...}.
http::Response months_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/months/{period}: the month with its body; 404 without a body
/// for a period that is not a month or a note that cannot be read.
http::Response month_route(routes::RouteContext& context, const http::Request& request);
/// PUT /life/months/{period} with {"body": ...}: saves the month's text and
/// answers it; 400 with the error as plain text.
http::Response save_month_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/years: {"years": [...]}, each year with its months.
http::Response years_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/years/{year}: the year with its body; 404 as for a month.
http::Response year_route(routes::RouteContext& context, const http::Request& request);
/// GET /life/era-candidates: {"eras": [...], "ok": true}, or {"error": ...,
/// "ok": false} ("Index not initialized" before the index is open).
http::Response era_candidates_route(routes::RouteContext& context, const http::Request& request);
/// GET /home/narrative: the five life notes of the home screen.
http::Response narrative_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life_months
