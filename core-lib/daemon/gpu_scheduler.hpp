#pragma once
// The GPU work queue: the one place where speech-to-text, photo captions and
// triage wait for the graphics processor. Producers (the scanners, the routes
// a person waits on) queue requests; the dispatch loop alone takes them, one
// at a time, in priority order, keeping one model loaded for a streak of at
// most ten picks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_state.hpp"
#include "records/gpu_queue_records.hpp"
#include "utils/notify.hpp"

namespace qm::gpu_scheduler {

using WorkType = GpuJobKind;
using Priority = gpu_queue_records::Priority;
using QueueSnapshotItem = gpu_queue_records::QueueSnapshotItem;

/// "whisper", "vlm", "triage".
std::string_view work_type_text(WorkType type);

struct GpuWorkRequest {
  std::optional<std::int64_t> captured_at;  // only used for ordering
  std::string model_name;
  std::filesystem::path asset_path;
  std::chrono::steady_clock::time_point enqueued_at;
  std::uint64_t seq = 0;
  WorkType work_type = WorkType::Whisper;
  Priority priority = Priority::Low;
};

/// True when `a` leaves the queue before `b`: higher priority, then newer
/// capture time (a known time before none), then first in.
bool goes_before(const GpuWorkRequest& a, const GpuWorkRequest& b);

/// The label of a running request: "vlm:" followed by the path, and so on.
std::string request_label(const GpuWorkRequest& request);

struct QueueSummary {
  std::optional<std::string> active;
  std::uint64_t queued = 0;
  std::uint64_t whisper = 0, vlm = 0, triage = 0;
  std::uint64_t processed = 0;
  std::uint64_t voice = 0;        // whisper requests below a "voice" folder
  std::uint64_t other_audio = 0;  // the other whisper requests
};

inline constexpr std::uint32_t kStreakLimit = 10;

class GpuScheduler final : public GpuQueue {
 public:
  void enqueue_request(std::optional<std::int64_t> captured_at, std::string model_name,
                       std::filesystem::path asset_path, WorkType work_type, Priority priority);
  /// For work a person waits for: priority Immediate.
  void enqueue_immediate(std::optional<std::int64_t> captured_at, std::string model_name,
                         std::filesystem::path asset_path, WorkType work_type);

  QueueSummary queue_summary();
  /// Whether any waiting request (of any kind) has this path, compared
  /// component by component; the running request does not count.
  bool is_queued(const std::filesystem::path& asset_path);
  /// The first `limit` waiting requests in plain request order.
  std::vector<QueueSnapshotItem> queue_positions(std::size_t limit);

  // ---- the dispatch loop's side
  bool is_empty();
  /// Removes and answers the next request to run, and marks it active.
  std::optional<GpuWorkRequest> next_request();
  /// Clears the active label and counts one processed request.
  void finish_request();
  /// Whether the top of the queue is an Immediate request.
  bool has_immediate();
  /// Waits until a request was queued since the last wait (a wake-up given
  /// while nobody waits is kept); false when `stop` fired.
  bool wait_for_work(std::stop_token stop);

  // ---- what the routes ask (GpuQueue)
  std::uint64_t queued_total() override;
  std::uint64_t vlm_waiting() override;
  std::optional<std::string> active_label() override;

 private:
  struct HeapOrder {
    bool operator()(const GpuWorkRequest& a, const GpuWorkRequest& b) const {
      return goes_before(b, a);
    }
  };

  std::mutex mutex_;
  std::vector<GpuWorkRequest> heap_;
  std::optional<std::string> active_;
  std::optional<std::string> current_model_;
  std::uint64_t next_seq_ = 0;
  std::uint64_t processed_ = 0;
  std::uint32_t streak_ = 0;
  Notify wake_;
};

/// A fresh, empty queue.
std::shared_ptr<GpuScheduler> create();

}  // namespace qm::gpu_scheduler
