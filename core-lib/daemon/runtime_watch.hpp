#pragma once
// The runtime watch: a diagnostic that notices when the daemon's task pool has
// stopped running tasks, or when GET /status no longer answers, and says so in
// the log with the HTTP requests in flight at that moment. It never restarts,
// cancels or stops anything.
//
// Three pieces: a heartbeat that a short task on the task pool renews every
// 500 ms; the "runtime-watch" thread, outside the pool, that compares the
// heartbeat with the clock and probes GET /status over a raw connection; and
// the in-flight registry that every route fills through `track_in_flight`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_state.hpp"
#include "http/router.hpp"

namespace qm::runtime_watch {

/// Registers a request under its label; answers its number (1, 2, ... per
/// process, never reused).
std::uint64_t register_inflight(std::string label);
/// Forgets a request; an unknown number is ignored.
void unregister_inflight(std::uint64_t id);
/// The requests in flight for at least `min_age_secs`, oldest first, each
/// "{label} {age:.1}s".
std::vector<std::string> inflight_snapshot(std::uint64_t min_age_secs);

/// The label of a request: method, one space, the path of the target as the
/// client sent it (not decoded), without its query ("/" when empty).
std::string request_label(std::string_view method, std::string_view target);

/// Wraps a route handler so that its request is in the registry while it runs.
http::Handler track_in_flight(http::Handler inner);

/// Starts the heartbeat and the watch thread, which probes the HTTP API at
/// the state's bound port while the state lives; only the first call in a
/// process does anything.
void start(std::weak_ptr<DaemonState> state);

/// What one watch pass decides, apart from the clock and the network, so that
/// it can be stepped in tests.
struct WatchState {
  std::chrono::steady_clock::time_point last_probe;
  std::uint32_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> failure_time;
  bool stalled = false;
  std::uint64_t stall_heartbeat_ms = 0;
};

/// Probes GET /status. Errors: "connect: ...", "write: ...", "read: ...",
/// "answered ..." (the status line's start when it is not 200).
Status probe_status(std::uint16_t port);

/// Applies one probe outcome to the state; answers the warning to log, if any.
std::optional<std::string> after_probe(WatchState& state, const Status& probe, std::uint16_t port,
                                       std::uint64_t heartbeat_age_ms,
                                       std::chrono::steady_clock::time_point now);

/// Applies one heartbeat test to the state; answers the warning to log, if any.
std::optional<std::string> after_heartbeat(WatchState& state, std::uint64_t now_ms,
                                           std::uint64_t heartbeat_ms);

}  // namespace qm::runtime_watch
