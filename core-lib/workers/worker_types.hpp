#pragma once
// What the worker table and its workers share: the inputs a worker body
// receives, the period a periodic worker runs at and the media watcher's
// rescan signal. The workers include this, never the table, so that the
// table can include every worker.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "services/entities/known_places.hpp"
#include "utils/app_events.hpp"
#include "utils/notify.hpp"

namespace qm {
struct RegistrySlot;
}  // namespace qm

namespace qm::worker_types {

/// Everything a worker body may receive; the chosen body takes its own and
/// the rest is released.
struct WorkerInputs {
  std::string name;
  std::filesystem::path registry_dir;
  std::filesystem::path notes_dir;
  std::filesystem::path data_dir;
  std::string agent_program;  // empty when none was found
  std::shared_ptr<EventEmitter> events;
  /// The daemon's index; workers reach it through with_index.
  std::shared_ptr<RegistrySlot> registry;
  /// The knowledge graph's known places; empty while it is not part of the
  /// build.
  known_places::Loader load_places;
  std::shared_ptr<Notify> scan_signal;
  std::shared_ptr<std::atomic<bool>> scheduler_flag;
  std::shared_ptr<std::atomic<bool>> transcription_active;
  /// Whether the photo library may be read (blocking); none: it may not.
  std::function<bool()> photos_access_granted;
};

/// A periodic worker's period: `normal`, or the milliseconds of
/// QM_WORKER_PERIOD_MS when set (tests run the photo workers quickly).
std::chrono::milliseconds period_or_override(std::chrono::milliseconds normal);

/// The media watcher's process-wide rescan signal (created on first use).
std::shared_ptr<Notify> media_rescan_signal();

}  // namespace qm::worker_types
