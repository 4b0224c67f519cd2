#pragma once
// GET /gpu-scheduler: what the GPU dispatch loop is doing, what waits in its
// queue (the first 50 in dispatch order) and the jobs it finished lately.

#include "daemon/daemon_state.hpp"
#include "daemon/routes/route_context.hpp"
#include "records/gpu_queue_records.hpp"

namespace qm::routes_gpu_scheduler {

/// The running scheduler's answer, or none while no scheduler runs.
std::optional<gpu_queue_records::GpuSchedulerAnswer> scheduler_answer(DaemonState& state);

/// GET /gpu-scheduler.
http::Response gpu_scheduler_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_gpu_scheduler
