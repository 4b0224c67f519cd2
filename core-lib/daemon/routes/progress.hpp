#pragma once
// GET /progress: every progress event as a server-sent event, live, with a
// keep-alive comment while nothing happens.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "daemon/daemon_state.hpp"
#include "daemon/routes/route_context.hpp"

namespace qm::routes_progress {

/// Quiet time after which a stream gets a keep-alive comment.
inline constexpr std::chrono::milliseconds kPingInterval{15'000};
inline constexpr std::string_view kPing = ": ping\n\n";
/// Streams open at once; one more is refused with 503.
inline constexpr std::size_t kSubscriberLimit = 256;
inline constexpr std::string_view kTooManySubscribers =
    "Service Unavailable: too many progress subscribers";

/// The streams of one route table: a single thread of their own moves every
/// subscriber's events to its connection, so no subscriber holds a thread.
class ProgressStreams {
 public:
  ProgressStreams(std::chrono::milliseconds ping_interval, std::size_t subscriber_limit);
  ProgressStreams(const ProgressStreams&) = delete;
  ProgressStreams& operator=(const ProgressStreams&) = delete;
  ~ProgressStreams();  // ends every stream

  /// A stream of the state's progress events that subscribes now and ends
  /// when the client goes away or the channel closes; 503 with
  /// `kTooManySubscribers` while the limit of streams is reached.
  http::Response open_stream(DaemonState& state);

 private:
  struct Hub;
  std::shared_ptr<Hub> hub_;
};

/// GET /progress: a stream of the context's progress streams.
http::Response progress_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_progress
