/*
 * Checks how a short period name such as "2024-Q2" becomes a first and a last day, and how periods
 * nest. The tests of smaller periods and of the enclosing one feed the result of parse_period
 * straight in, so a failure to parse would upset them too. Calendar helpers and the search for
 * years in free text are tested by themselves.
 */
#include "decisions/life_periods.hpp"

#include <gtest/gtest.h>

namespace qm::life_periods {
namespace {

struct PeriodCase {
  std::string_view text;
  std::optional<std::string_view> first;  // none: not a period
  std::string_view last = "";
  PeriodSpan span = PeriodSpan::Day;
};

class ParsePeriod : public testing::TestWithParam<PeriodCase> {};

TEST_P(ParsePeriod, CoversItsDays) {
  const auto& c = GetParam();
  const auto period = parse_period(c.text);
  if (!c.first) {
    EXPECT_FALSE(period) << c.text << " gave " << (period ? format_date(period->first) : "");
    // Leaves before the lines below, which read a period that a refused text does not have.
    return;
  }
  ASSERT_TRUE(period) << c.text;
  EXPECT_EQ(format_date(period->first), *c.first) << c.text;
  EXPECT_EQ(format_date(period->last), c.last) << c.text;
  EXPECT_EQ(period->span, c.span) << c.text;
}

constexpr std::optional<std::string_view> kNone = std::nullopt;

// "3m-2024-02" ends with February 2024 and reaches back two more months, to 1 December 2023; 1 and
// 37 months are refused. 2021 has no week 53, and week 1 of 2026 begins on 29 December 2025. A
// range may cover one day but not run backwards, and spaces are trimmed at the ends but refused
// around the dots. "+024" reads as year 24, the sign taking one of the four places.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePeriod,
    testing::Values(
        PeriodCase{"life", "1900-01-01", "2999-12-31", PeriodSpan::Life}, PeriodCase{"Life", kNone},
        PeriodCase{" 2024-03 ", "2024-03-01", "2024-03-31", PeriodSpan::Month}, PeriodCase{"2024-3", kNone},
        PeriodCase{"2024-13", kNone}, PeriodCase{"2024-00", kNone},
        PeriodCase{"2024-02", "2024-02-01", "2024-02-29", PeriodSpan::Month},
        PeriodCase{"2023-02", "2023-02-01", "2023-02-28", PeriodSpan::Month},
        PeriodCase{"1900-02", "1900-02-01", "1900-02-28", PeriodSpan::Month},
        PeriodCase{"2000-02", "2000-02-01", "2000-02-29", PeriodSpan::Month},
        PeriodCase{"2024-Q2", "2024-04-01", "2024-06-30", PeriodSpan::Quarter},
        PeriodCase{"2024-Q4", "2024-10-01", "2024-12-31", PeriodSpan::Quarter}, PeriodCase{"2024-Q5", kNone},
        PeriodCase{"2024-q2", kNone},
        PeriodCase{"3m-2024-02", "2023-12-01", "2024-02-29", PeriodSpan::Rolling},
        PeriodCase{"12m-2024-06", "2023-07-01", "2024-06-30", PeriodSpan::Rolling},
        PeriodCase{"36m-2024-01", "2021-02-01", "2024-01-31", PeriodSpan::Rolling},
        PeriodCase{"1m-2024-02", kNone}, PeriodCase{"37m-2024-02", kNone}, PeriodCase{"3m-2024-13", kNone},
        PeriodCase{"2024-01-31..2024-01-01", kNone},
        PeriodCase{"2024-01-01..2024-01-01", "2024-01-01", "2024-01-01", PeriodSpan::Span},
        PeriodCase{"2024-01-01 .. 2024-01-31", kNone},
        PeriodCase{"1990s", "1990-01-01", "1999-12-31", PeriodSpan::Decade},
        PeriodCase{"2000s", "2000-01-01", "2009-12-31", PeriodSpan::Decade}, PeriodCase{"1995s", kNone},
        PeriodCase{"199s", kNone}, PeriodCase{"2024-W5", kNone}, PeriodCase{"2024-W00", kNone},
        PeriodCase{"2020-W53", "2020-12-28", "2021-01-03", PeriodSpan::Week}, PeriodCase{"2021-W53", kNone},
        PeriodCase{"2026-W01", "2025-12-29", "2026-01-04", PeriodSpan::Week},
        PeriodCase{"2024-03-15", "2024-03-15", "2024-03-15", PeriodSpan::Day}, PeriodCase{"2023-02-29", kNone},
        PeriodCase{"2024", "2024-01-01", "2024-12-31", PeriodSpan::Year},
        PeriodCase{"+024", "0024-01-01", "0024-12-31", PeriodSpan::Year}, PeriodCase{"abcd", kNone},
        PeriodCase{"", kNone}));

TEST(LifePeriods, NameIsTheTrimmedText) {
  EXPECT_EQ(parse_period("  2024-03\n")->name, "2024-03");
  EXPECT_EQ(era_period(3, {1990, 1, 1}, {1999, 12, 31}).name, "era-3");
  EXPECT_EQ(era_period(3, {1990, 1, 1}, {1999, 12, 31}).span, PeriodSpan::Era);
}

struct SubCase {
  std::string_view period;
  CivilDate today;
  std::vector<std::string> labels;
};

class SubPeriods : public testing::TestWithParam<SubCase> {};

TEST_P(SubPeriods, StopAtToday) {
  const auto& c = GetParam();
  // The period is dereferenced unchecked, so a case must hold a text that parses. The 1987 matters
  // for "life", whose decades start with the 1980s and not with its first day in 1900.
  EXPECT_EQ(sub_period_labels(*parse_period(c.period), c.today, 1987), c.labels) << c.period;
}

// 1 January 2021 is a Friday in the last ISO week of 2020, so that month starts with 2020-W53. The
// week of 9 March 2026 stops at the 11th, which is today in that case. A single day has no parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubPeriods,
    testing::Values(SubCase{"2026", {2026, 3, 15}, {"2026-01", "2026-02", "2026-03"}},
                    SubCase{"2024-03-15", {2026, 3, 15}, {}},
                    SubCase{"2026-W11", {2026, 3, 11}, {"2026-03-09", "2026-03-10", "2026-03-11"}},
                    SubCase{"2021-01", {2026, 1, 1}, {"2020-W53", "2021-W01", "2021-W02", "2021-W03", "2021-W04"}},
                    SubCase{"life", {2005, 6, 1}, {"1980s", "1990s", "2000s"}},
                    SubCase{"1990s", {1992, 6, 1}, {"1990", "1991", "1992"}},
                    SubCase{"3m-2024-02", {2030, 1, 1}, {"2023-12", "2024-01", "2024-02"}},
                    SubCase{"2024-Q2", {2024, 5, 1}, {"2024-04", "2024-05"}},
                    SubCase{"2024-01-30..2024-02-02",
                            {2030, 1, 1},
                            {"2024-01-30", "2024-01-31", "2024-02-01", "2024-02-02"}}));

TEST(LifePeriods, EnclosingPeriod) {
  const auto parent = [](std::string_view text) { return parent_label(*parse_period(text)); };
  // The week begins on 30 December 2024, but its Thursday is 2 January, so it belongs to January
  // 2025.
  EXPECT_EQ(parent("2025-W01"), "2025-01");
  EXPECT_EQ(parent("1987"), "1980s");
  EXPECT_EQ(parent("2024-Q3"), "2024");
  EXPECT_EQ(parent("2024-03"), "2024");
  EXPECT_EQ(parent("1990s"), "life");
  // These twelve months straddle 2023 and 2024 and fit in neither year, so life encloses them.
  EXPECT_EQ(parent("12m-2024-06"), "life");
  EXPECT_EQ(parent("2024-03-15"), "2024-03");
  // A free range goes to the month of its first day, though it runs into May.
  EXPECT_EQ(parent("2024-03-30..2024-05-01"), "2024-03");
  EXPECT_FALSE(parent("life"));
}

TEST(LifePeriods, Calendar) {
  EXPECT_EQ(day_count(*parse_period("2024")), 366);
  // Both ends count, so a single day gives 1, not 0.
  EXPECT_EQ(day_count(*parse_period("2024-01-01..2024-01-01")), 1);
  // Weekdays count from Monday as 0; this day was a Thursday.
  EXPECT_EQ(weekday({1970, 1, 1}), 3u);
  EXPECT_EQ(add_days({2024, 2, 28}, 2), (CivilDate{2024, 3, 1}));
  EXPECT_EQ(add_days({1970, 1, 1}, -1), (CivilDate{1969, 12, 31}));
  // The ISO year can differ from the calendar year in either direction, so a week number means
  // little without it: 1 January 2021 still belongs to 2020, and 30 December 2024 already to 2025.
  EXPECT_EQ(iso_week({2021, 1, 1}).year, 2020);
  EXPECT_EQ(iso_week({2021, 1, 1}).week, 53u);
  EXPECT_EQ(iso_week({2024, 12, 30}).year, 2025);
  EXPECT_EQ(iso_week({2024, 12, 30}).week, 1u);
  EXPECT_EQ(month_label({2024, 3, 9}), "2024-03");
  EXPECT_FALSE(parse_ymd("-2024-01-01"));
  EXPECT_FALSE(parse_ymd("2024-1-01"));
  EXPECT_FALSE(date_from_ymd(2023, 2, 29));
  EXPECT_TRUE(date_from_ymd(2000, 2, 29));
}

TEST(LifePeriods, YearsNamedInAText) {
  using Span = std::optional<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(year_span("1998 \u2013 2004", 2026), (Span{{1998, 2004}}));
  // The year passed in closes a span that is still open, giving 2019 to 2026.
  EXPECT_EQ(year_span("since 2019, still now", 2026), (Span{{2019, 2026}}));
  EXPECT_EQ(year_span("2019 to nowhere", 2026), (Span{{2019, 2026}}));
  // A second year before the first cannot end the span, so it covers 2010 alone.
  EXPECT_EQ(year_span("2010, then 2004", 2026), (Span{{2010, 2010}}));
  // 1750 is not accepted as a year, and no four digits are picked out of 12345.
  EXPECT_EQ(year_span("in 1750, or 12345", 2026), Span{});
}

}  // namespace
}  // namespace qm::life_periods
