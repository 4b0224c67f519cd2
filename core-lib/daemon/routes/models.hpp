#pragma once
// GET /models/whisper/status: whether the configured speech model is on disk
// and how far its download has come. Changes nothing. POST
// /models/whisper/prefetch fetches it ahead of the first transcription.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_models {

http::Response whisper_status_route(routes::RouteContext& context, const http::Request& request);

/// POST /models/whisper/prefetch: starts the download of the configured
/// speech model when it is not ready, and answers at once with how much of
/// it is on disk ("ready", "started", "bytes_present", "bytes_expected").
http::Response whisper_prefetch_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_models
