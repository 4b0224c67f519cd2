#pragma once
// The calendar beneath the life archive's periods: dates of the proleptic
// Gregorian calendar, ISO 8601 weeks, and the kinds of period a life piece
// covers. Pure functions: nothing reads the clock.

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/describe.hpp"

namespace qm::life_periods {

/// A calendar date; dates compare by year, month, day.
struct CivilDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

/// What kind of period of a life a piece covers.
enum class PeriodSpan { Life, Era, Decade, Year, Rolling, Quarter, Month, Week, Day, Span };

/// A named period: both days inclusive.
struct LifePeriod {
  std::string name;
  CivilDate first;
  CivilDate last;
  PeriodSpan span = PeriodSpan::Day;
};

struct IsoWeek {
  std::int32_t year = 0;
  std::uint32_t week = 0;
};

/// The date's day label, YYYY-MM-DD (year at least four digits).
std::string format_date(CivilDate date);
/// 0 for Monday up to 6 for Sunday.
unsigned weekday(CivilDate date);
/// The ISO 8601 week-numbering year and week (1 to 53).
IsoWeek iso_week(CivilDate date);
/// English names: "January" for month 1 (1 to 12), "Monday" for weekday 0.
std::string_view month_name(std::uint32_t month);
std::string_view weekday_name(unsigned weekday_from_monday);

}  // namespace qm::life_periods

template <>
struct qm::codec::DescribeEnum<qm::life_periods::PeriodSpan> {
  using PeriodSpan = qm::life_periods::PeriodSpan;
  static constexpr std::string_view name = "PeriodSpan";
  static constexpr auto values = std::to_array<EnumValue<PeriodSpan>>({
      {PeriodSpan::Life, "life"},
      {PeriodSpan::Era, "era"},
      {PeriodSpan::Decade, "decade"},
      {PeriodSpan::Year, "year"},
      {PeriodSpan::Rolling, "rolling"},
      {PeriodSpan::Quarter, "quarter"},
      {PeriodSpan::Month, "month"},
      {PeriodSpan::Week, "week"},
      {PeriodSpan::Day, "day"},
      {PeriodSpan::Span, "span"},
  });
};
