#pragma once
// The lists of GET /gpu-scheduler: what waits in the GPU queue and the jobs
// it finished lately. Written only, inside the route's answer (sorted keys).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "records/gpu_job_kind.hpp"

namespace qm::gpu_queue_records {

/// Queue priorities, lowest first.
enum class Priority { Low, Normal, High, Immediate };

/// How a GPU job ended.
enum class GpuOutcome { Success, Skipped, Failed };

struct QueueSnapshotItem {
  /// Lossy: bytes that are not text are written as U+FFFD.
  std::string asset_path;
  GpuJobKind work_type = GpuJobKind::Whisper;
  Priority priority = Priority::Normal;
  std::uint64_t enqueued_at_ago_ms = 0;
  std::string model_name;
  friend bool operator==(const QueueSnapshotItem&, const QueueSnapshotItem&) = default;
};

struct GpuCompletion {
  GpuJobKind work_type = GpuJobKind::Whisper;
  std::string model_name;
  std::string asset_path;
  /// RFC 3339 in UTC with the offset +00:00.
  std::string completed_at;
  std::uint64_t wall_ms = 0;
  GpuOutcome outcome = GpuOutcome::Success;
  /// Why a job was skipped or failed; none on success.
  std::optional<std::string> reason;
  std::optional<std::string> preview;
  std::optional<std::string> photo_uuid;
  std::optional<std::string> media_type;
  friend bool operator==(const GpuCompletion&, const GpuCompletion&) = default;
};

/// Answer of GET /gpu-scheduler while the scheduler runs.
struct GpuSchedulerAnswer {
  bool ok = true;
  bool running = true;
  std::uint64_t queue_size = 0;
  std::uint64_t whisper_pending = 0;
  std::uint64_t whisper_voice_pending = 0;
  std::uint64_t whisper_video_pending = 0;
  std::uint64_t vlm_pending = 0;
  std::uint64_t triage_pending = 0;
  std::optional<std::string> currently_processing;
  std::uint64_t items_processed_session = 0;
  std::uint64_t session_success = 0;
  std::uint64_t session_skipped = 0;
  std::uint64_t session_failed = 0;
  /// In the order the scheduler takes them.
  std::vector<QueueSnapshotItem> queue_items;
  /// Newest first, at most 30.
  std::vector<GpuCompletion> recent;
  friend bool operator==(const GpuSchedulerAnswer&, const GpuSchedulerAnswer&) = default;
};

/// Answer of GET /gpu-scheduler when the scheduler was not started.
struct GpuSchedulerOffAnswer {
  bool ok = true;
  bool running = false;
  std::string message = "GPU scheduler not started (workers off or disabled features)";
  friend bool operator==(const GpuSchedulerOffAnswer&, const GpuSchedulerOffAnswer&) = default;
};

/// A completion's look at the job's result: white-space runs joined into
/// single spaces, and a text longer than 160 characters cut to 160 and "…".
std::string completion_preview(std::string_view text);

}  // namespace qm::gpu_queue_records

namespace qm::codec {

template <>
struct DescribeEnum<gpu_queue_records::Priority> {
  using P = gpu_queue_records::Priority;
  static constexpr std::string_view name = "Priority";
  static constexpr auto values = std::to_array<EnumValue<P>>({
      {P::Low, "low"},
      {P::Normal, "normal"},
      {P::High, "high"},
      {P::Immediate, "immediate"},
  });
};

template <>
struct DescribeEnum<gpu_queue_records::GpuOutcome> {
  using O = gpu_queue_records::GpuOutcome;
  static constexpr std::string_view name = "GpuOutcome";
  static constexpr auto values = std::to_array<EnumValue<O>>({
      {O::Success, "success"},
      {O::Skipped, "skipped"},
      {O::Failed, "failed"},
  });
};

template <>
struct Describe<gpu_queue_records::QueueSnapshotItem> {
  using R = gpu_queue_records::QueueSnapshotItem;
  static constexpr std::string_view name = "QueueSnapshotItem";
  static constexpr auto fields = std::make_tuple(
      field("asset_path", &R::asset_path), field("work_type", &R::work_type),
      field("priority", &R::priority), field("enqueued_at_ago_ms", &R::enqueued_at_ago_ms),
      field("model_name", &R::model_name));
};

template <>
struct Describe<gpu_queue_records::GpuCompletion> {
  using R = gpu_queue_records::GpuCompletion;
  static constexpr std::string_view name = "GpuCompletion";
  static constexpr auto fields =
      std::make_tuple(field("work_type", &R::work_type), field("model_name", &R::model_name),
                      field("asset_path", &R::asset_path), field("completed_at", &R::completed_at),
                      field("wall_ms", &R::wall_ms), field("outcome", &R::outcome),
                      field("reason", &R::reason), field("preview", &R::preview),
                      field("photo_uuid", &R::photo_uuid), field("media_type", &R::media_type));
};

template <>
struct Describe<gpu_queue_records::GpuSchedulerAnswer> {
  using R = gpu_queue_records::GpuSchedulerAnswer;
  static constexpr std::string_view name = "GpuSchedulerAnswer";
  static constexpr auto fields = std::make_tuple(
      field("ok", &R::ok), field("running", &R::running), field("queue_size", &R::queue_size),
      field("whisper_pending", &R::whisper_pending),
      field("whisper_voice_pending", &R::whisper_voice_pending),
      field("whisper_video_pending", &R::whisper_video_pending),
      field("vlm_pending", &R::vlm_pending), field("triage_pending", &R::triage_pending),
      field("currently_processing", &R::currently_processing),
      field("items_processed_session", &R::items_processed_session),
      field("session_success", &R::session_success), field("session_skipped", &R::session_skipped),
      field("session_failed", &R::session_failed), field("queue_items", &R::queue_items),
      field("recent", &R::recent));
};

template <>
struct Describe<gpu_queue_records::GpuSchedulerOffAnswer> {
  using R = gpu_queue_records::GpuSchedulerOffAnswer;
  static constexpr std::string_view name = "GpuSchedulerOffAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("running", &R::running),
                                                 field("message", &R::message));
};

}  // namespace qm::codec
