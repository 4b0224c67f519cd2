#pragma once
// The life views' questions to the index, on a read-only connection: what
// was captured on one calendar day of every year, near one time of day, by
// quarter hour, and since when the archive reaches back. Local days and
// times follow the process's time zone, as SQLite's 'localtime' does.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "registry/read_only.hpp"

namespace qm::registry {

/// Photos and videos, and voice memos, of one local calendar year.
struct YearItemCounts {
  std::int32_t year = 0;
  std::uint64_t photos = 0;
  std::uint64_t memos = 0;
};
/// The years with items on the local month and day `month_day` ("MM-DD"),
/// newest first; a row that cannot be read is passed over.
Result<std::vector<YearItemCounts>> year_counts_on_day(const ReadOnlyIndex& index,
                                                       std::string_view month_day);

/// Up to four photos of the local day `date` ("YYYY-MM-DD"): favourites, then
/// the longest captions.
Result<std::vector<std::string>> day_photo_uuids(const ReadOnlyIndex& index, std::string_view date);

/// One captured item as the on-this-day view shows it.
struct MomentRow {
  std::string when;  // "YYYY-MM-DD HH:MM", local
  std::string item_type;
  std::optional<std::string> uuid;
  std::optional<std::string> text;   // caption, else transcription (160), else title
  std::optional<std::string> place;  // location name, else locality
  std::optional<std::string> cloud;
};
/// At most 400 items whose local time of day lies within `window` minutes of
/// `minute` (across midnight), newest first.
Result<std::vector<MomentRow>> moments_near(const ReadOnlyIndex& index, int minute, int window);
/// Every photo, video and voice memo, newest first, with its cloud id.
Result<std::vector<MomentRow>> all_moments(const ReadOnlyIndex& index);

/// The UTC year of the earliest capture time above zero; none without one.
Result<std::optional<std::int32_t>> first_capture_year(const ReadOnlyIndex& index);

/// Photos and videos, and voice memos, captured in [from, to) (Unix seconds).
Result<std::pair<std::uint64_t, std::uint64_t>> item_counts_between(const ReadOnlyIndex& index,
                                                                    std::int64_t from,
                                                                    std::int64_t to);

// ---- the life pieces' span questions ------------------------------------------
// Each takes a UTC window [from, to) one day wider than the span on both
// sides and keeps the rows whose local date lies in [first_day, last_day]
// ("YYYY-MM-DD"), so that the person's days follow the local clock.

/// Photos and videos, and voice memos, of one local day.
struct DayCounts {
  std::uint64_t photos = 0;
  std::uint64_t memos = 0;
};
/// Counts by local day ("YYYY-MM-DD"), days without items left out.
Result<std::map<std::string, DayCounts>> daily_counts(const ReadOnlyIndex& index, std::int64_t from,
                                                      std::int64_t to, std::string_view first_day,
                                                      std::string_view last_day);

/// The span's best photo: a favourite first, then the longest caption, then
/// the earliest capture.
Result<std::optional<std::string>> best_photo_between(const ReadOnlyIndex& index, std::int64_t from,
                                                      std::int64_t to, std::string_view first_day,
                                                      std::string_view last_day);

/// The items of one type in a span, and how many of them changed after
/// `changed_after` (the note's modification time, Unix seconds).
struct TypeCounts {
  std::string item_type;
  std::uint64_t count = 0;
  std::uint64_t changed = 0;
};
/// Most items first.
Result<std::vector<TypeCounts>> type_counts_between(const ReadOnlyIndex& index, std::int64_t from,
                                                    std::int64_t to, std::int64_t changed_after,
                                                    std::string_view first_day,
                                                    std::string_view last_day);

/// The work-log entries and breadcrumbs of a span, by the time-log folder
/// they were read from ("breadcrumb-<source id>" for a breadcrumb source).
struct TrailCounts {
  std::string item_type;  // "time_entry" or "breadcrumb"
  std::string log_name;
  std::uint64_t count = 0;
};
Result<std::vector<TrailCounts>> trail_counts_between(const ReadOnlyIndex& index, std::int64_t from,
                                                      std::int64_t to, std::string_view first_day,
                                                      std::string_view last_day);

/// One item of a day as the day's hours show it.
struct HourItem {
  std::string hour;  // "00" to "23", local
  std::string item_type;
  std::string place;
  std::string caption;
  std::string time_text;
};
/// The items of the local day `day` in capture order.
Result<std::vector<HourItem>> day_items_by_hour(const ReadOnlyIndex& index, std::string_view day,
                                                std::int64_t from, std::int64_t to);

/// Where a photo's note lies and when it was taken.
struct PhotoTaken {
  std::string file_path;
  std::int64_t captured_at = 0;
};
/// The first row of the photo with a capture time; none without one.
Result<std::optional<PhotoTaken>> photo_taken(const ReadOnlyIndex& index, std::string_view photo_uuid);

}  // namespace qm::registry
