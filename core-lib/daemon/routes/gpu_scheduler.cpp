/*
 * Turns the GPU scheduler's state into two answers: a summary with counters, and a place in line
 * for each waiting file. The scheduler is fetched from the shared state on each call and may be
 * absent; the summary then becomes an "off" answer, while the places still come from the index.
 * The places combine two sources, the live queue first and the index's pending rows after it, with
 * one running number for each kind of work.
 */
#include "daemon/routes/gpu_scheduler.hpp"

#include "codec/codec.hpp"
#include "daemon/gpu_scheduler.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "codec/query.hpp"
#include "registry/queries.hpp"

namespace qm::routes_gpu_scheduler {

namespace {
constexpr std::size_t kQueueItemsShown = 50;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("gpu_scheduler_routes");
  return instance;
}
}  // namespace

std::optional<gpu_queue_records::GpuSchedulerAnswer> scheduler_answer(DaemonState& state) {
  auto scheduler =
      std::dynamic_pointer_cast<gpu_scheduler::GpuScheduler>(state.gpu_scheduler.get());
  if (!scheduler) return std::nullopt;
  // The counts come from one summary call; the items, recent jobs and session counters are read
  // separately afterwards, so they may differ by a job that moved in between.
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

QueuePositionsAnswer queue_positions(DaemonState& state, bool audio_only) {
  QueuePositionsAnswer out;
  // Places start at 1 and the counters carry on into the index rows below: with two audio files in
  // the queue, the first new audio row gets 3.
  std::uint64_t next_audio = 1, next_visual = 1;
  if (auto scheduler =
          std::dynamic_pointer_cast<gpu_scheduler::GpuScheduler>(state.gpu_scheduler.get())) {
    for (const auto& item : scheduler->queue_positions(std::numeric_limits<std::size_t>::max())) {
      if (item.work_type == GpuJobKind::Whisper)
        out.audio[item.asset_path] = next_audio++;
      else if (item.work_type == GpuJobKind::Vlm && !audio_only)
        out.visual[item.asset_path] = next_visual++;
    }
  }
  state.registry->with_index([&](const RegistryIndex* index) {
    if (!index) return;
    auto pending = registry::queue_positions(*index);
    if (!pending) {
      // A failed query keeps the places already taken from the scheduler's queue and only leaves
      // out the index's part.
      logger()->warn("queue_positions: SQL tail failed: {}", pending.error().display());
      return;
    }
    auto tail = [](const std::map<std::string, std::int64_t>& rows,
                   std::map<std::string, std::uint64_t>& into, std::uint64_t& next) {
      // The map is sorted by path, so the pairs are rebuilt with the row number first to sort by
      // row.
      std::vector<std::pair<std::int64_t, std::string>> ordered;
      for (const auto& [path, row] : rows)
        ordered.emplace_back(row, path);
      std::sort(ordered.begin(), ordered.end());
      // emplace leaves a path that already has a place untouched, and the number advances only on
      // an insert, so no gap appears. With b already at 1, `next` 3 and the rows a:7, b:3, c:5, b
      // is skipped, c gets 3 and a gets 4.
      for (const auto& [row, path] : ordered)
        if (into.emplace(path, next).second) ++next;
    };
    tail(pending->audio, out.audio, next_audio);
    if (!audio_only) tail(pending->visual, out.visual, next_visual);
  });
  return out;
}

http::Response queue_positions_route(routes::RouteContext& context, const http::Request& request) {
  bool audio_only = false;
  // Each "only" overwrites the one before, so the last in the query decides.
  for (const auto& [key, value] : codec::parse_form_urlencoded(request.query))
    if (key == "only") audio_only = value == "audio";
  auto positions = queue_positions(*context.state, audio_only);
  return http::Response::json(codec::write_json_value(
      {{"audio", nlohmann::json(positions.audio)}, {"visual", nlohmann::json(positions.visual)}}));
}

}  // namespace qm::routes_gpu_scheduler
