#include "daemon/routes/gpu_scheduler.hpp"

#include "codec/codec.hpp"
#include "daemon/gpu_scheduler.hpp"

namespace qm::routes_gpu_scheduler {

namespace {
constexpr std::size_t kQueueItemsShown = 50;
}

std::optional<gpu_queue_records::GpuSchedulerAnswer> scheduler_answer(DaemonState& state) {
  auto scheduler =
      std::dynamic_pointer_cast<gpu_scheduler::GpuScheduler>(state.gpu_scheduler.get());
  if (!scheduler) return std::nullopt;
  auto summary = scheduler->queue_summary();
  gpu_queue_records::GpuSchedulerAnswer answer;
  answer.queue_size = summary.queued;
  answer.whisper_pending = summary.whisper;
  answer.whisper_voice_pending = summary.voice;
  answer.whisper_video_pending = summary.other_audio;
  answer.vlm_pending = summary.vlm;
  answer.triage_pending = summary.triage;
  answer.currently_processing = summary.active;
  answer.items_processed_session = summary.processed;
  answer.queue_items = scheduler->queue_positions(kQueueItemsShown);
  answer.recent = state.gpu_recent_jobs.get();
  answer.session_success = state.gpu_jobs_success.load();
  answer.session_skipped = state.gpu_jobs_skipped.load();
  answer.session_failed = state.gpu_jobs_failed.load();
  return answer;
}

http::Response gpu_scheduler_route(routes::RouteContext& context, const http::Request&) {
  if (auto answer = scheduler_answer(*context.state))
    return http::json_answer(*answer, 200, codec::KeyOrder::Sorted);
  return http::json_answer(gpu_queue_records::GpuSchedulerOffAnswer{}, 200,
                           codec::KeyOrder::Sorted);
}

}  // namespace qm::routes_gpu_scheduler
