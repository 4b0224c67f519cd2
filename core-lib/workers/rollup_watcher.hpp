#pragma once
// The rollup watcher: finds the days on which the archive holds voice notes,
// photo notes or parsed time logs and creates the missing day, week, month
// and year rollup notes whose period is complete, as pending notes for the
// rollup processor. A note that exists is never touched.

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "workers/worker_types.hpp"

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

/// What a scan remembers of each photo note for the next: the day it read
/// from the note, under the note's change time, modification time and size.
/// A note that did not change since is not read again; a note gone since
/// the last scan is forgotten, so the memory holds only the vault's notes.
class PhotoDayMemory {
 public:
  /// The note's day, from memory when it did not change, else from `read`.
  std::optional<std::chrono::year_month_day> day_of(
      const std::string& note, const std::function<std::optional<std::chrono::year_month_day>()>& read);
  /// Forgets the notes the scan that ends did not look at.
  void end_scan();
  std::size_t size() const { return seen_.size(); }

 private:
  struct Seen {
    std::int64_t ctime_ns = 0, mtime_ns = 0, size = 0;
    std::int32_t day = 0;  // days since 1970-01-01; kNoDay for a note without one
    std::uint32_t scan = 0;
  };
  static constexpr std::int32_t kNoDay = INT32_MIN;
  std::unordered_map<std::uint64_t, Seen> seen_;  // by the path's hash
  std::uint32_t scan_ = 1;
};

/// One scan: the notes it created. With `memory`, photo notes unchanged
/// since the last scan are not read again.
Result<RollupScanCounts> scan(const std::filesystem::path& registry_dir,
                              const std::filesystem::path& notes_dir, const LocalClock& clock,
                              PhotoDayMemory* memory = nullptr);

/// The worker "rollup_watcher": a scan at once, again, then every 300 s.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::rollup_watcher
