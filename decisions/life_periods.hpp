#pragma once
// The periods of a life by their short names ("life", "1990s", "2024",
// "2024-Q2", "2024-03", "12m-2024-06", "2024-W05", "2024-03-15",
// "2024-01-01..2024-01-31", "era-3"): which days each covers, its finer
// periods and the coarser one that holds it, and the calendar beneath them
// (proleptic Gregorian, ISO 8601 weeks). Pure functions: the caller passes
// today where an operation needs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// The period a name stands for; none when the text is not a period name.
/// Its name is the text trimmed.
std::optional<LifePeriod> parse_period(std::string_view text);
/// The labels of the next finer periods, in calendar order, none after today
/// (decades of a life start at `first_year`'s decade).
std::vector<std::string> sub_period_labels(const LifePeriod& period, CivilDate today, std::int32_t first_year);
/// The label of the coarser period that holds this one; none for "life".
std::optional<std::string> parent_label(const LifePeriod& period);
/// Days from the first to the last, both included.
std::int64_t day_count(const LifePeriod& period);
/// The era numbered `number`, named "era-<number>".
LifePeriod era_period(unsigned number, CivilDate first, CivilDate last);
/// The first and last year a text names ("1998 – 2004", "since 2019, still
/// now"); none when it names no year from 1800 to 2999.
std::optional<std::pair<std::int32_t, std::int32_t>> year_span(std::string_view text, std::int32_t current_year);
/// A YYYY-MM-DD text as a date; none for anything else.
std::optional<CivilDate> parse_ymd(std::string_view text);
/// The date, or none when the three do not form one.
std::optional<CivilDate> date_from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day);
/// The date's day label, YYYY-MM-DD (year at least four digits).
std::string format_date(CivilDate date);
/// The month label YYYY-MM of the date.
std::string month_label(CivilDate date);
/// The date that many days later (earlier when negative).
CivilDate add_days(CivilDate date, std::int64_t days);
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
