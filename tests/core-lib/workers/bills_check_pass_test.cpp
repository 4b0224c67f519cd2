// The bills check with the agent stand-in in real tmux: the first check is
// a look (an act when a bill is approved already) and is recorded; a second
// check the same day, a money round still running, a missing plan or the
// demo household start nothing; a failed start is not retried by the same
// process.

#include <chrono>

#include "core-lib/workers/round_fixture.hpp"
#include "integrations/tmux.hpp"
#include "services/money/bills_cadence.hpp"
#include "utils/file_text.hpp"
#include "workers/bills_check_pass.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Runs the bills check on chosen dates and follows each outcome through recorded events, running
// tmux sessions and the saved bills state. A test writes a plan, calls the pass with a day, and
// waits for the session's event before judging the result. Two memories decide whether a pass
// starts anything: the state file in the vault, which outlives the process, and a note of failed
// tries in the process, which is cleared before each test.
class BillsCheckPass : public test::RoundTest {
 protected:
  void SetUp() override {
    RoundTest::SetUp();
    bills_check_pass::reset_for_tests();
  }
  // Writes a plan with one bill due on 2024-05-20, so the tests vary only the front matter and the
  // bill's status. An empty front gives an empty block.
  void plan(const std::string& front, const std::string& status) {
    write_file("vault/Notes/money/bills.md", "---\n" + front + "---\n# Bills\n\n| Bill | Status | Due |\n|---|---|---|\n"
                                             "| Rent | " + status + " | 2024-05-20 |\n");
  }
  std::size_t spawned() const { return events_->named("dreamer-spawned").size(); }
  // The prompt is reported by the session some time after the pass returns, so this waits up to 40
  // seconds. On a timeout it returns an empty text, and the caller's search then fails without
  // reading a missing event.
  std::string prompt() const {
    EXPECT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
    auto e = event_with("prompt");
    return e ? (*e)["prompt"].get<std::string>() : "";
  }
  // Ends every running vault session, whatever its kind; the result of each kill is ignored.
  void end_money_rounds() {
    auto running = round_sessions::running_vault_sessions();
    ASSERT_TRUE(running);
    for (const auto& name : *running) (void)tmux::kill_session(name);
  }
};

TEST_F(BillsCheckPass, TheFirstCheckIsALookRecordedAndNotRepeatedThatDay) {
  plan("check_every_days: 3\n", "asked");
  const year_month_day today = 2024y / May / 3;
  bills_check_pass::pass(vault(), "claude", *events_, today);
  EXPECT_NE(prompt().find("## Tonight is a bills LOOK (2024-05-03)\n\nThe daemon started this round for the bills "
                          "check (bills plan §2.6)."),
            std::string::npos);
  EXPECT_TRUE(round_sessions::running_round_session("money-round", std::nullopt, std::nullopt));
  // Both dates of the state take the day of the check, even when it was only a look.
  EXPECT_EQ(bills_cadence::read_bills_state(vault()), (bills_cadence::BillsState{today, today}));
  EXPECT_EQ(spawned(), 1u);

  // The same night again: recorded, so nothing.
  bills_check_pass::pass(vault(), "claude", *events_, today);
  EXPECT_EQ(spawned(), 1u);

  // Three days on it is an act, but the money round still runs; once it has
  // ended the check starts.
  const year_month_day later = 2024y / May / 6;
  // With a check every 3 days, 3 May makes 6 May the next day due, so only the running round holds
  // this pass back.
  bills_check_pass::pass(vault(), "claude", *events_, later);
  EXPECT_EQ(spawned(), 1u);
  end_money_rounds();
  // The same day works now because the pass that was held back recorded nothing; had it been
  // recorded, this call would have started nothing.
  bills_check_pass::pass(vault(), "claude", *events_, later);
  ASSERT_TRUE(wait_for([&] { return spawned() == 2; }, std::chrono::seconds(40)));
  EXPECT_EQ(bills_cadence::read_bills_state(vault()), (bills_cadence::BillsState{later, later}));
}

TEST_F(BillsCheckPass, AMoneyRoundThatSignalledItsEndDoesNotCount) {
  plan("", "asked");
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  ASSERT_TRUE(wait_for([&] { return spawned() == 1; }, std::chrono::seconds(40)));
  auto running = round_sessions::running_vault_sessions();
  // The size is checked with an assertion because the first name in the list is used below.
  ASSERT_TRUE(running && running->size() == 1);
  EXPECT_TRUE(round_sessions::cadence_round_running(*running, "money-round"));
  EXPECT_FALSE(round_sessions::cadence_round_running(*running, "growth-round"));
  const auto marker = tmux::completion_marker_path(running->front());
  ASSERT_TRUE(marker);
  // An empty file at the marker path is enough to signal the end. The session is not killed and
  // the same list of names is passed again, so the marker alone changes the answer.
  write_file(marker->lexically_relative(root()), "");
  EXPECT_FALSE(round_sessions::cadence_round_running(*running, "money-round"));
}

TEST_F(BillsCheckPass, AnApprovedBillMakesTheFirstCheckAnAct) {
  // The interval is accepted as quoted text, and the status counts as approved despite its capital
  // letter and the words after it.
  plan("check_every_days: \"90\"\n", "Approved: by mail");
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  EXPECT_NE(prompt().find("## Tonight is a bills ACT check (2024-05-03)\n\nThe daemon started this round for the "
                          "bills check (bills plan §2.6, every 90 days or sooner when a bill is due)."),
            std::string::npos);
}

TEST_F(BillsCheckPass, NoPlanOrTheDemoHouseholdStartNothing) {
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  plan("", "asked");
  // The plan now exists, so this pass is stopped by the demo marker alone, as the first was by the
  // missing plan.
  write_file("vault/.coinwise/demo-household", "");
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  EXPECT_TRUE(events_->named("dreamer-started").empty());
  EXPECT_FALSE(fs::exists(bills_cadence::bills_state_path(vault())));
}

TEST_F(BillsCheckPass, AFailedStartIsNotRecordedAndNotRetriedByThisProcessThatDay) {
  plan("", "asked");
  // Without this file the round cannot start, which gives the test its failed start.
  fs::remove(vault() / ".quillmere/browser-handover.json");
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  EXPECT_FALSE(fs::exists(bills_cadence::bills_state_path(vault())));
  // The cause of the failure is removed before the second pass, so starting nothing again shows
  // that the process remembers the failed try.
  write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  EXPECT_EQ(spawned(), 0u);
  // A restarted daemon tries again.
  bills_check_pass::reset_for_tests();
  // The failed start left no state file, so once the process memory is cleared nothing marks the
  // day as done.
  bills_check_pass::pass(vault(), "claude", *events_, 2024y / May / 3);
  ASSERT_TRUE(wait_for([&] { return spawned() == 1; }, std::chrono::seconds(40)));
}

}  // namespace
}  // namespace qm
