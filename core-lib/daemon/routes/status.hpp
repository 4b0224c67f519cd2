#pragma once
// GET /health and GET /status: the daemon's liveness check and its status
// record, read from the shared state without changing anything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_state.hpp"
#include "daemon/routes/route_context.hpp"
#include "records/daemon_status.hpp"
#include "utils/platform.hpp"

namespace qm::routes_status {

/// GET /health.
http::Response health_route(routes::RouteContext& context, const http::Request& request);

/// The requests in the GPU scheduler's queue; 0 while there is no scheduler.
std::uint64_t pending_items(DaemonState& state);
/// "stalled" when the heartbeat is older than 600 s while work waits and no
/// transcription runs, else "ok".
std::string_view health_status(std::uint64_t heartbeat_age_secs, std::uint64_t pending,
                               bool transcription_active);

/// GET /status: the status record, built fresh from the state on each call.
http::Response status_route(routes::RouteContext& context, const http::Request& request);
/// The status record as GET /status writes it.
DaemonStatus build_status(DaemonState& state);

/// Where speech-to-text runs when the engine is on the GPU: this build's GPU
/// path for the processor it runs on.
WhisperBackend gpu_backend(Platform platform, bool x86_64);

/// One named step of a status call and the time from the call's start to its end.
struct StatusMark {
  std::string_view label;
  std::chrono::nanoseconds elapsed;
};
/// The warning a status call logs when it took more than 2 seconds; none otherwise.
std::optional<std::string> slow_status_warning(std::chrono::nanoseconds total,
                                               const std::vector<StatusMark>& marks);

}  // namespace qm::routes_status
