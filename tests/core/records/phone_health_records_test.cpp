// Phone health days: both layouts, fixed-length pairs and triples, and the
// refusals with their paths.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/phone_health_records.hpp"

namespace qm::phone_health_records {
namespace {

using api_records_test::body_error;

// Reads one day of each layout from the same body. The first has no v and gets 1, and its missing
// lists come out empty; the second says v 2 and brings sums, levels and spans.
TEST(PhoneHealthRecords, Layouts) {
  auto body = codec::from_json<PhoneHealthBody>(
      R"({"days":[{"date":"2026-03-01","tz":"+0100","photo_count":3},{"v":2,"date":"2026-03-02","tz":"-0530","resting_hr":51,"sums":{"steps":[[0,12.5]],"floors":[]},"levels":{"hr":[[0,60,71]]},"spans":[{"kind":"mood","start":"2026-03-02T08:00:00+01:00","valence":-0.3,"route_start":[59.3,18.1]}]}]})");
  // Must be an ASSERT, as the lines below reach into the body and then into its second day, which
  // would be undefined without them.
  ASSERT_TRUE(body) << body.error().display();
  ASSERT_EQ(body->days.size(), 2u);
  EXPECT_EQ(body->days[0].v, 1u);
  EXPECT_TRUE(body->days[0].workouts.empty());
  const PhoneHealthDay& two = body->days[1];
  EXPECT_EQ(two.sums.at("steps"), (std::vector<std::array<double, 2>>{{0, 12.5}}));
  // The inner array has a fixed length of three, so [0,60,71] has its last number at index 2.
  EXPECT_EQ(two.levels.at("hr")[0][2], 71);
  // A span may lack its end and then holds an empty text. A workout may not, as the refusals below
  // show.
  EXPECT_EQ(two.spans[0].end, "");
  EXPECT_EQ(two.spans[0].route_start, (std::array<double, 2>{59.3, 18.1}));
}

TEST(PhoneHealthRecords, Refusals) {
  // The common start of most bodies is 34 characters long, which explains the columns: "v":-1 adds
  // six more, so its error stands at column 40. Each row has to close the day, the list and the
  // body itself.
  const std::string day = R"({"days":[{"date":"d","tz":"+0100",)";
  // The v field takes any u32, so 3 is read although the test above uses just 1 and 2, and
  // 4294967296 is the first number too large. A null steps counts as absent, but a null workouts
  // is refused. Fixed-length arrays fail in two ways: too few numbers give "invalid length", too
  // many give "trailing characters". As an array, a day needs its first three of 14 elements.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"{}", "missing field `days` at line 1 column 2"},
      {R"({"days":[]})", ""},
      {day + R"("v":-1}]})",
       "days[0].v: invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {day + R"("v":4294967296}]})",
       "days[0].v: invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
      {day + R"("v":3}]})", ""},
      {day + R"("steps":1234.0}]})",
       "days[0].steps: invalid type: floating point `1234.0`, expected i64 at line 1 column 48"},
      {day + R"("steps":null}]})", ""},
      {day + R"("workouts":null}]})",
       "days[0].workouts: invalid type: null, expected a sequence at line 1 column 49"},
      {day + R"("workouts":[{"type":"Run","start":"s"}]}]})",
       "days[0].workouts[0]: missing field `end` at line 1 column 72"},
      {day + R"("sums":{"steps":[[1,2,3]]}}]})",
       "days[0].sums.steps[0]: trailing characters at line 1 column 57"},
      {day + R"("levels":{"hr":[[1,2]]}}]})",
       "days[0].levels.hr[0]: invalid length 2, expected an array of length 3 at line 1 column 55"},
      {day + R"("spans":[{"kind":"k","start":"s","route_start":[1]}]}]})",
       "days[0].spans[0].route_start: invalid length 1, expected an array of length 2 at line 1 column 84"},
      {day + R"("spans":[{"kind":"k","start":"s","route_end":[1,2,3]}]}]})",
       "days[0].spans[0].route_end: trailing characters at line 1 column 85"},
      {R"({"days":[[1,"d"]]})",
       "days[0]: invalid length 2, expected struct PhoneHealthDay with 14 elements at line 1 column 16"},
      {R"({"days":[[1,"d","+0100"]]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The path in front of each message, such as days[0].sums.steps[0], is part of the comparison,
    // so renaming a key or changing the nesting breaks these texts.
    EXPECT_EQ(body_error<PhoneHealthBody>(c.body), c.error);
  }
}

}  // namespace
}  // namespace qm::phone_health_records
