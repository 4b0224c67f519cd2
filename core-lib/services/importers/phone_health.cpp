/*
 * Turns the health days of a phone into breadcrumb entries and stores them as one batch.
 * store_days chooses by the record's version: version 1 is written out as day totals by
 * totals_lines, while version 2 carries series by minute, which health_day_from_phone converts for
 * the line and table builders. Unreadable days and other versions are counted as refused while the
 * rest still go through. The batch replaces the days it has entries for, so storing such a day
 * again does not double it.
 */
#include "services/importers/phone_health.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "services/importers/health_lines.hpp"
#include "services/importers/health_signals.hpp"

namespace qm::phone_health {
namespace {

using importers::BreadcrumbEntry;
using phone_health_records::PhoneHealthDay;

// The tz must be five ASCII bytes, the length of "+HHMM". Its sign and digits are not checked
// here; utc_offset_seconds counts a part it cannot read as 0.
bool readable_day(const PhoneHealthDay& day) {
  return day.tz.size() == 5 &&
         std::ranges::all_of(day.tz, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
         health_day::days_of(day.date).has_value();
}

std::int64_t slot_of_minute(double minute) {
  std::int64_t m = 0;
  // Casting NaN or a value beyond the 64-bit range to an integer is undefined behaviour, so these
  // cases are caught before the cast.
  if (std::isnan(minute))
    m = 0;
  else if (minute >= 9.2233720368547758e18)
    m = std::numeric_limits<std::int64_t>::max();
  else if (minute <= -9.2233720368547758e18)
    m = std::numeric_limits<std::int64_t>::min();
  else
    m = static_cast<std::int64_t>(minute);
  // Integer division leads to the start of the five-minute slot: 487.9 is cut to 487, and 487 / 5
  // * 5 gives 485.
  return m / 5 * 5;
}

}  // namespace

std::optional<health_day::HealthDay> health_day_from_phone(const PhoneHealthDay& day) {
  if (day.v != 2 || !readable_day(day)) return std::nullopt;
  health_day::HealthDay out;
  out.resting_hr = day.resting_hr;
  out.date = day.date;
  out.tz = day.tz;
  out.spans = day.spans;
  for (const auto& [metric, pairs] : day.sums) {
    auto& series = out.sums[metric];
    // Within one slot the last positive amount stands; amounts are not added up.
    for (const auto& [minute, amount] : pairs)
      if (amount > 0) series[slot_of_minute(minute)] = amount;
  }
  for (const auto& [metric, triples] : day.levels) {
    auto& series = out.levels[metric];
    for (const auto& [minute, average, highest] : triples)
      series[slot_of_minute(minute)] = {average, highest};
  }
  return out;
}

std::vector<BreadcrumbEntry> totals_lines(const PhoneHealthDay& day) {
  if (!readable_day(day)) return {};
  const std::int64_t offset = importers::utc_offset_seconds(day.tz);
  // Local midnight as a UTC moment: 2024-01-01 at "+0100" is 1704067200 - 3600 = 1704063600. The
  // dereference relies on readable_day having accepted the date.
  const std::int64_t start = *health_day::days_of(day.date) * 86400 - offset;
  std::vector<BreadcrumbEntry> lines;
  auto add = [&](std::int64_t ts, std::string detail, double hours, std::string text) {
    lines.push_back({ts, "Health", std::move(detail), day.date, hours, std::move(text), day.tz});
  };
  auto clock = [&](std::int64_t t) { return health_day::clock_at(t, offset); };
  if (day.steps) add(start, "Steps", 0, fmt::format("Steps: {} (day total)", *day.steps));
  if (day.distance_m)
    add(start, "Distance", 0,
        fmt::format("Distance: {:.2f}km walking and running (day total)",
                    static_cast<double>(*day.distance_m) / 1000));
  if (day.active_kcal)
    add(start, "Active Energy", 0,
        fmt::format("Active Energy: {}kcal (day total)", *day.active_kcal));
  if (day.resting_hr)
    add(start, "Resting Heart Rate", 0, fmt::format("Resting Heart Rate: {} bpm", *day.resting_hr));
  if (day.sleep_minutes) {
    auto from = day.sleep_start ? importers::parse_rfc3339(*day.sleep_start) : std::nullopt;
    auto to = day.sleep_end ? importers::parse_rfc3339(*day.sleep_end) : std::nullopt;
    // The range is shown only when both ends parse. The line itself needs just the start, and
    // falls back to midnight without it.
    const std::string range =
        from && to ? fmt::format("{}-{} ", clock(from->unix_seconds), clock(to->unix_seconds)) : "";
    const double hours = static_cast<double>(*day.sleep_minutes) / 60;
    add(from ? from->unix_seconds : start, "Sleep", hours,
        fmt::format("Sleep: {}({:.1f}h asleep)", range, hours));
  }
  for (const auto& w : day.workouts) {
    auto from = importers::parse_rfc3339(w.start);
    // Without a readable start a workout has no place in the day and is left out. An unreadable
    // end counts as the start, which gives 0 minutes.
    if (!from) continue;
    auto to = importers::parse_rfc3339(w.end);
    const std::int64_t s = from->unix_seconds, e = to ? to->unix_seconds : s;
    // 1800 seconds give 30 minutes and, further down, 0.5 hours. An end before the start gives 0,
    // not a negative length.
    const std::int64_t minutes =
        e > s ? health_day::round_half_away(static_cast<double>(e - s) / 60) : 0;
    std::string name(unicode::trim_white_space(w.type));
    if (name.empty()) name = "Workout";
    std::string parts = fmt::format("{}min", minutes);
    if (w.distance_m) parts += fmt::format(", {:.2f}km", static_cast<double>(*w.distance_m) / 1000);
    if (w.kcal) parts += fmt::format(", {}kcal", *w.kcal);
    add(s, name, static_cast<double>(minutes) / 60,
        fmt::format("{}: {}-{} ({})", name, clock(s), clock(e), parts));
  }
  // The sort is stable, so the totals, which share the midnight moment, keep the order in which
  // they were added.
  std::ranges::stable_sort(lines, {}, &BreadcrumbEntry::ts);
  return lines;
}

Result<Stored> store_days(const std::vector<PhoneHealthDay>& days, const std::string& identity,
                          const importers::Folders& folders) {
  Stored stored;
  std::vector<BreadcrumbEntry> batch;
  importers::DayTexts tables;
  for (const PhoneHealthDay& day : days) {
    if (day.v == 1) {
      if (!readable_day(day)) {
        ++stored.refused;
        continue;
      }
      auto lines = totals_lines(day);
      batch.insert(batch.end(), lines.begin(), lines.end());
    } else if (auto converted = day.v == 2 ? health_day_from_phone(day) : std::nullopt) {
      auto lines = health_lines::day_lines(*converted);
      batch.insert(batch.end(), lines.begin(), lines.end());
      if (std::string table = health_signals::signals_table(*converted); !table.empty())
        tables[day.date] = std::move(table);
    } else {
      ++stored.refused;
    }
  }
  // Taken before the move below, after which the batch can no longer be counted.
  stored.entries = batch.size();
  // A failed write returns its error in place of the counts. When all days were refused, the empty
  // batch writes nothing and the counts still come back.
  QM_TRY(importers::write_entries(std::move(batch), tables,
                                  importers::phone_source_record(identity), folders, "health",
                                  importers::Merge::ByDay));
  return stored;
}

}  // namespace qm::phone_health
