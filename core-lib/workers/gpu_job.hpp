#pragma once
// What the dispatch of every GPU job kind (transcription, caption, triage)
// shares: the outcome it answers the GPU scheduler's loop, where it reports
// (the index row it refreshes, the events it sends), and how it tells a
// voice memo's path from a video's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/gpu_queue_records.hpp"

namespace qm {
struct RegistrySlot;
class EventEmitter;
}  // namespace qm

namespace qm::gpu_job {

using Outcome = gpu_queue_records::GpuOutcome;

/// What came of one job, as the GPU scheduler's loop records it.
struct JobOutcome {
  Outcome kind = Outcome::Success;
  std::string reason;  // empty on success

  static JobOutcome success() { return {}; }
  static JobOutcome skipped(std::string reason) { return {Outcome::Skipped, std::move(reason)}; }
  static JobOutcome failed(std::string reason) { return {Outcome::Failed, std::move(reason)}; }
  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
};

/// Where a job's dispatch reports. Without a registry slot no index row is
/// refreshed; without an emitter nothing is announced.
struct JobReport {
  RegistrySlot* registry = nullptr;
  EventEmitter* events = nullptr;
};

/// Re-reads a note into the registry index (removing its row when the note
/// is gone) and emits "timeline-updated"; nothing without an open index.
void update_index_for_file(RegistrySlot& registry, EventEmitter& events,
                           const std::filesystem::path& note);

/// The same through a report that has both; nothing otherwise.
void update_index_for_file(const JobReport& report, const std::filesystem::path& note);

/// Whether the path, split at '/' and '\', has a component equal to `name`.
bool has_path_component(std::string_view path, std::string_view name);

}  // namespace qm::gpu_job
