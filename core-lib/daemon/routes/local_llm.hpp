#pragma once
// The local model and vision-model routes: the status of the local model
// servers and their unload and release, reopening captioning after the
// circuit tripped, the consent to pull the vision model, the vision
// sidecar's restart and the recommended model settings. Every answer is 200.

#include <memory>

#include "daemon/daemon_state.hpp"
#include "http/message.hpp"

namespace qm::routes_local_llm {

http::Response status_route(DaemonState& state);
http::Response unload_route(DaemonState& state, const http::Request& request);
http::Response release_route(DaemonState& state);
http::Response vlm_resume_route(DaemonState& state);
http::Response model_pull_consent_route(const std::shared_ptr<DaemonState>& state,
                                        const http::Request& request);
http::Response vlm_restart_route(DaemonState& state);
http::Response recommend_route(const http::Request& request);

}  // namespace qm::routes_local_llm
