#pragma once
// The time rollups: every parsed time log's entries laid out hour by hour
// and summed per day, ISO week, month and year by client, project and
// category, written as CSV files and day notes under the notes folder's
// "life/time-tracking-rollups"; and the worker "time_rollup_processor" that
// rebuilds them whenever the set of data.json files changed.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "workers/worker_types.hpp"

namespace qm::time_rollup_processor {

struct RollupWriteCounts {
  std::uint64_t written = 0;
  std::uint64_t unchanged = 0;
};

/// Rebuilds every rollup file from every parsed time log; a file whose text
/// is already current is not written. Fails on the first folder or file
/// that cannot be made.
Result<RollupWriteCounts> build_rollups(const std::filesystem::path& notes_dir);

/// Writes `text` unless the file holds it already; answers whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& file, std::string_view text);

/// A CSV cell: as it is, or in double quotes (quotes doubled) when it holds
/// a comma, a quote or a line break.
std::string csv_cell(std::string_view text);

/// The worker: a pass at once, then every 30 s (QM_WORKER_PERIOD_MS in
/// tests); a pass builds only when the data.json files changed.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::time_rollup_processor
