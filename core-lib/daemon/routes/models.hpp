#pragma once
// GET /models/whisper/status: whether the configured speech model is on disk
// and how far its download has come. Changes nothing.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_models {

http::Response whisper_status_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_models
