/*
 * Reads the archive index and turns keys, counts and dates into the values and short texts the
 * life views show. Index queries that fail are folded into the same empty result or default as
 * having no data, so callers cannot tell the two apart. Days are bounded in two ways: period_row
 * asks between local midnights, while daily_counts and best_photo_in_span share span_window, a
 * wider UTC range passed along with the exact day names. Rows get their wording from counts_text
 * and, for periods, from life_pieces::period_label.
 */
#include "services/life/life_readers.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "models/app_config.hpp"
#include "registry/life_queries.hpp"
#include "services/life/life_pieces.hpp"
#include "utils/config_service.hpp"

namespace qm::life_readers {
namespace fs = std::filesystem;

namespace {

// Unix seconds of local midnight starting a calendar date.
std::int64_t local_midnight(life_periods::CivilDate date) {
  // The tm fields count years from 1900 and months from 0; today() undoes the same offsets.
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = static_cast<int>(date.month) - 1;
  tm.tm_mday = static_cast<int>(date.day);
  // Lets mktime find out whether daylight saving time holds on that date. Left at 0, it would
  // claim standard time and shift summer midnights by an hour.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// Counts code points, not bytes. The minimum step of 1 keeps the loop moving when no sequence
// length is given.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count)
    i += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, i));
  return count;
}

}  // namespace

fs::path notes_dir() {
  return app_config::notes_dir(config_service::load_config_or_defaults());
}

// The separator depends on the photo part being there: 3 and 1 give "3 photos · 1 memo", 0 and 2
// give just "2 memos".
std::string counts_text(std::uint64_t photos, std::uint64_t memos) {
  std::string text;
  if (photos > 0) text = fmt::format("{} photo{}", photos, photos == 1 ? "" : "s");
  if (memos > 0)
    text += fmt::format("{}{} memo{}", text.empty() ? "" : " \u00B7 ", memos, memos == 1 ? "" : "s");
  return text.empty() ? "nothing" : text;
}

std::string one_line(std::string_view text) {
  std::string line;
  for (auto word : unicode::split_white_space(text)) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (characters(line) <= 70) return line;
  std::size_t at = 0;
  // Needs no bounds check, as the line is known to hold more than 70 characters and is stepped
  // through just as characters() does. A line of 71 becomes 68 plus "…".
  for (int kept = 0; kept < 68; ++kept)
    at += std::max<std::size_t>(1, unicode::utf8_sequence_length(line, at));
  return line.substr(0, at) + "\u2026";
}

std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is below 2^32 before the next multiplication and
    // cannot overflow 64 bits. "4294967295" passes, "4294967296" gives none.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Splits at the first colon and leaves the digits to parse_unsigned, so one-digit parts and a "+"
// pass: "7:5" gives 7 * 60 + 5 = 425. "7:30:00" gives none, because the second colon is no digit.
std::optional<int> parse_clock(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = parse_unsigned(text.substr(0, colon));
  auto minutes = parse_unsigned(text.substr(colon + 1));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return static_cast<int>(*hours * 60 + *minutes);
}

std::int32_t first_archive_year(const registry::ReadOnlyIndex* index) {
  if (index == nullptr) return 2000;
  auto year = registry::first_capture_year(*index);
  // The outer test is for a query that worked, the inner one for a year being found; failing
  // either gives 2000.
  return year && *year ? **year : 2000;
}

std::map<std::string, std::string> cloud_identifiers(const registry::ReadOnlyIndex& index,
                                                     const std::vector<std::string>& uuids) {
  std::map<std::string, std::string> clouds;
  for (const auto& uuid : uuids) {
    // Skips a repeated uuid whose identifier is already known. Photos whose query fails or whose
    // identifier is empty are absent from the map, so look up with that in mind.
    if (clouds.contains(uuid)) continue;
    auto cloud = registry::photo_cloud_identifier(index, uuid);
    if (cloud && *cloud && !(*cloud)->empty()) clouds.emplace(uuid, **cloud);
  }
  return clouds;
}

std::optional<life_records::BackRow> day_row(std::string_view day_key,
                                             const life_records::PieceCounts& counts) {
  auto date = life_periods::parse_ymd(day_key);
  if (!date) return std::nullopt;
  // The weekday name is cut to three letters: "2024-03-07" gives "Thu 7". The key goes into the
  // row unchanged.
  const auto weekday = life_periods::weekday_name(life_periods::weekday(*date));
  return life_records::BackRow{fmt::format("{} {}", weekday.substr(0, 3), date->day),
                               counts_text(counts.photos, counts.memos), std::string(day_key)};
}

std::optional<life_records::BackRow> period_row(const registry::ReadOnlyIndex* index,
                                                std::string_view key) {
  auto period = life_periods::parse_period(key);
  if (!period || index == nullptr) return std::nullopt;
  // The upper bound is the local midnight after the last day, found by stepping the calendar
  // rather than adding 86400 seconds, since a day with a clock change has 23 or 25 hours.
  auto counts = registry::item_counts_between(
      *index, local_midnight(period->first),
      local_midnight(life_periods::add_days(period->last, 1)));
  if (!counts || (counts->first == 0 && counts->second == 0)) return std::nullopt;
  return life_records::BackRow{life_pieces::period_label(*period),
                               counts_text(counts->first, counts->second), std::string(key)};
}

// Named periods come first, in the order the caller gave them; only the computed keys are
// reversed.
std::vector<std::string> sub_periods(const life_periods::LifePeriod& period,
                                     life_periods::CivilDate today, std::int32_t first_year,
                                     const std::vector<life_periods::LifePeriod>& events,
                                     const std::vector<life_periods::LifePeriod>& eras) {
  using life_periods::PeriodSpan;
  std::vector<std::string> keys;
  if (period.span == PeriodSpan::Life)
    for (const auto& era : eras) keys.push_back(era.name);
  // An event belongs to the year it starts in: one from 30 December 2019 to 2 January 2020 is
  // listed under 2019 alone.
  if (period.span == PeriodSpan::Year)
    for (const auto& event : events)
      if (event.first.year == period.first.year) keys.push_back(event.name);
  // Overlap is enough here, so an event from 28 February to 3 March is listed under both months.
  if (period.span == PeriodSpan::Month)
    for (const auto& event : events)
      if (event.first <= period.last && event.last >= period.first) keys.push_back(event.name);
  auto computed = life_periods::sub_period_labels(period, today, first_year);
  if (period.span != PeriodSpan::Week && period.span != PeriodSpan::Span)
    std::reverse(computed.begin(), computed.end());
  keys.insert(keys.end(), computed.begin(), computed.end());
  return keys;
}

life_periods::CivilDate today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, static_cast<std::uint32_t>(local.tm_mon + 1),
          static_cast<std::uint32_t>(local.tm_mday)};
}

namespace {

// Pure calendar arithmetic without a time zone, unlike local_midnight: 2 January 1970 gives 86400.
std::int64_t utc_midnight(life_periods::CivilDate date) {
  const std::chrono::sys_days day{std::chrono::year{date.year} / std::chrono::month{date.month} /
                                  std::chrono::day{date.day}};
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400;
}

}  // namespace

// Local days begin and end hours away from UTC midnight, hence the extra day on each side. For 7
// March 2024 alone the range runs from 6 March 00:00 to 9 March 00:00 UTC, and both day names are
// "2024-03-07".
SpanWindow span_window(const life_periods::LifePeriod& period) {
  return {utc_midnight(life_periods::add_days(period.first, -1)),
          utc_midnight(life_periods::add_days(period.last, 2)), life_periods::format_date(period.first),
          life_periods::format_date(period.last)};
}

std::map<std::string, registry::DayCounts> daily_counts(const registry::ReadOnlyIndex& index,
                                                        const life_periods::LifePeriod& period) {
  const auto window = span_window(period);
  auto days = registry::daily_counts(index, window.from, window.to, window.first_day, window.last_day);
  return days ? std::move(*days) : std::map<std::string, registry::DayCounts>{};
}

// Works because "YYYY-MM-DD" keys sort as text in date order; upper_bound keeps the last day in.
// One map of a long period can thus serve the shorter periods inside it. The period's first day
// must not come after its last, as the walk stops only at `end`.
life_records::PieceCounts sum_counts_in_span(const std::map<std::string, registry::DayCounts>& days,
                                             const life_periods::LifePeriod& period) {
  life_records::PieceCounts sum;
  const auto end = days.upper_bound(life_periods::format_date(period.last));
  for (auto day = days.lower_bound(life_periods::format_date(period.first)); day != end; ++day) {
    sum.photos += day->second.photos;
    sum.memos += day->second.memos;
  }
  return sum;
}

std::optional<std::string> best_photo_in_span(const registry::ReadOnlyIndex& index,
                                              const life_periods::LifePeriod& period) {
  const auto window = span_window(period);
  auto photo = registry::best_photo_between(index, window.from, window.to, window.first_day,
                                            window.last_day);
  // Merges a failed query and a span without a photo into none.
  return photo ? *photo : std::nullopt;
}

std::optional<std::int64_t> parse_written_at(std::string_view text) {
  text = unicode::trim_white_space(text);
  // Tried first, because a full timestamp also starts with a date and would lose its time of day
  // below.
  if (auto instant = utc_time::parse_rfc3339_seconds(text)) return instant;
  if (text.size() < 10) return std::nullopt;
  // Whatever follows the first ten characters is ignored: "2024-03-07 evening" gives 1709769600.
  const auto day = life_periods::parse_ymd(text.substr(0, 10));
  if (!day) return std::nullopt;
  return utc_midnight(*day);
}

std::string count_noun(std::string_view item_type, std::uint64_t count) {
  const bool one = count == 1;
  if (item_type == "photo") return one ? "photo" : "photos";
  if (item_type == "video") return one ? "video" : "videos";
  if (item_type == "voice_memo") return one ? "voice memo" : "voice memos";
  if (item_type == "time_entry") return one ? "work-log entry" : "work-log entries";
  // Types not named above only have underscores turned into spaces and take no plural ending,
  // whatever the count.
  std::string noun(item_type);
  std::replace(noun.begin(), noun.end(), '_', ' ');
  return noun;
}

// Covers each non-empty kind that month_timeline::breadcrumb_kind can give; add a label here when
// a kind is added there.
std::string breadcrumb_kind_label(std::string_view kind) {
  if (kind == "git") return "Code history";
  if (kind == "whatsapp") return "WhatsApp";
  if (kind == "imessage") return "Messages";
  if (kind == "telegram") return "Telegram";
  if (kind == "apple_health") return "Apple Health";
  if (kind == "transactions") return "Card payments";
  return std::string(kind);
}

}  // namespace qm::life_readers
