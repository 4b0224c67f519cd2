#pragma once
// `parse-time-logs`: parses every time-log source of the vault into its
// data.json and reports, on the error stream, what changed.

#include <filesystem>
#include <optional>
#include <ostream>

#include "base/error.hpp"
#include "services/time_logs/time_log_generator.hpp"

namespace qm::parse_time_logs_command {

struct ParseTimeLogsArgs {
  std::optional<std::filesystem::path> path;  // the Quillmere folder; none: from the config
  bool force = false;
};

Status run(const ParseTimeLogsArgs& args, std::ostream& err);

/// The report printed after a run.
std::string report(const TimeLogGenerateSummary& summary);

}  // namespace qm::parse_time_logs_command
