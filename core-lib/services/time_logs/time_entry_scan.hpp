#pragma once
// The time entries of the parsed time logs read straight from their
// "data.json" files, for a timeline load without the index.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "registry/index.hpp"

namespace qm::time_entry_scan {

/// Every "data.json" below `folder` (never inside a folder named "data"),
/// in listing order; unreadable folders are passed over.
void collect_data_json_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

/// The entries with hours above 0 of every readable data file below
/// <notes>/parsed-time-logs; 0 without that folder.
std::uint64_t count_time_entries(const std::filesystem::path& notes_dir);

/// The entries as timeline items, data file after data file; with both days
/// given ("%Y-%m-%d"), only those whose work starts between them.
std::vector<registry::TimelineItem> time_session_items(const std::filesystem::path& notes_dir,
                                                       const std::optional<std::string>& start,
                                                       const std::optional<std::string>& end);

}  // namespace qm::time_entry_scan
