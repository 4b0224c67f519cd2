// The week, month and year bodies of rollup notes over finished child notes
// made here, and the capture count read from a day note.

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "workers/rollup_processor.hpp"

namespace qm::rollup_processor {
namespace {
namespace fs = std::filesystem;

// The week, month and year bodies are built from child notes found by path under Notes, and this
// fixture writes those children. A test picks the path, the status and, for days, the headings
// that carry the counts.
class RollupBodiesTest : public test::TempEnvTest {
 protected:
  fs::path notes() const { return root() / "Notes"; }
  // Each child gets type x and period day, even a week or a month, so the tests show that its path
  // and rollup_status decide whether it is listed. The body follows the closing front matter line
  // and a blank line.
  void child(const std::string& rel, const std::string& status, const std::string& body = "") {
    write_file("Notes/" + rel, "---\ntype: x\nperiod: day\nrollup_status: " + status +
                                   "\nrollup_version: static-v1\nlock: null\ncreated_at: '2024-01-01T00:00:00+00:00'\n---\n\n" +
                                   body);
  }
};

// The sum is 2 + 3 + 1 = 6. A plus sign and a carriage return are accepted, and the last heading
// counts without a line feed. The hour heading has no count, "## Photos (9)" is of another level,
// "(x)" is no number, and a closing bracket ahead of the opening one makes the smile heading add
// nothing.
TEST(RollupBodies, CountCapturesInTheDayHeadings) {
  EXPECT_EQ(count_day_captures("### Voice Memos (2)\n### Photos (+3)\r\n### 09:00 - 09:59\n## Photos (9)\n"
                               "### Videos (x)\n### :) smile (4)\n### Time Entries (1)"),
            6u);
  EXPECT_EQ(count_day_captures(""), 0u);
}

// ISO week 1 of 2025 starts on Monday, December 30, 2024, so its days lie in the folders of two
// calendar years. The pending January 1 is left out together with its 7 photos: the total is 5 + 0
// + 2 = 7.
TEST_F(RollupBodiesTest, AWeekListsItsFinishedDays) {
  child("life/days/2024/12/30.md", "done", "### Photos (5)\n");
  child("life/days/2024/12/31.md", "done", "nothing counted\n");
  child("life/days/2025/01/01.md", "pending", "### Photos (7)\n");
  child("life/days/2025/01/05.md", "done", "### Voice Memos (2)\n");
  auto body = week_body(notes(), 2025, 1);
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(*body,
            "# Week 1, 2025 (Dec 30 - Jan 5)\n\n## Daily Rollups\n"
            "- [Monday, Dec 30](life/days/2024/12/30.md) - 5 captures\n"
            "- [Tuesday, Dec 31](life/days/2024/12/31.md) - 0 captures\n"
            "- [Sunday, Jan 5](life/days/2025/01/05.md) - 2 captures\n\n"
            "## Stats\n- Total captures: 7\n- Days with captures: 3\n");
  // A valid week without finished days is a body with a notice, not an error.
  EXPECT_EQ(week_body(notes(), 2024, 10).value(),
            "# Week 10, 2024 (Mar 4 - Mar 10)\n\n*No daily rollups available for this week.*\n");
  // 2024 has 52 ISO weeks, so week 53 is refused, and weeks count from 1. The check depends on the
  // year: 2020 does have a week 53, accepted below.
  for (auto [y, w] : {std::pair{2024, 53u}, std::pair{2024, 0u}}) {
    auto bad = week_body(notes(), y, w);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Invalid ISO week");
  }
  EXPECT_TRUE(week_body(notes(), 2020, 53));
}

TEST_F(RollupBodiesTest, AMonthListsItsWeeksAndAYearItsMonths) {
  child("life/weeks/2020/W53.md", "done");
  child("life/weeks/2021/W02.md", "done");
  child("life/weeks/2021/W03.md", "processing");
  // January 1, 2021 is a Friday in ISO week 53 of 2020, so the month's first link leads to the
  // folder of the year before. Week 3 is still being processed and is left out.
  EXPECT_EQ(month_body(notes(), 2021, 1).value(),
            "# January 2021\n\n## Weekly Rollups\n- [Week 53](life/weeks/2020/W53.md) \n"
            "- [Week 2](life/weeks/2021/W02.md) \n\n## Stats\n- Weeks: 2\n");
  EXPECT_EQ(month_body(notes(), 2021, 2).value(), "# February 2021\n\n*No weekly rollups available for this month.*\n");
  // An impossible month is an error, unlike February above, which is valid and merely has nothing
  // to list.
  EXPECT_EQ(month_body(notes(), 2021, 13).error().display(), "Invalid date");
  // March 2020: the 29th is a Sunday, so week 14 (the 30th and 31st) is not looked at.
  child("life/weeks/2020/W14.md", "done");
  EXPECT_EQ(month_body(notes(), 2020, 3).value(), "# March 2020\n\n*No weekly rollups available for this month.*\n");

  child("life/months/2024/03.md", "done");
  child("life/months/2024/10.md", "done");
  // A month note without front matter has no status to read; it is skipped and does not spoil the
  // rest of the year.
  write_file("Notes/life/months/2024/11.md", "no front matter");
  EXPECT_EQ(year_body(notes(), 2024),
            "# 2024\n\n## Monthly Rollups\n- [March](life/months/2024/03.md) \n- [October](life/months/2024/10.md) \n\n"
            "## Stats\n- Months: 2\n");
  EXPECT_EQ(year_body(notes(), 2023), "# 2023\n\n*No monthly rollups available for this year.*\n");
}

}  // namespace
}  // namespace qm::rollup_processor
