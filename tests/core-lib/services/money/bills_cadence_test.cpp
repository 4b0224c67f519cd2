// The bills round's cadence: the nights as a table, the bills plan's
// interval and due dates, the upgrade to an act, the instruction texts and
// bills-check.json.

#include "services/money/bills_cadence.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_env.hpp"
#include "utils/file_text.hpp"

namespace qm::bills_cadence {
namespace {
using namespace std::chrono;

// Day numbers count from 1 June 2026 and may be zero or negative, because the sum is done on
// sys_days and not on the day field. day(30) is 30 June, and day(-30), which is today - 60 in the
// table, is 1 May.
year_month_day day(int d) {
  return year_month_day{sys_days{2026y / June / 1} + days(d - 1)};
}

// The rows pin an order of precedence. A look or an act made today skips the night, whatever is
// due. After that an elapsed interval or a bill's mark gives an act, and the remaining nights give
// a look. No recorded act also means a look, not an act.
TEST(BillsCadence, Nights) {
  struct Case {
    std::optional<int> look, act;
    std::vector<int> due;
    int every;
    BillsCheck expected;
    const char* why;
  };
  const int today = 30;
  // A bill's mark lies three days before its due date and counts once it has been reached and
  // falls after the last act. Due at today + 3 puts the mark on today, after an act five days ago,
  // so the night is an act. Due at today + 2 puts it on yesterday, the day of the last act, so
  // that act already covered it. Due at today + 4 puts it on tomorrow. The interval is held
  // between 1 and 60 days: 0 and -5 act after one day, and 365 acts after 60 but not 59.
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
      {today - 3, std::nullopt, {}, 14, BillsCheck::Look, "only a look recorded"},
  };
  for (const auto& c : cases) {
    // Columns left empty stay unset in the state, which is how a vault without that check reads.
    BillsState state;
    if (c.look) state.last_look = day(*c.look);
    if (c.act) state.last_act = day(*c.act);
    std::vector<year_month_day> due;
    for (int d : c.due) due.push_back(day(d));
    EXPECT_EQ(check_due(day(today), state, due, c.every), c.expected) << c.why;
  }
}

TEST(BillsCadence, TheIntervalFromThePlansFrontMatter) {
  // The key counts only at the start of a line between the two fences. A blank after the fence and
  // quotes around the number are accepted. An indented key, a key after the closing fence, a
  // missing fence or a word in place of the number falls back to 14. The 90 comes back unchanged,
  // since the limit of 60 belongs to check_due.
  const std::pair<const char*, int> cases[] = {
      {"---\ncheck_every_days: 3\n---\n", 3},
      {"--- \ntitle: x\ncheck_every_days:  \"21\" \n---\n", 21},
      {"---\ncheck_every_days: 0\n---\n", 0},
      {"---\ncheck_every_days: 90\n---\n", 90},
      {"---\ncheck_every_days: soon\n---\n", 14},
      {"---\n check_every_days: 3\n---\n", 14},
      {"---\n---\ncheck_every_days: 3\n", 14},
      {"check_every_days: 3\n", 14},
      {"", 14},
  };
  for (const auto& [plan, every] : cases) EXPECT_EQ(read_check_every_days(plan), every) << plan;
}

TEST(BillsCadence, DueDatesOfTheBillsStillToSettle) {
  // Each table's columns are found by their headings in either case. Paid and declined bills give
  // no date, and neither do "next week", the impossible 30 February or the Fee row, which ends
  // before its Due cell. The last table has no Status column, so Loan is left out.
  const std::string plan =
      "# Bills\n\n| Bill | Status | Due |\n|---|---|---|\n"
      "| Rent | Approved: by mail | 2024-05-06 |\n"
      "| Power | approved | 03.05.2024 |\n"
      "| Water | paid | 2024-05-07 |\n"
      "| Phone | declined | 2024-05-08 |\n"
      "| Gym | asked | next week |\n"
      "| Car | LATER | 2024-02-30 |\n\n"
      "| Thing | STATUS | DUE |\n|---|---|---|\n| Tax | found | 2024-06-01 |\n| Fee | failed |\n\n"
      "| Bill | Due |\n|---|---|\n| Loan | 2024-07-01 |\n";
  // Dates keep the order of the rows and are not sorted: 6 May comes before 3 May. The dotted form
  // is read day first, so 03.05.2024 is 3 May.
  EXPECT_EQ(due_dates(plan), (std::vector<year_month_day>{2024y / May / 6, 2024y / May / 3, 2024y / June / 1}));
}

// Only a look can change. A skipped night stays skipped even with an approved bill, and an act is
// not lowered when none is approved.
TEST(BillsCadence, ALookBecomesAnActWhenABillIsApproved) {
  // The status may carry a remark after a colon, as in "Approved: ok", but a longer word such as
  // "approved-ish" is not an approval.
  const std::string approved = "| Bill | Status |\n|---|---|\n| Rent | paid |\n| Power | Approved: ok |\n";
  const std::string none = "| Bill | Status |\n|---|---|\n| Rent | paid |\n| Power | approved-ish |\n";
  EXPECT_EQ(upgrade_to_act(BillsCheck::Look, approved), BillsCheck::Act);
  EXPECT_EQ(upgrade_to_act(BillsCheck::Look, none), BillsCheck::Look);
  EXPECT_EQ(upgrade_to_act(BillsCheck::Skip, approved), BillsCheck::Skip);
  EXPECT_EQ(upgrade_to_act(BillsCheck::Act, none), BillsCheck::Act);
}

TEST(BillsCadence, TheNightsInstructions) {
  // The interval is passed here too, but the look text does not mention it; only the act text
  // prints the 90.
  EXPECT_EQ(check_text(BillsCheck::Look, 2024y / May / 3, 90),
            "## Tonight is a bills LOOK (2024-05-03)\n\nThe daemon started this round for the bills check (bills plan "
            "§2.6). Look only at what needs no bank sign-in: mail, the digital mailboxes' notifications, and the due "
            "dates already in `Notes/money/bills.md`. Update `bills.md` and `bills/` with anything new. **Do not raise "
            "a sign-in card and do not open a bank** tonight; the next act check does that. If nothing is new, end the "
            "run without a card.");
  EXPECT_EQ(check_text(BillsCheck::Act, 2024y / May / 3, 90),
            "## Tonight is a bills ACT check (2024-05-03)\n\nThe daemon started this round for the bills check (bills "
            "plan §2.6, every 90 days or sooner when a bill is due). Start with **one sign-in card and nothing else** "
            "for the bank that holds the e-invoices, then run the bills pass as the skill says (*Bills: seen before "
            "they are due*), and pay every bill whose OK still holds, as *Paying a bill* says: one sign-in for all of "
            "them, each checked against the bank's own summary before it is sent.");
}

class BillsStateFile : public test::TempEnvTest {};

TEST_F(BillsStateFile, WrittenAndReadBackAndUnreadableFilesReadAsNoChecks) {
  const auto vault = root() / "vault";
  EXPECT_EQ(read_bills_state(vault), BillsState{});
  // Unset dates are left out of the file instead of being written as null, so an empty state is a
  // bare object.
  ASSERT_TRUE(write_bills_state(vault, {}));
  EXPECT_EQ(*file_text::read_all(vault / ".quillmere/bills-check.json"), "{}");
  ASSERT_TRUE(write_bills_state(vault, {2024y / May / 3, 2024y / May / 1}));
  EXPECT_EQ(*file_text::read_all(vault / ".quillmere/bills-check.json"),
            "{\n  \"last_look\": \"2024-05-03\",\n  \"last_act\": \"2024-05-01\"\n}");
  EXPECT_EQ(read_bills_state(vault), (BillsState{2024y / May / 3, 2024y / May / 1}));
  // A write replaces the whole state: the act of 1 May from the previous write is gone afterwards,
  // not merged in.
  ASSERT_TRUE(write_bills_state(vault, {2024y / May / 3, std::nullopt}));
  EXPECT_EQ(read_bills_state(vault), (BillsState{2024y / May / 3, std::nullopt}));

  // One bad part discards everything. The second text has a valid last_look, but its unreadable
  // last_act empties the whole state, and a repeated key does the same.
  for (const char* text : {R"({"last_look": "2024-05-03", "last_look": "2024-05-04"})",
                           R"({"last_look": "2024-05-03", "last_act": "3 May"})", R"({"last_act": 5})", "[", ""}) {
    write_file("vault/.quillmere/bills-check.json", text);
    EXPECT_EQ(read_bills_state(vault), BillsState{}) << text;
  }
}

TEST_F(BillsStateFile, KeptInTheFolderOfTheEditionThatOwnsTheVault) {
  const auto vault = root() / "vault";
  // The folder has to exist before the write, because its presence decides where the state goes.
  // Reading must make the same choice, or the state just written would seem lost.
  std::filesystem::create_directories(vault / ".coinwise");
  ASSERT_TRUE(write_bills_state(vault, {2024y / May / 3, 2024y / May / 3}));
  EXPECT_TRUE(std::filesystem::exists(vault / ".coinwise/bills-check.json"));
  EXPECT_EQ(read_bills_state(vault).last_act, 2024y / May / 3);
}

}  // namespace
}  // namespace qm::bills_cadence
