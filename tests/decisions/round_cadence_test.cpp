// The kinds of round: the daily round of a date, the spellings a caller may
// use, the ids rounds are named after and the period slugs that name them.

#include "decisions/round_cadence.hpp"

#include <gtest/gtest.h>

#include "records/record_checks.hpp"

namespace qm {
namespace {

TEST(RoundCadences, DailyCadenceByDateAndRoundIds) {
  using namespace std::chrono;
  using round_cadence::Cadence;
  const struct {
    year_month_day date;
    Cadence cadence;
  } days[] = {
      {2026y / March / 1, Cadence::Monthly},    // a Sunday, still monthly
      {2026y / April / 1, Cadence::Monthly},    // a Wednesday
      {2026y / March / 15, Cadence::Weekly},    // Sunday
      {2026y / March / 16, Cadence::Weekly},    // Monday
      {2026y / March / 18, Cadence::Detective}, // Wednesday
      {2026y / March / 17, Cadence::Narrative}, // Tuesday
      {2026y / March / 21, Cadence::Narrative}, // Saturday
  };
  for (const auto& d : days) EXPECT_EQ(round_cadence::daily_cadence(d.date), d.cadence);

  EXPECT_EQ(round_cadence::parse_cadence("WEEKLY"), Cadence::Weekly);
  EXPECT_EQ(round_cadence::parse_cadence("daily"), Cadence::Narrative);
  EXPECT_EQ(round_cadence::parse_cadence("map_scan"), Cadence::GrowthRound);
  EXPECT_FALSE(round_cadence::parse_cadence(" weekly"));
  EXPECT_FALSE(round_cadence::parse_cadence("work_stream"));
  EXPECT_EQ(round_cadence::round_session_id("growth-round", "2026-11", "acme"), "dreamer-growth-round-2026-11--acme");
  EXPECT_EQ(round_cadence::round_session_id("period-close", "2026-Q3", std::nullopt), "dreamer-period-close-2026-Q3");
  EXPECT_FALSE(record_checks::is_period_slug("2026-3"));
  EXPECT_TRUE(record_checks::is_period_slug("2026-q3"));
}

}  // namespace
}  // namespace qm
