// The bills round's cadence as a table of nights.

#include "services/bills_cadence.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qm::bills_cadence {
namespace {
using namespace std::chrono;

// A table of nights is run through check_due, with dates written as day numbers counted from 1
// June 2026. day(30) is 30 June, and numbers below 1 run back into May, so today - 60 = -30 gives
// 1 May. Each row builds its own state, so rows can be added or moved freely.
year_month_day day(int d) {
  return year_month_day{sys_days{2026y / June / 1} + days(d - 1)};
}

TEST(BillsCadence, Nights) {
  struct Case {
    std::optional<int> look, act;
    std::vector<int> due;
    int every;
    BillsCheck expected;
    const char* why;
  };
  const int today = 30;
  // The last three rows fit a mark three days before the due date. Due on 33 gives mark 30, after
  // the act on 25, so Act. Due on 32 gives 29, the act's own day, so Look. Due on 34 gives 31, not
  // yet reached, so Look.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}, 14, BillsCheck::Look, "no state"},
      {today, std::nullopt, {}, 14, BillsCheck::Skip, "looked today"},
      {today, 1, {today}, 14, BillsCheck::Skip, "a look today wins over a bill due today"},
      {std::nullopt, today, {}, 14, BillsCheck::Skip, "acted today"},
      {std::nullopt, today - 14, {}, 14, BillsCheck::Act, "fourteen days since the act"},
      {std::nullopt, today - 13, {}, 14, BillsCheck::Look, "thirteen days"},
      {std::nullopt, today - 1, {}, 0, BillsCheck::Act, "0 acts every day"},
      {std::nullopt, today - 1, {}, -5, BillsCheck::Act, "negative acts every day"},
      {std::nullopt, today - 59, {}, 365, BillsCheck::Look, "365 is 60"},
      {std::nullopt, today - 60, {}, 365, BillsCheck::Act, "60 days"},
      {std::nullopt, today - 5, {today + 3}, 14, BillsCheck::Act, "due in three days, mark after the act"},
      {std::nullopt, today - 1, {today + 2}, 14, BillsCheck::Look, "mark before the act"},
      {std::nullopt, today - 5, {today + 4}, 14, BillsCheck::Look, "mark still ahead"},
  };
  for (const auto& c : cases) {
    BillsState state;
    if (c.look) state.last_look = day(*c.look);
    if (c.act) state.last_act = day(*c.act);
    std::vector<year_month_day> due;
    for (int d : c.due) due.push_back(day(d));
    EXPECT_EQ(check_due(day(today), state, due, c.every), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace qm::bills_cadence
