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
#include "utils/task_pool.hpp"
#include "workers/worker_types.hpp"

namespace qm::worker_manager {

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
std::optional<WorkerTask> start_worker(worker_types::WorkerInputs inputs);

}  // namespace qm::worker_manager
