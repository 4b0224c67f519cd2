#pragma once
// GET /gpu-scheduler: what the GPU dispatch loop is doing, what waits in its
// queue (the first 50 in dispatch order) and the jobs it finished lately.

#include "daemon/daemon_state.hpp"
#include <cstdint>
#include <map>
#include <string>

#include "daemon/routes/route_context.hpp"
#include "records/gpu_queue_records.hpp"

namespace qm::routes_gpu_scheduler {

/// The running scheduler's answer, or none while no scheduler runs.
std::optional<gpu_queue_records::GpuSchedulerAnswer> scheduler_answer(DaemonState& state);

/// GET /gpu-scheduler.
http::Response gpu_scheduler_route(routes::RouteContext& context, const http::Request& request);

/// The places in line of the files waiting for a transcription ("audio")
/// and a caption ("visual"): the scheduler's queue in dispatch order, then
/// the index's pending rows nobody queued yet. "only=audio" leaves
/// "visual" empty.
struct QueuePositionsAnswer {
  std::map<std::string, std::uint64_t> audio, visual;
};
QueuePositionsAnswer queue_positions(DaemonState& state, bool audio_only);

/// GET /queue/positions: {"audio": {path: n, ...}, "visual": {...}}.
http::Response queue_positions_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_gpu_scheduler
