#pragma once
// The breadcrumb routes: the active identity's sources (list, add or
// replace, remove, switch on or off), syncs on demand, the trails and the
// set-up notes of the chat trails. Every answer is 200 with a JSON object
// whose "ok" says whether the request did what it asked.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_breadcrumbs {

/// GET /breadcrumbs/sources.
http::Response sources_route(routes::RouteContext& context, const http::Request& request);
/// POST /breadcrumbs/sources: stores the source and starts its first import.
http::Response add_source_route(routes::RouteContext& context, const http::Request& request);
/// DELETE /breadcrumbs/sources/{id} and POST /breadcrumbs/sources/{id}/remove.
http::Response remove_source_route(routes::RouteContext& context, const http::Request& request);
/// POST /breadcrumbs/sources/{id}/toggle.
http::Response toggle_source_route(routes::RouteContext& context, const http::Request& request);
/// POST /breadcrumbs/sync: starts a sync of one source or of all.
http::Response sync_route(routes::RouteContext& context, const http::Request& request);
/// GET /breadcrumbs/trails.
http::Response trails_route(routes::RouteContext& context, const http::Request& request);
/// GET /breadcrumbs/trails/setup-note?kind=...
http::Response setup_note_route(routes::RouteContext& context, const http::Request& request);

/// POST /breadcrumbs/apple-health/days: the phone's health days.
http::Response phone_health_route(routes::RouteContext& context, const http::Request& request);
/// The body limit of the phone's route: weeks of 5-minute series.
inline constexpr std::size_t kPhoneHealthBodyLimit = 32 * 1024 * 1024;

}  // namespace qm::routes_breadcrumbs
