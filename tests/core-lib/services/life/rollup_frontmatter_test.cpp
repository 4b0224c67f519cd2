/*
 * Checks the frontmatter of rollup notes from creation to text and back. The creators fill in the
 * keys of a day, week, month or year, check_required_keys tests them against the type, and
 * serialize and parse carry them through YAML. The lock text is tested apart, against a fixed
 * time, because its age decides whether it still holds. Timestamps stay plain strings in the
 * record, which is why the tests can pass "t" for one.
 */
#include "services/life/rollup_frontmatter.hpp"

#include <gtest/gtest.h>

#include "base/utc_time.hpp"

namespace qm::rollup_frontmatter {
namespace {
using namespace std::chrono;

TEST(RollupLockTest, StaleAfterTenMinutesOrWhenMalformed) {
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::string lock;
    bool stale;
  };
  // A lock reads host:number:seconds. At an age of exactly 600 seconds it still holds, and at 601
  // it is stale. Anything without exactly three parts or a numeric time counts as stale, so a
  // damaged lock cannot block a rollup for good. An empty host still leaves three parts.
  const Case cases[] = {
      {lock_value("studio-pc", 42, now - 600), false},
      {lock_value("studio-pc", 42, now - 601), true},
      {lock_value("studio-pc", 42, now), false},
      {lock_value("studio-pc", 42, now + 1), true},  // in the future
      {lock_value("", 42, now), false},              // host name unknown
      {"studio-pc:42:soon", true},
      {"studio-pc:42:", true},
      {"a:b:42:" + std::to_string(now), true},  // four parts
      {"host:" + std::to_string(now), true},    // two parts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    EXPECT_EQ(is_lock_stale(c.lock, now), c.stale);
  }
  EXPECT_FALSE(is_lock_stale(
      make_lock(), duration_cast<seconds>(system_clock::now().time_since_epoch()).count()));
}

TEST(RollupCreationTest, KindsCarryTheirPeriodKeys) {
  // Weeks follow ISO 8601, so they run Monday to Sunday and may start in the year before: 1
  // January 2026 is a Thursday, which puts the Monday of week 1 on 29 December 2025.
  auto week = new_weekly(2026, 1, "t");
  EXPECT_EQ(week.type, "weekly-rollup");
  EXPECT_EQ(week.period, "week");
  EXPECT_EQ(week.date_start, "2025-12-29");
  EXPECT_EQ(week.date_end, "2026-01-04");
  // 2020 is a year with 53 weeks, and its last one ends in 2021.
  auto w53 = new_weekly(2020, 53, "t");
  EXPECT_EQ(w53.date_start, "2020-12-28");
  EXPECT_EQ(w53.date_end, "2021-01-03");

  auto feb = new_monthly(2024, 2, "t");
  EXPECT_EQ(feb.date_start, "2024-02-01");
  EXPECT_EQ(feb.date_end, "2024-02-29");
  auto year = new_yearly(2025, "t");
  EXPECT_EQ(year.date_end, "2025-12-31");
  auto day = new_daily(2025y / March / 14, "t");
  EXPECT_EQ(day.date, "2025-03-14");
  EXPECT_EQ(day.rollup_status, "pending");
  EXPECT_EQ(day.rollup_version, "static-v1");
  EXPECT_EQ(day.lock, std::nullopt);

  for (const auto& fm : {week, feb, year, day})
    EXPECT_TRUE(check_required_keys(fm));
  // Which keys are required depends on the type: a weekly rollup needs its week number, and the
  // error names the missing key. A type outside the known kinds is an error of its own.
  auto no_week = week;
  no_week.week.reset();
  EXPECT_EQ(check_required_keys(no_week).error().message(), "Missing week");
  auto odd = day;
  odd.type = "hourly-rollup";
  EXPECT_EQ(check_required_keys(odd).error().message(), "Unknown rollup type: hourly-rollup");
}

TEST(RollupCreationTest, TimesUseTheOffsetAndTheFewestFractionDigits) {
  // The fraction grows in steps of three digits: none, 3, 6 or 9. The last case needs only seven
  // digits but is written with nine, zeros included.
  auto base = sys_days{2025y / March / 14} + 21h + 5min + 11s;
  EXPECT_EQ(utc_time::rfc3339(base, utc_time::Suffix::PlusZero), "2025-03-14T21:05:11+00:00");
  EXPECT_EQ(utc_time::rfc3339(base + 482ms, utc_time::Suffix::PlusZero), "2025-03-14T21:05:11.482+00:00");
  EXPECT_EQ(utc_time::rfc3339(base + 482113us, utc_time::Suffix::PlusZero), "2025-03-14T21:05:11.482113+00:00");
  EXPECT_EQ(utc_time::rfc3339(base + 482113900ns, utc_time::Suffix::PlusZero), "2025-03-14T21:05:11.482113900+00:00");
}

TEST(RollupYamlTest, RoundTripsInDeclarationOrder) {
  auto fm = new_daily(2025y / March / 14, "2025-03-14T21:05:11.482113900+00:00");
  auto text = serialize(fm);
  ASSERT_TRUE(text) << text.error().display();
  // Keys of the other kinds, such as week or date_start, are left out when unset, but lock is
  // written as null. The order is compared as well.
  EXPECT_EQ(*text,
            "type: daily-rollup\ndate: 2025-03-14\nperiod: day\nrollup_status: pending\n"
            "rollup_version: static-v1\nlock: null\n"
            "created_at: 2025-03-14T21:05:11.482113900+00:00\n");
  EXPECT_EQ(parse(*text), fm);

  // Keys the record does not know are ignored, so a note may carry more than the rollup fields.
  auto extra = parse(*text + "entry_title: Friday\n");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, fm);
  // date and lock are absent here too, yet the error is about rollup_version: only some fields are
  // demanded while parsing, and the keys of each kind are left to check_required_keys.
  auto missing = parse(
      "type: daily-rollup\nperiod: day\nrollup_status: pending\n"
      "created_at: x\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `rollup_version`"), std::string::npos);
  auto twice = parse(*text + "date: 2025-03-15\n");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().display().find("duplicate field `date`"), std::string::npos);
  auto negative_week = new_weekly(2026, 1, "t");
  auto week_text = serialize(negative_week);
  ASSERT_TRUE(week_text);
  // The seven characters "week: 1" are swapped in place, which keeps the rest valid, so the
  // negative number alone makes parsing fail.
  EXPECT_FALSE(parse(week_text->replace(week_text->find("week: 1"), 7, "week: -1")));
}

}  // namespace
}  // namespace qm::rollup_frontmatter
