#pragma once
// The time-logs source watcher: parses every changed time log below the
// notes folder's "time-logs" into its data.json, once at start for all of
// them (unchanged ones are skipped by their hash) and then 2 s after a file's
// last save.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "base/error.hpp"
#include "workers/worker_types.hpp"

namespace qm::time_logs_source_watcher {

/// Regenerates the data.json of each changed source of one batch.
void process_changed_files(const std::vector<std::filesystem::path>& batch,
                           const std::filesystem::path& source_dir,
                           const std::filesystem::path& parsed_dir, double factor);

struct Timings {
  std::chrono::milliseconds quiet{2000};
  std::chrono::milliseconds poll{200};
};

/// The worker "time_logs_source_watcher": ends at once when "time-logs" is
/// missing, with the error of a failed first run, else at `stop`.
Status run_with(const std::filesystem::path& notes_dir, double factor, std::stop_token stop,
                const Timings& timings);
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::time_logs_source_watcher
