#pragma once
// GET /progress: every progress event as a server-sent event, live, with a
// keep-alive comment while nothing happens.

#include <chrono>
#include <string_view>

#include "daemon/daemon_state.hpp"
#include "daemon/http.hpp"

namespace qm::routes_progress {

/// Quiet time after which a stream gets a keep-alive comment.
inline constexpr std::chrono::milliseconds kPingInterval{15'000};
inline constexpr std::string_view kPing = ": ping\n\n";

/// The answer of GET /progress: a stream that subscribes now and ends when
/// the client goes away, the channel closes or the server stops.
http::Response progress_route(DaemonState& state, std::chrono::milliseconds ping_interval);

}  // namespace qm::routes_progress
