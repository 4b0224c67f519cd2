#pragma once
// The last step of a daemon start: the vault's folder tree, the agent
// program, the local model server when captions or the AI engine need it,
// every background worker the feature switches enable, the two fixed tasks,
// and the supervisor that starts workers switched on later.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_state.hpp"
#include "models/app_config.hpp"
#include "workers/worker_manager.hpp"

namespace qm::worker_launch {

/// One worker of the plan and whether the switches enable it.
struct PlanEntry {
  std::string_view name;
  bool enabled = false;
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

/// The fifteen workers in start order, each enabled by the feature switches.
std::vector<PlanEntry> worker_plan(const AppFeatures& features);

/// What each worker start is given.
struct WorkerLaunchContext {
  std::filesystem::path registry_dir;
  std::filesystem::path notes_dir;
  std::filesystem::path data_dir;
  std::string agent_program;
  std::shared_ptr<DaemonState> state;
};

/// Whether "Notes" inside the data folder is a symbolic link (its own metadata).
bool notes_folder_is_link(const std::filesystem::path& data_dir);

/// Runs the launch; never fails (every failure is printed or logged) and
/// answers the started tasks' handles, which the caller keeps.
std::vector<worker_manager::WorkerTask> start_sidecars_and_workers(
    const AppConfig& config, const std::filesystem::path& registry_dir,
    const std::shared_ptr<DaemonState>& state);

/// One pass of the worker supervisor over the current switches: starts
/// enabled workers not yet known and reports known ones switched off (once).
struct SupervisorSets {
  std::vector<std::string> known;
  std::vector<std::string> reported;
  std::vector<worker_manager::WorkerTask> tasks;
};
void supervise_once(const WorkerLaunchContext& context, const AppFeatures& features,
                    SupervisorSets& sets);

}  // namespace qm::worker_launch
