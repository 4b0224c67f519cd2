#pragma once
// The worker manager: the one place that knows, for each worker name, which
// worker body runs and which of the daemon's shared inputs it receives.
// Which names start, in which order and under which switches is its caller's
// choice (the start-up of sidecars and workers).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "services/entities/known_places.hpp"
#include "utils/app_events.hpp"
#include "utils/notify.hpp"
#include "utils/task_pool.hpp"

namespace qm {
struct RegistrySlot;
}  // namespace qm

namespace qm::worker_manager {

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

/// A started worker's task; dropping it leaves the task running.
using WorkerTask = task_pool::JoinHandle<void>;

/// How the manager knows a name.
enum class WorkerKind {
  Body,      // a worker of the table whose body is part of this build
  NotBuilt,  // a worker of the table whose body is not part of this build yet
  NoTask,    // a worker that has no task on this platform
  Unknown,   // not a worker name (names match exactly, case included)
};
WorkerKind kind_of(std::string_view name);

/// Starts the named worker's task and answers its handle; none for a worker
/// without a task here and for an unknown name (logged at error). Calling it
/// twice with one name starts two tasks: callers keep the set they started.
std::optional<WorkerTask> start_worker(WorkerInputs inputs);

/// A periodic worker's period: `normal`, or the milliseconds of
/// QM_WORKER_PERIOD_MS when set (tests run the photo workers quickly).
std::chrono::milliseconds period_or_override(std::chrono::milliseconds normal);

/// The media watcher's process-wide rescan signal (created on first use).
std::shared_ptr<Notify> media_rescan_signal();

}  // namespace qm::worker_manager
