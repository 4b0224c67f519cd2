#pragma once
// Small readers the life views share: count and one-line texts, the clock
// time of a query, the rows of a piece's back, the earliest year and the
// cloud identifiers of the archive, and the Notes folder in force. They hold
// no state; the index readers take the caller's read-only connection.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/life_periods.hpp"
#include "records/life_records.hpp"
#include "registry/life_queries.hpp"
#include "registry/read_only.hpp"

namespace qm::life_readers {

/// The Notes folder of the configuration (the defaults when it cannot be
/// loaded).
std::filesystem::path notes_dir();

/// "3 photos · 1 memo"; "nothing" when both are zero.
std::string counts_text(std::uint64_t photos, std::uint64_t memos);
/// White space runs made single spaces; more than 70 characters cut to 68
/// and "…".
std::string one_line(std::string_view text);
/// "H:MM" as the minute of the day (0 to 1439); none when it does not read.
std::optional<int> parse_clock(std::string_view text);
/// An unsigned decimal that fits 32 bits, a leading "+" allowed.
std::optional<std::uint32_t> parse_unsigned(std::string_view text);

/// The UTC year of the archive's earliest capture; 2000 without an index or
/// a capture.
std::int32_t first_archive_year(const registry::ReadOnlyIndex* index);
/// The cloud identifier of each photo that has one, by uuid.
std::map<std::string, std::string> cloud_identifiers(const registry::ReadOnlyIndex& index,
                                                     const std::vector<std::string>& uuids);

/// A day's row of a piece's back: "Thu 7", its counts; none for a key that is
/// no day.
std::optional<life_records::BackRow> day_row(std::string_view day_key,
                                             const life_records::PieceCounts& counts);
/// A period's row: its label and counts; none without an index, for a key
/// that is no period, or for a period without items.
std::optional<life_records::BackRow> period_row(const registry::ReadOnlyIndex* index,
                                                std::string_view key);

/// The child keys of a period: its eras (life), events starting in it
/// (year) or overlapping it (month), then the computed finer periods up to
/// today, newest first (a week's and a span's days oldest first).
std::vector<std::string> sub_periods(const life_periods::LifePeriod& period,
                                     life_periods::CivilDate today, std::int32_t first_year,
                                     const std::vector<life_periods::LifePeriod>& events,
                                     const std::vector<life_periods::LifePeriod>& eras);

/// Today's local calendar date.
life_periods::CivilDate today();

// ---- a span's items, as the pieces count and word them ------------------------

/// The UTC window the span questions read, one day wider than the span on
/// both sides, and the span's days as "YYYY-MM-DD".
struct SpanWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string first_day;
  std::string last_day;
};
SpanWindow span_window(const life_periods::LifePeriod& period);

/// The span's counts by local day; empty when the index cannot answer.
std::map<std::string, registry::DayCounts> daily_counts(const registry::ReadOnlyIndex& index,
                                                        const life_periods::LifePeriod& period);
/// The counts of the days that lie in the span.
life_records::PieceCounts sum_counts_in_span(const std::map<std::string, registry::DayCounts>& days,
                                             const life_periods::LifePeriod& period);
/// The span's best photo; none when it has none or the index cannot answer.
std::optional<std::string> best_photo_in_span(const registry::ReadOnlyIndex& index,
                                              const life_periods::LifePeriod& period);

/// An entry's written-at time: an RFC 3339 instant, else the 00:00 UTC of
/// its leading "YYYY-MM-DD"; none otherwise.
std::optional<std::int64_t> parse_written_at(std::string_view text);
/// "photo"/"photos", "voice memo"/"voice memos", "work-log entry"/"work-log
/// entries", …: one is singular, every other count plural.
std::string count_noun(std::string_view item_type, std::uint64_t count);
/// "Code history", "Messages", "Card payments", …; any other kind as it is.
std::string breadcrumb_kind_label(std::string_view kind);

}  // namespace qm::life_readers
