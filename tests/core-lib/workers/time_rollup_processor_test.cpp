// The time rollups built from parsed time logs made here: entries laid out
// over the hours they touch, the day, week, month, year and pivot files byte
// for byte (cells with commas quoted), files left out of the inputs, and a
// second build that writes nothing.

#include "workers/time_rollup_processor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/task_pool.hpp"

namespace qm::time_rollup_processor {
namespace {
namespace fs = std::filesystem;

// Feeds hand-written `data.json` logs to `build_rollups` and compares the CSV and markdown files
// it writes. Each entry carries the time it ended; the build works back to its start, splits it
// over clock hours, and sums those pieces by day, week, month, year and pivot. Since entry counts
// and totals come from the pieces, an error in the split shows in every later file. The last test
// runs the worker around the build and checks that it reports only passes that wrote something.
class TimeRollupsTest : public test::TempEnvTest {
 protected:
  std::string rollup(const std::string& rel) {
    return test::read_file(root() / "Notes/life/time-tracking-rollups" / rel);
  }
};

// Only the first three entries count. The others are dropped: a "T" in the timestamp, a time
// without a colon, zero hours, and no timestamp. If any were kept, 2025-03-04 would show more than
// its hours 9 and 10.
constexpr const char* kWork = R"({"metadata": {"sourceHash": "x", "parseStatus": "OK", "reportingFactor": 1.5},
 "entries": [
  {"date": "2025-03-04", "gmtTimestamp": "2025-03-04 10:30", "hours": 0.8333333333333334, "client": "Acme", "project": "Site", "category": "dev"},
  {"date": "2024-12-30", "gmtTimestamp": "2024-12-30 09:00:59", "hours": 1, "client": "A, B"},
  {"date": "2024-01-02", "gmtTimestamp": "2024-01-02 09:00", "hours": 0.5, "client": "A, B"},
  {"date": "2025-03-04", "gmtTimestamp": "2025-03-04T14:30", "hours": 1},
  {"date": "2025-03-04", "gmtTimestamp": "2025-03-04 1430", "hours": 1},
  {"date": "2025-03-04", "gmtTimestamp": "2025-03-04 12:00", "hours": 0},
  {"date": "2025-03-04", "hours": 1}
 ]})";

TEST_F(TimeRollupsTest, WritesEveryRollupFileAndNothingTheSecondTime) {
  write_file("Notes/parsed-time-logs/clients/work/data.json", kWork);
  // Same content as the real log, so reading it too would double the totals below. The broken file
  // must be passed over without failing the build, and `DATA.json` does not match by case.
  write_file("Notes/parsed-time-logs/clients/data/data.json", kWork);  // a log's own notes folder
  write_file("Notes/parsed-time-logs/broken/data.json", "{ not json");
  write_file("Notes/parsed-time-logs/other/DATA.json", kWork);
  auto built = build_rollups(root() / "Notes");
  ASSERT_TRUE(built) << built.error().display();
  // Three days with two files each, three weeks, three months, two years with two files each and
  // three pivots: 6 + 3 + 3 + 4 + 3 = 19.
  EXPECT_EQ(built->written, 19u);
  EXPECT_EQ(built->unchanged, 0u);

  const std::string day_header = "date,hour,client,project,category,tracked_mins,reported_mins,entry_count\n";
  // 0.8333 hours are 50 minutes, so an entry ending at 10:30 began at 09:40: 20 minutes fall in
  // hour 9 and 30 in hour 10. The factor 1.5 makes them 30 and 45 reported. CSV files end without
  // a line feed.
  EXPECT_EQ(rollup("by-day/2025-03-04.csv"),
            day_header + "2025-03-04,9,Acme,Site,dev,20.0,30.0,1\n2025-03-04,10,Acme,Site,dev,30.0,45.0,1");
  EXPECT_EQ(rollup("by-day/2025-03-04.md"),
            "---\ntype: time-rollup-day\ndate: \"2025-03-04\"\ntracked_mins: 50.0\nreported_mins: 75.0\n"
            "tracked_hours: 0.83\nreported_hours: 1.25\nentry_count: 2\n---\n\n# Time Rollup: 2025-03-04\n\n"
            "**Total Tracked:** 50.0 minutes (0.83 hours)\n**Total Reported:** 75.0 minutes (1.25 hours)\n\n"
            "## By Hour\n\n| Hour | Client | Project | Category | Tracked | Reported |\n"
            "|------|--------|---------|----------|---------|----------|\n"
            "| 09:00 | Acme | Site | dev | 20m | 30m |\n| 10:00 | Acme | Site | dev | 30m | 45m |\n");
  // The entry ends at 09:00:59 but sits wholly in hour 8, because the seconds are ignored. A
  // missing project or category gets a default name.
  EXPECT_EQ(rollup("by-day/2024-12-30.csv"),
            day_header + "2024-12-30,8,\"A, B\",unknown,uncategorized,60.0,90.0,1");
  const std::string totals_header =
      "date,day_of_week,client,project,category,tracked_mins,reported_mins,entry_count\n";
  // Monday 2024-12-30 belongs to ISO week 1 of 2025, so the file carries the ISO year while the
  // row keeps its real date.
  EXPECT_EQ(rollup("by-week/2025-W01.csv"),
            totals_header + "2024-12-30,Mon,\"A, B\",unknown,uncategorized,60.0,90.0,1");
  EXPECT_EQ(rollup("by-month/2024-12.csv"), rollup("by-week/2025-W01.csv"));
  // The count is 2 although there was one entry: it counts the hour pieces, not the entries.
  EXPECT_EQ(rollup("by-week/2025-W10.csv"), totals_header + "2025-03-04,Tue,Acme,Site,dev,50.0,75.0,2");
  // The year's weeks go by number alone: the last days of December join week 1.
  EXPECT_EQ(rollup("by-year/2024-weekly.csv"),
            "year,week,week_start,client,project,category,tracked_mins,reported_mins,entry_count\n"
            "2024,1,2024-01-02,\"A, B\",unknown,uncategorized,90.0,135.0,2");
  EXPECT_EQ(rollup("by-year/2024-monthly.csv"),
            "year,month,month_start,client,project,category,tracked_mins,reported_mins,entry_count\n"
            "2024,1,2024-01-01,\"A, B\",unknown,uncategorized,30.0,45.0,1\n"
            "2024,12,2024-12-01,\"A, B\",unknown,uncategorized,60.0,90.0,1");
  // Hours are rounded to one decimal with halves going to the even digit: 45 minutes are 0.75 and
  // show as 0.8, while 75 are 1.25 and show as 1.2. A category without time in a month gets 0.0,
  // so the rows keep the same columns.
  EXPECT_EQ(rollup("pivot/categories-by-month.csv"),
            "period,dev (tracked_hrs),dev (reported_hrs),uncategorized (tracked_hrs),uncategorized "
            "(reported_hrs)\n2024-01,0.0,0.0,0.5,0.8\n2024-12,0.0,0.0,1.0,1.5\n2025-03,0.8,1.2,0.0,0.0");
  // The suffix is added before quoting, so the quotes enclose the whole cell.
  EXPECT_TRUE(rollup("pivot/clients-by-month.csv")
                  .starts_with("period,\"A, B (tracked_hrs)\",\"A, B (reported_hrs)\",Acme (tracked_hrs)"));

  auto again = build_rollups(root() / "Notes");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, 0u);
  EXPECT_EQ(again->unchanged, 19u);
}

TEST_F(TimeRollupsTest, LaysEntriesOverTheHoursTheyTouch) {
  // Two hours ending at 01:00 would start the day before. The start is held at midnight and the
  // full two hours are laid out from there, filling hours 0 and 1 of the entry's own date. With no
  // factor given, reported equals tracked.
  write_file("Notes/parsed-time-logs/a/data.json", R"({"metadata": {"sourceHash": "x", "parseStatus": "OK"},
 "entries": [
  {"date": "2025-03-05", "gmtTimestamp": "2025-03-05 01:00", "hours": 2, "client": ""},
  {"date": "2025-03-06", "gmtTimestamp": "2025-03-06 10:00", "hours": 30, "client": "c"},
  {"date": "2025-03-07", "gmtTimestamp": "2025-03-07 10:00", "hours": 0.025, "client": "x|y"}
 ]})");
  ASSERT_TRUE(build_rollups(root() / "Notes"));
  EXPECT_EQ(rollup("by-day/2025-03-05.csv"),
            "date,hour,client,project,category,tracked_mins,reported_mins,entry_count\n"
            "2025-03-05,0,,unknown,uncategorized,60.0,60.0,1\n2025-03-05,1,,unknown,uncategorized,60.0,60.0,1");
  const std::string day = rollup("by-day/2025-03-06.csv");
  // A header and 24 hour rows without a final line feed make 24 line feeds. The 30 hours do not
  // fit in a day, and hour 23 still holds only its 60 minutes.
  EXPECT_EQ(std::count(day.begin(), day.end(), '\n'), 24);
  EXPECT_TRUE(day.ends_with("2025-03-06,23,c,unknown,uncategorized,60.0,60.0,1"));
  // Half a minute shows as 0m (halves go to the even neighbour); a "|" is escaped.
  EXPECT_TRUE(rollup("by-day/2025-03-07.md").ends_with("| 09:00 | x\\|y | unknown | uncategorized | 2m | 2m |\n"))
      << rollup("by-day/2025-03-07.md");
}

TEST_F(TimeRollupsTest, NoInputsWriteNothingAndABlockedRootFails) {
  auto none = build_rollups(root() / "Notes");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->written + none->unchanged, 0u);
  write_file("Notes/parsed-time-logs/a/data.json", R"({"metadata": {"sourceHash": "x", "parseStatus": "OK"}, "entries": []})");
  ASSERT_TRUE(build_rollups(root() / "Notes"));
  // A log without entries must not even create the output folder. This has to be checked before
  // the next line puts a file in that place.
  EXPECT_FALSE(fs::exists(root() / "Notes/life"));
  write_file("Notes/life", "a file where the folder should be");
  write_file("Notes/parsed-time-logs/a/data.json", kWork);
  EXPECT_FALSE(build_rollups(root() / "Notes"));
  EXPECT_EQ(csv_cell("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST_F(TimeRollupsTest, TheWorkerBuildsOnlyWhenItsInputsChange) {
  // Set before the worker starts, and declared first so that it outlasts the worker.
  test::ScopedEnv fast("QM_WORKER_PERIOD_MS", "50");
  write_file("Notes/parsed-time-logs/clients/work/data.json", kWork);
  auto events = std::make_shared<test::EventRecorder>();
  worker_types::WorkerInputs inputs;
  inputs.notes_dir = root() / "Notes";
  inputs.events = events;
  std::stop_source stop;
  auto task = task_pool::spawn([inputs, token = stop.get_token()]() mutable { run(std::move(inputs), token); });
  // Waits up to about 20 seconds (1000 turns of 20 ms) and returns whatever was recorded, so a
  // timeout shows in the caller's size check.
  auto wait_for = [&](size_t n) {
    for (int i = 0; i < 1000 && events->named("time-rollups-updated").size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return events->named("time-rollups-updated");
  };
  ASSERT_EQ(wait_for(1).size(), 1u);
  EXPECT_EQ(events->named("time-rollups-updated")[0].second, 19);
  // Roughly six worker periods, enough for several passes over unchanged input.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events->named("time-rollups-updated").size(), 1u);  // unchanged passes write nothing
  // Leaves a single entry on 2025-03-04, now all in hour 10 and without a factor, so that day's
  // totals change while the other two days vanish from the input.
  write_file("Notes/parsed-time-logs/clients/work/data.json",
             R"({"metadata": {"sourceHash": "y", "parseStatus": "OK"}, "entries": [{"date": "2025-03-04", "gmtTimestamp": "2025-03-04 11:00", "hours": 1, "client": "Acme"}]})");
  auto updated = wait_for(2);
  ASSERT_EQ(updated.size(), 2u);
  // The day's two files, its week, month and year files and the pivots; the
  // other days keep their files.
  EXPECT_EQ(updated[1].second, 9);
  stop.request_stop();
  (void)task.join();
}

}  // namespace
}  // namespace qm::time_rollup_processor
