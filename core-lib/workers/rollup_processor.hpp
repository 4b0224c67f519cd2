#pragma once
// The rollup processor: the worker that finishes pending rollup notes one
// at a time (claims a note, builds its body, marks it done), and the note
// bodies: a day from the registry index, hour by hour; a week lists its
// finished days with their capture counts, a month its finished weeks, a
// year its finished months, each linking to the child note.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "services/life/rollup_frontmatter.hpp"
#include "utils/app_events.hpp"
#include "workers/worker_types.hpp"

namespace qm {
class RegistryIndex;
struct RegistrySlot;
}  // namespace qm

namespace qm::rollup_processor {

// ---- the worker -------------------------------------------------------------------

/// A note the scan found waiting: its path, its front matter as read, and
/// the type its folder holds ("daily-rollup" for "life/days", ...).
struct PendingRollup {
  std::filesystem::path note;
  RollupFrontmatter fm;
  std::string type;
};

/// What the worker remembers between ticks: the notes whose body failed and
/// when each may be taken again (the delay doubles with each failure, from
/// `first` up to `longest`), and the unreadable notes already reported.
class TickMemory {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TickMemory(Clock::duration first = std::chrono::minutes(10),
                      Clock::duration longest = std::chrono::hours(24))
      : first_(first), longest_(longest) {}
  bool may_take(const std::filesystem::path& note, Clock::time_point now) const;
  void failed(const std::filesystem::path& note, Clock::time_point now);
  void succeeded(const std::filesystem::path& note);
  /// True the first time a note is reported unreadable (until it reads again).
  bool first_report(const std::filesystem::path& note);
  void readable(const std::filesystem::path& note);

 private:
  struct Failure {
    int count = 0;
    Clock::time_point not_before;
  };
  Clock::duration first_, longest_;
  std::map<std::string, Failure> failures_;
  std::set<std::string> unreadable_;
};

/// The first pending note, days before weeks before months before years,
/// each folder in listing order. Notes that cannot be read are logged
/// ("Failed to read rollup {}: {}", once per note) and passed over, and so
/// are notes `memory` holds back; a folder that cannot be listed is logged
/// and passed over.
std::optional<PendingRollup> find_pending(const std::filesystem::path& notes_dir, TickMemory& memory,
                                          TickMemory::Clock::time_point now);

/// Claims the note (status "processing" with this process's lock, written
/// under the note's lock after reading it again: a note no longer pending is
/// left alone and answers false), builds its body, writes it with the status
/// "done" and sends "rollup-updated" with the note's path. Keys of the front
/// matter outside the rollup record are kept. A body that fails leaves the
/// note claimed, for the reconciler to release.
Result<bool> write_period_rollup(const PendingRollup& pending, RegistrySlot& registry,
                                 const std::filesystem::path& notes_dir, EventEmitter& events);

/// One tick: finds and finishes at most one note. Answers the type
/// processed, none when nothing was pending.
Result<std::optional<std::string>> tick(const std::filesystem::path& notes_dir, RegistrySlot& registry,
                                        EventEmitter& events, TickMemory& memory);

/// The worker "rollup_processor": a tick every 10 s, the first at once.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

// ---- the bodies -------------------------------------------------------------------

/// The day's body from the index; "Failed to open registry index - ensure
/// index is built" while there is none.
Result<std::string> hour_timeline(const RegistryIndex* index, const std::filesystem::path& notes_dir,
                                  std::chrono::year_month_day day);
/// Line breaks made spaces, trimmed, cut to `limit` bytes (at a character's
/// start) with "..." after a cut.
std::string snippet(std::string_view text, std::size_t limit);
/// The path relative to the notes folder, else "../" and the path relative
/// to its parent, else the path itself.
std::string relative_link(const std::filesystem::path& file, const std::filesystem::path& notes_dir);
/// "HH:MM" in the machine's zone; "00:00" for a moment it cannot show.
std::string local_time_label(std::int64_t ms);

/// The sum of the counts in parentheses of a day note's "###" headings.
std::uint64_t count_day_captures(std::string_view day_note);

/// Fails with "Invalid ISO week" for a week the ISO year does not have.
Result<std::string> week_body(const std::filesystem::path& notes_dir, std::int32_t iso_year,
                              std::uint32_t iso_week);
/// Fails with "Invalid date" for a month outside 1 to 12.
Result<std::string> month_body(const std::filesystem::path& notes_dir, std::int32_t year,
                               std::uint32_t month);
std::string year_body(const std::filesystem::path& notes_dir, std::int32_t year);

}  // namespace qm::rollup_processor
