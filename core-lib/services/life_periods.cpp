/*
 * Turns calendar dates into a running day count and back, and derives weekdays and ISO weeks from
 * that count. iso_week uses both directions: it moves to another day by plain addition, then reads
 * that day's year. Dates are not checked, so callers must pass real ones.
 */
#include "services/life_periods.hpp"

#include <fmt/format.h>

namespace qm::life_periods {
namespace {

// Days since 1970-01-01 by the civil-date formula (years starting in March,
// eras of 400 years).
std::int64_t day_number(CivilDate date) {
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  // Rounds down for negative years too: y = -1 gives era -1, where plain division would give 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t month = date.month;
  // Counts from 1 March as day 0, so 1 January is day 306 and a leap day falls at the very end of
  // the year.
  const std::int64_t day_of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate from_day_number(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Takes the leap days out before dividing. For the last day of an era, 146096, this gives 145999
  // / 365 = 399; without the final term it would be 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<std::uint32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  const auto year = static_cast<std::int32_t>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

}  // namespace

std::string format_date(CivilDate date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

unsigned weekday(CivilDate date) {
  // Day 0 was a Thursday, hence the 3. The remainder can be negative before 1970: day -4 gives -1,
  // corrected to 6, Sunday.
  const std::int64_t w = (day_number(date) + 3) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

IsoWeek iso_week(CivilDate date) {
  // The week belongs to the year of its Thursday. Friday 2021-01-01 moves to 2020-12-31, which is
  // 365 days after that year's 1 January: 365 / 7 + 1 = week 53 of 2020.
  const std::int64_t thursday = day_number(date) - weekday(date) + 3;
  const CivilDate thursday_date = from_day_number(thursday);
  const std::int64_t new_year = day_number({thursday_date.year, 1, 1});
  return {thursday_date.year, static_cast<std::uint32_t>((thursday - new_year) / 7 + 1)};
}

std::string_view month_name(std::uint32_t month) {
  static constexpr std::string_view kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
  return kNames[(month - 1) % 12];
}

std::string_view weekday_name(unsigned weekday_from_monday) {
  static constexpr std::string_view kNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                "Friday", "Saturday", "Sunday"};
  return kNames[weekday_from_monday % 7];
}

}  // namespace qm::life_periods
