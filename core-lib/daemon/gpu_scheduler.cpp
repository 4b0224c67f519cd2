/*
 * Queues GPU work and decides what runs next. Requests enter a heap under one mutex and wake the
 * waiting side; next_request takes one out and marks it active, and finish_request must follow to
 * clear that mark and count the job. The choice weighs priority and recency against keeping the
 * current model in use for a limited streak. The query methods read the same state under the same
 * mutex.
 */
#include "daemon/gpu_scheduler.hpp"

#include <algorithm>

#include "workers/gpu_job.hpp"

namespace qm::gpu_scheduler {

std::string_view work_type_text(WorkType type) {
  switch (type) {
    case WorkType::Whisper:
      return "whisper";
    case WorkType::Vlm:
      return "vlm";
    case WorkType::Triage:
      return "triage";
  }
  return "whisper";
}

bool goes_before(const GpuWorkRequest& a, const GpuWorkRequest& b) {
  // Higher priority wins, then the newer capture: 200 goes before 100, and a known time before
  // none. Equal or absent times fall back to the lower seq, so requests that tie leave in order of
  // arrival.
  if (a.priority != b.priority) return a.priority > b.priority;
  if (a.captured_at != b.captured_at) {
    if (a.captured_at && b.captured_at) return *a.captured_at > *b.captured_at;
    return a.captured_at.has_value();
  }
  return a.seq < b.seq;
}

std::string request_label(const GpuWorkRequest& request) {
  return std::string(work_type_text(request.work_type)) + ":" + request.asset_path.string();
}

void GpuScheduler::enqueue_request(std::optional<std::int64_t> captured_at, std::string model_name,
                                   std::filesystem::path asset_path, WorkType work_type,
                                   Priority priority) {
  {
    // seq is drawn under the same lock as the push, so numbers are unique and follow the order in
    // which requests enter the heap.
    std::lock_guard lock(mutex_);
    heap_.push_back(GpuWorkRequest{
        .captured_at = captured_at,
        .model_name = std::move(model_name),
        .asset_path = std::move(asset_path),
        .enqueued_at = std::chrono::steady_clock::now(),
        .seq = next_seq_++,
        .work_type = work_type,
        .priority = priority,
    });
    std::push_heap(heap_.begin(), heap_.end(), HeapOrder{});
  }
  // Notifying after the lock is released lets the woken thread take the mutex without waiting for
  // this one.
  wake_.notify_one();
}

void GpuScheduler::enqueue_immediate(std::optional<std::int64_t> captured_at,
                                     std::string model_name, std::filesystem::path asset_path,
                                     WorkType work_type) {
  enqueue_request(captured_at, std::move(model_name), std::move(asset_path), work_type,
                  Priority::Immediate);
}

QueueSummary GpuScheduler::queue_summary() {
  std::lock_guard lock(mutex_);
  QueueSummary summary;
  summary.active = active_;
  summary.queued = heap_.size();
  summary.processed = processed_;
  for (const auto& request : heap_) {
    switch (request.work_type) {
      case WorkType::Whisper:
        ++summary.whisper;
        if (gpu_job::has_path_component(request.asset_path.string(), "voice"))
          ++summary.voice;
        else
          ++summary.other_audio;
        break;
      case WorkType::Vlm:
        ++summary.vlm;
        break;
      case WorkType::Triage:
        ++summary.triage;
        break;
    }
  }
  return summary;
}

bool GpuScheduler::is_queued(const std::filesystem::path& asset_path) {
  // A request that is already running is not found here, because next_request removes it from the
  // heap.
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(heap_, [&](const auto& r) { return r.asset_path == asset_path; });
}

std::vector<QueueSnapshotItem> GpuScheduler::queue_positions(std::size_t limit) {
  std::vector<GpuWorkRequest> waiting;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the lock short; sorting and building the items then happen outside it, so the
    // list is a snapshot.
    waiting = heap_;
  }
  // A heap guarantees only its front, so listing requests in order needs a full sort. It ignores
  // the model streak, so the actual run order may differ.
  std::ranges::sort(waiting, goes_before);
  auto now = std::chrono::steady_clock::now();
  std::vector<QueueSnapshotItem> items;
  for (const auto& request : waiting) {
    if (items.size() >= limit) break;
    auto ago = now > request.enqueued_at ? now - request.enqueued_at
                                         : std::chrono::steady_clock::duration::zero();
    items.push_back(QueueSnapshotItem{
        .asset_path = request.asset_path.string(),
        .work_type = request.work_type,
        .priority = request.priority,
        .enqueued_at_ago_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(ago).count()),
        .model_name = request.model_name,
    });
  }
  return items;
}

bool GpuScheduler::is_empty() {
  std::lock_guard lock(mutex_);
  return heap_.empty();
}

std::optional<GpuWorkRequest> GpuScheduler::next_request() {
  std::lock_guard lock(mutex_);
  if (heap_.empty()) return std::nullopt;
  // Runs with the mutex held and a non-empty heap. It starts a new streak at 1 even when the model
  // stays the same.
  auto pop_top = [&] {
    std::pop_heap(heap_.begin(), heap_.end(), HeapOrder{});
    GpuWorkRequest top = std::move(heap_.back());
    heap_.pop_back();
    current_model_ = top.model_name;
    streak_ = 1;
    active_ = request_label(top);
    return top;
  };
  // Immediate work ends a streak at once, whatever model it needs.
  if (heap_.front().priority == Priority::Immediate) return pop_top();

  // With a limit of 3, a model taken by pop_top (streak 1) may be preferred twice more (2, 3); the
  // next call then takes the overall best request, so other models are not held back forever.
  if (current_model_ && streak_ < kStreakLimit) {
    // Keep the loaded model busy while it has work: the best request for it
    // goes first, ahead of other models' requests (Immediate aside).
    auto best = heap_.end();
    for (auto it = heap_.begin(); it != heap_.end(); ++it)
      if (it->model_name == *current_model_ && (best == heap_.end() || goes_before(*it, *best)))
        best = it;
    if (best != heap_.end()) {
      GpuWorkRequest chosen = std::move(*best);
      heap_.erase(best);
      // Erasing from the middle breaks the heap order, so it is rebuilt before the next push or
      // pop relies on it.
      std::make_heap(heap_.begin(), heap_.end(), HeapOrder{});
      ++streak_;
      active_ = request_label(chosen);
      return chosen;
    }
  }
  return pop_top();
}

void GpuScheduler::finish_request() {
  std::lock_guard lock(mutex_);
  // Only the active mark is cleared; the current model and its streak stay, so the next choice can
  // still favour that model.
  active_.reset();
  ++processed_;
}

bool GpuScheduler::has_immediate() {
  std::lock_guard lock(mutex_);
  return !heap_.empty() && heap_.front().priority == Priority::Immediate;
}

bool GpuScheduler::wait_for_work(std::stop_token stop) {
  return wake_.wait(stop);
}

std::uint64_t GpuScheduler::queued_total() {
  std::lock_guard lock(mutex_);
  // The running job counts too: three waiting and one active give 4, while queue_summary reports 3
  // as queued.
  return heap_.size() + (active_ ? 1 : 0);
}

std::uint64_t GpuScheduler::vlm_waiting() {
  std::lock_guard lock(mutex_);
  return std::ranges::count_if(heap_, [](const auto& r) { return r.work_type == WorkType::Vlm; });
}

std::optional<std::string> GpuScheduler::active_label() {
  std::lock_guard lock(mutex_);
  return active_;
}

std::shared_ptr<GpuScheduler> create() {
  return std::make_shared<GpuScheduler>();
}

}  // namespace qm::gpu_scheduler
