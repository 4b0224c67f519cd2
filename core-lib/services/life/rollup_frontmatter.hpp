#pragma once
// The front matter of the day, week, month and year rollup notes, the values
// the rollup workers put into it, and the rollup lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm {

struct RollupFrontmatter {
  std::string type;  // "daily-rollup", "weekly-rollup", "monthly-rollup", "yearly-rollup"
  std::optional<std::string> date;
  std::optional<std::uint32_t> week;
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> month;
  std::optional<std::string> date_start;
  std::optional<std::string> date_end;
  std::string period;               // "day", "week", "month", "year"
  std::string rollup_status;        // "pending", "processing", "done"
  std::string rollup_version;       // "static-v1"
  std::optional<std::string> lock;  // "host:pid:unix-seconds"; written as null when none
  std::optional<std::string> lock_acquired_at;
  std::string created_at;
  std::optional<std::string> updated_at;

  bool operator==(const RollupFrontmatter&) const = default;
};

namespace rollup_frontmatter {

inline constexpr std::string_view kRollupVersion = "static-v1";
/// A lock older than this is left behind by its holder.
inline constexpr std::int64_t kStaleLockSeconds = 600;

/// Fresh pending rollups as the rollup watcher makes them.
RollupFrontmatter new_daily(std::chrono::year_month_day day, std::string created_at);
RollupFrontmatter new_weekly(std::int32_t iso_year, std::uint32_t iso_week, std::string created_at);
RollupFrontmatter new_monthly(std::int32_t year, std::uint32_t month, std::string created_at);
RollupFrontmatter new_yearly(std::int32_t year, std::string created_at);

/// The rollup processor's check of the keys its kind needs: "Missing date",
/// "Missing year", "Missing week", "Missing month", or "Unknown rollup type: X".
Status check_required_keys(const RollupFrontmatter& fm);

/// "host:pid:unix-seconds".
std::string lock_value(std::string_view host, std::int64_t pid, std::int64_t unix_seconds);
/// This process's lock, taken now.
std::string make_lock();
/// Whether a lock is stale at `now_unix`: a malformed lock, a time in the
/// future or one more than `limit` seconds old (each but the last warned).
bool is_lock_stale(std::string_view lock, std::int64_t now_unix,
                   std::int64_t limit = kStaleLockSeconds);

/// The YAML lines between the note's two "---" lines (ending in a newline).
Result<std::string> serialize(const RollupFrontmatter& fm);
Result<RollupFrontmatter> parse(std::string_view yaml);

/// The note text with its front matter replaced by the record: "---\n", the
/// YAML, "---\n", then an empty line, the body trimmed of surrounding white
/// space and a line break (nothing after the fence when the body is blank).
/// The old front matter's keys that the record does not own (a person's or an
/// agent's) follow the record's keys as they were written. Fails with "No
/// frontmatter found in markdown" for a note without front matter.
Result<std::string> replace_frontmatter(std::string_view text, const RollupFrontmatter& fm);

/// The note text with its front matter replaced by the record and `body`
/// after it exactly as given, the old front matter's unowned keys kept.
Result<std::string> with_body(std::string_view text, const RollupFrontmatter& fm, std::string_view body);

}  // namespace rollup_frontmatter
}  // namespace qm

template <>
struct qm::codec::Describe<qm::RollupFrontmatter> {
  using R = qm::RollupFrontmatter;
  static constexpr std::string_view name = "RollupFrontmatter";
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("date", &R::date).skip_if_none(),
      field("week", &R::week).skip_if_none(), field("year", &R::year).skip_if_none(),
      field("month", &R::month).skip_if_none(), field("date_start", &R::date_start).skip_if_none(),
      field("date_end", &R::date_end).skip_if_none(), field("period", &R::period),
      field("rollup_status", &R::rollup_status), field("rollup_version", &R::rollup_version),
      field("lock", &R::lock), field("lock_acquired_at", &R::lock_acquired_at).skip_if_none(),
      field("created_at", &R::created_at), field("updated_at", &R::updated_at).skip_if_none());
};
