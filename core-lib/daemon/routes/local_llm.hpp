#pragma once
// The local model and vision-model routes: the status of the local model
// servers and their unload and release, reopening captioning after the
// circuit tripped, the consent to pull the vision model, the vision
// sidecar's restart and the recommended model settings. Every answer is 200.

#include "daemon/routes/route_context.hpp"

namespace qm::routes_local_llm {

/// GET /local-llm.
http::Response status_route(routes::RouteContext& context, const http::Request& request);
/// POST /local-llm/unload.
http::Response unload_route(routes::RouteContext& context, const http::Request& request);
/// POST /local-llm/release.
http::Response release_route(routes::RouteContext& context, const http::Request& request);
/// POST /vlm/resume.
http::Response vlm_resume_route(routes::RouteContext& context, const http::Request& request);
/// POST /vlm/model-pull-consent.
http::Response model_pull_consent_route(routes::RouteContext& context,
                                        const http::Request& request);
/// POST /sidecar/vlm/restart.
http::Response vlm_restart_route(routes::RouteContext& context, const http::Request& request);
/// POST /defaults/recommend.
http::Response recommend_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_local_llm
