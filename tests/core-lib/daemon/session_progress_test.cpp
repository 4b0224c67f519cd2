// The bug report's picture of the running rounds: rows read from the
// sessions snapshot, their text, and the snapshot with nothing running.

#include "daemon/session_progress.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {
using session_progress::Message;
using Json = nlohmann::json;

// A hand-made snapshot is turned into rows, and the rows into the text for the report. The rows
// follow the list of sessions; start times and messages are joined to them by session name from
// two other lists, either of which may lack an entry. Odd values in the snapshot check that a bad
// field costs that field and not the whole row.
TEST(SessionProgressTest, RowsAndTheirText) {
  // The times are rendered in local time, so the zone is fixed to make the expected +0100 hold on
  // any machine.
  test::ScopedTimeZone zone("Europe/Stockholm");
  const std::string long300(300, 'a');
  const std::string long301 = std::string(298, 'b') + " c" + "d";
  const Json snapshot = {
      {"sessions", {"qm-dreamer-weekly-v-1", 7, "qm-odd", "qm-quiet"}},
      {"parsed",
       {{{"session", "qm-dreamer-weekly-v-1"}, {"cadence", "weekly"}, {"map", nullptr}, {"spawned_at", 1772719629}},
        {{"session", "qm-odd"}, {"cadence", nullptr}, {"spawned_at", 1.5}}}},
      {"progress",
       {{{"session", "qm-dreamer-weekly-v-1"},
         {"now", "Reading notes"},
         {"moved_at", 1772719689},
         {"transcript", true},
         {"recent",
          {{{"kind", "said"}, {"text", "line one\n\tline  two"}},
           {{"kind", "tool"}, {"text", long300}},
           {{"kind", "Tool"}, {"text", long301}}}}},
        {{"session", "qm-odd"}, {"now", "Thinking"}, {"transcript", false}, {"recent", {{{"kind", 1}}}}},
        {{"session", "qm-quiet"}, {"transcript", true}, {"recent", Json::array()}}}}};
  const auto rows = session_progress::progress_rows(snapshot);
  // Four entries were listed, but the number 7 is no session name and is skipped.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cadence, "weekly");
  EXPECT_EQ(rows[0].map, std::nullopt);
  EXPECT_EQ(rows[1].spawned_at, std::nullopt);  // a fraction is no time
  EXPECT_TRUE(rows[1].recent.empty());          // one bad message drops them all
  EXPECT_EQ(rows[0].recent[1].text, long300);
  // The 301 characters are over the limit of 300. Cut to 299 to make room for the ellipsis, the
  // text would end in a space, which is dropped too, leaving 298 letters. The message of exactly
  // 300 above is untouched.
  EXPECT_EQ(rows[0].recent[2].text, std::string(298, 'b') + "\u2026");

  // Line breaks, tabs and double spaces fold into one space. Only the kind "tool" in lower case
  // gets the arrow; "Tool" is shown as plain text. The quiet session has no times, no current step
  // and no messages, so only its name appears.
  EXPECT_EQ(session_progress::render_progress(rows),
            "Progress\n\nqm-dreamer-weekly-v-1\n"
            "Started 2026-03-05 15:07:09 +0100 \u00B7 last moved 2026-03-05 15:08:09 +0100\n"
            "Now: Reading notes\nLast messages:\n  line one line two\n  \u203A " +
                long300 + "\n  " + std::string(298, 'b') + "\u2026\n"
                "\nqm-odd\nNow: Thinking\nNo transcript found\n"
                "\nqm-quiet\n");
  EXPECT_EQ(session_progress::render_progress({}), "Progress\nNothing is running.\n");
  EXPECT_EQ(session_progress::started_moved_line(std::nullopt, "x"), "Last moved x");
  EXPECT_EQ(session_progress::started_moved_line("s", std::nullopt), "Started s");
  EXPECT_EQ(session_progress::started_moved_line(std::nullopt, std::nullopt), std::nullopt);
  // A time too large for a calendar date is shown as its plain number.
  EXPECT_EQ(session_progress::local_time_text(INT64_MAX), std::to_string(INT64_MAX));
}

class SessionProgressSnapshotTest : public test::TempEnvTest {};

TEST_F(SessionProgressSnapshotTest, NothingRunning) {
  const auto text = session_progress::session_progress_snapshot();
  // Listing the rounds can fail on the test machine, so the text giving that reason is accepted as
  // well.
  EXPECT_TRUE(text == "Progress\nNothing is running.\n" || text.starts_with("Progress\n(could not list the rounds: "))
      << text;
}

}  // namespace
}  // namespace qm
