/*
 * Converts between a day's date text, its UTC offset, instants and clock texts, and rounds amounts
 * to whole numbers; day_start builds on days_of, and clock_at turns instants back into local time.
 */
#include "services/importers/health_day.hpp"

#include <cmath>
#include <limits>

#include <date/date.h>
#include <fmt/format.h>

#include "services/importers/importers.hpp"

namespace qm::health_day {

// Strict: exactly ten characters, digits where expected, and a real calendar day, so "2023-02-29"
// gives none. The length test comes first because it guards t[4] and t[7].
std::optional<std::int64_t> days_of(std::string_view t) {
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !digits(0, 4, y) || !digits(5, 2, m) ||
      !digits(8, 2, d))
    return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd}.time_since_epoch().count();
}

std::optional<std::int64_t> day_start(const HealthDay& day) {
  auto days = days_of(day.date);
  if (!days) return std::nullopt;
  // Local midnight comes earlier in UTC when the offset is positive: 1970-01-02 at 7200 seconds
  // gives 86400 - 7200 = 79200.
  return *days * 86400 - importers::utc_offset_seconds(day.tz);
}

std::string clock_at(std::int64_t unix_seconds, std::int64_t offset_seconds) {
  std::int64_t s = (unix_seconds + offset_seconds) % 86400;
  // The remainder keeps the sign of a negative instant: -3600 becomes 82800, or "23:00".
  if (s < 0) s += 86400;
  return fmt::format("{:02}:{:02}", s / 3600, (s % 3600) / 60);
}

std::int64_t round_half_away(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // The limit is 2^63, and casting a double at or beyond it would be undefined.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace qm::health_day
