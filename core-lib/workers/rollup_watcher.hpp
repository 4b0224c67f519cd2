#pragma once
// The rollup watcher: finds the days on which the archive holds voice notes,
// photo notes or parsed time logs and creates the missing day, week, month
// and year rollup notes whose period is complete, as pending notes for the
// rollup processor. A note that exists is never touched.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "workers/worker_manager.hpp"

namespace qm::rollup_watcher {

struct RollupScanCounts {
  std::uint64_t total = 0, daily = 0, weekly = 0, monthly = 0, yearly = 0;
  bool operator==(const RollupScanCounts&) const = default;
};

/// The local clock as a scan reads it once: today and the time of day.
struct LocalNow {
  std::chrono::year_month_day today;
  std::int64_t seconds_of_day = 0;
};
using LocalClock = std::function<LocalNow()>;
LocalNow local_now();

/// The date a file name starts with ("2024-01-15-voice-note.md").
std::optional<std::chrono::year_month_day> date_from_file_stem(const std::filesystem::path& path);
/// The date a folder name spells, exactly three pieces ("2024-01-15").
std::optional<std::chrono::year_month_day> parse_date_name(std::string_view name);

/// Whether a period is over: before today, and past 04:00 local time on
/// the day after it ends.
bool day_is_complete(std::chrono::year_month_day day, const LocalNow& now);
bool week_is_complete(std::int32_t iso_year, std::uint32_t iso_week, const LocalNow& now);
bool month_is_complete(std::int32_t year, std::uint32_t month, const LocalNow& now);
bool year_is_complete(std::int32_t year, const LocalNow& now);

/// One scan: the notes it created.
Result<RollupScanCounts> scan(const std::filesystem::path& registry_dir,
                              const std::filesystem::path& notes_dir, const LocalClock& clock);

/// The worker "rollup_watcher": a scan at once, again, then every 300 s.
void run(worker_manager::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::rollup_watcher
