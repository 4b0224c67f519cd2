// On-this-day and month timeline records.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/timeline_records.hpp"

namespace qm::timeline_records {
namespace {

using api_records_test::declared;
using api_records_test::sorted;

TEST(TimelineRecords, MomentsAndDays) {
  // Moment takes seven values but only six keys come out: the last optional is left out when
  // empty, whereas uuid, text and place are still written as null.
  Moment m{"2019-03-01 10:00", "2019-03-01", "photo",     std::nullopt,
           std::nullopt,       std::nullopt, std::nullopt};
  EXPECT_EQ(
      declared(m),
      R"({"when":"2019-03-01 10:00","slug":"2019-03-01","kind":"photo","uuid":null,"text":null,"place":null})");
  // slots follows the left-out rule too, so the first text has no such key. The empty day, minute
  // and clouds stay, as [] and {}.
  OnThisDayAnswer answer;
  answer.date = "03-01";
  answer.time = "10:00";
  EXPECT_EQ(declared(answer),
            R"({"date":"03-01","time":"10:00","day":[],"minute":[],"clouds":{}})");
  // emplace() creates the map inside the optional first; the 10:00 entry then goes into that new
  // map.
  answer.slots.emplace()["10:00"] = {m};
  EXPECT_NE(declared(answer).find(R"("slots":{"10:00":[)"), std::string::npos);

  Day day;
  day.date = "2019-03-01";
  day.weekday = "Fri";
  day.breadcrumbs = {{"git", 3}};
  day.gaps = {{"10:00", "12:00", 120, {"git"}}};
  EXPECT_EQ(
      sorted(day),
      R"({"breadcrumbs":{"git":3},"date":"2019-03-01","first":null,"gaps":[{"from":"10:00","minutes":120,"to":"12:00","traces":["git"]}],"hours":"","last":null,"photos":0,"places":[],"videos":0,"voice_memos":0,"weekday":"Fri","work_log":0})");
  EXPECT_EQ(codec::from_query<MonthQuery>("").error().display(), "missing field `month`");
  // A key the query does not know (x) is skipped, and an absent date stays nullopt instead of
  // becoming an empty string.
  auto q = codec::from_query<OnThisDayQuery>("slots=1&x=2");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->slots, "1");
  EXPECT_EQ(q->date, std::nullopt);
}

}  // namespace
}  // namespace qm::timeline_records
