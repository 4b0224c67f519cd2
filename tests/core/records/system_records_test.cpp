// Resource history, power state, prerequisites and the explorer's query.

#include <cmath>

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/system_records.hpp"

namespace qm::system_records {
namespace {

using api_records_test::body_error;
using api_records_test::sorted;

// Even a history without samples states its interval, 60 seconds by default, and has both lists.
TEST(SystemRecords, HistoryAndPrerequisites) {
  EXPECT_EQ(sorted(ResourceHistory{}), R"({"interval_secs":60,"series":[],"swap":[]})");
  ResourceHistory h;
  // A point takes its time, resident size, footprint and CPU share in that order. JSON has no form
  // for NaN, so a share that is not a number is written as null, and the time may be negative.
  h.series = {{"daemon", {{-5, 120, 130, NAN}, {60, 121, 131, 2.5}}}};
  h.swap = {{60, 512}};
  EXPECT_EQ(
      sorted(h),
      R"({"interval_secs":60,"series":[{"points":[{"cpu_pct":null,"footprint_mb":130,"rss_mb":120,"t":-5},{"cpu_pct":2.5,"footprint_mb":131,"rss_mb":121,"t":60}],"proc":"daemon"}],"swap":[{"mb":512,"t":60}]})");
  EXPECT_EQ(
      sorted(Prerequisite{"node", "Node", std::nullopt, PrerequisiteStatus::Missing,
                          "apt install nodejs", "Runs the browser check.", "https://nodejs.org"}),
      R"({"id":"node","install_hint":"apt install nodejs","install_note":"Runs the browser check.","install_url":"https://nodejs.org","label":"Node","path":null,"status":"missing"})");
}

// State names match by exact case, so `AC` is refused with the list of valid names. Null fails
// earlier, as a wrong type, and gets a different text.
TEST(SystemRecords, PowerStateBody) {
  EXPECT_EQ(body_error<PowerStateBody>(R"({"state":"battery_low_power","x":1})"), "");
  EXPECT_EQ(
      body_error<PowerStateBody>(R"({"state":"AC"})"),
      "state: unknown variant `AC`, expected one of `ac`, `battery_high_power`, `battery_auto_power`, `battery_low_power` at line 1 column 13");
  EXPECT_EQ(body_error<PowerStateBody>(R"({"state":null})"),
            "state: invalid type: null, expected variant identifier at line 1 column 13");
  EXPECT_EQ(body_error<PowerStateBody>("{}"), "missing field `state` at line 1 column 2");
  EXPECT_EQ(body_error<PowerStateBody>("[]"),
            "invalid length 0, expected struct PowerStateBody with 1 element at line 1 column 2");
  // The writer uses a spelling that the reader lists as valid, so a written state can be read
  // back.
  EXPECT_EQ(api_records_test::declared(PowerStateBody{PowerMode::BatteryAutoPower}),
            R"({"state":"battery_auto_power"})");
}

TEST(SystemRecords, ExploreQuery) {
  // `%2B2` decodes to `+2`, and a leading plus is accepted, giving 2. The plus is escaped because
  // a bare one stands for a space in a query.
  auto q = codec::from_query<ExploreQuery>("path=%2Ftmp&depth=%2B2&compute_sizes=true&token=t");
  ASSERT_TRUE(q) << q.error().display();
  EXPECT_EQ(q->path, "/tmp");
  EXPECT_EQ(q->depth, 2u);
  EXPECT_EQ(q->compute_sizes, true);
  EXPECT_EQ(codec::from_query<ExploreQuery>("").error().display(), "missing field `path`");
  EXPECT_EQ(codec::from_query<ExploreQuery>("path=a").error().display(), "missing field `token`");
  // A depth that is present but empty is an error, not the same as no depth, and the switch does
  // not take 1 for true.
  for (auto bad :
       {"path=a&token=t&depth=-1", "path=a&token=t&depth=", "path=a&token=t&compute_sizes=1"}) {
    EXPECT_FALSE(codec::from_query<ExploreQuery>(bad)) << bad;
  }
}

}  // namespace
}  // namespace qm::system_records
