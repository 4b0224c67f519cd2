#pragma once
// POST /vlm/caption-assets: photos named by their identifiers are captioned
// now, ahead of the scanners. The route checks that the local model server
// answers and holds the configured vision model, then queues one caption
// request per photo the index knows. Answers are {"ok": true, "queued": n,
// "missing": [...], "model": M} or {"ok": false, "reason": code, ...}.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_caption_requests {

http::Response caption_assets_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_caption_requests
