// The favour asks of the household-money and revenue-map editions from the
// dreamer loop: the months of map work, waiting scan questions, accepted
// periods and the figures of an ask; then, with the agent stand-in in real
// tmux, a map month asked once through an after-close round, and an open
// ask note that starts a money round.

#include <chrono>

#include "base/utc_time.hpp"
#include "core-lib/workers/round_fixture.hpp"
#include "services/books/after_close_facts.hpp"
#include "services/books/favour_ask.hpp"
#include "utils/config_service.hpp"
#include "utils/local_zone.hpp"
#include "workers/after_close_rounds.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using product_editions::Edition;

// Checks how notes in the vault decide whether a follow-up ask or round starts. The first two
// tests write notes and call the fact readers and the decline rules directly, with no session
// started. The last two call the pass itself, which starts a tmux session, so they wait for a
// recorded event before they look at the asks log or the running sessions. State held by the
// process between calls is cleared before each test, and repeated calls within a test rely on it
// and on the vault.
class AfterCloseRounds : public test::RoundTest {
 protected:
  void SetUp() override {
    RoundTest::SetUp();
    after_close_rounds::reset_for_tests();
  }
  // The closing marker is appended straight after the given text, so that text must end with a
  // newline or the front matter would not be closed.
  void map(const std::string& slug, const std::string& front) {
    write_file("vault/Notes/leadloom/maps/" + slug + "/map.md", "---\nrecord: map\n" + front + "---\n");
  }
  // Loads the config anew at each call and returns the reason an ask is refused, or None when it
  // may go ahead. Nothing is recorded here, so a test can call it before and after an ask.
  favour_ask::Decline decide(Edition edition, const std::string& period) {
    auto config = config_service::load_config();
    EXPECT_TRUE(config);
    return favour_ask::decline_reason({edition, [] { return Result<bool>(false); }}, *config, vault(), period, false);
  }
};

TEST_F(AfterCloseRounds, TheMonthsOfMapWorkAndTheScanQuestionsThatHoldAnAskBack) {
  // A finished first scan lets a map count but adds no month itself: 2025-06 is absent from the
  // result. The last scan gives 2025-07 although its day, the 30th, is after the 15th, because
  // months are compared and not days.
  map("acme", "first_scan: done 2025-06-03\nlast_scan: \"2025-07-30\"\n");
  // Only the first line counts and gives 2025-05: September lies after the current month, and the
  // March line lacks the dot after its date.
  write_file("vault/Notes/leadloom/maps/acme/parties/ana.md", "- 2025-05-02 · met\n- 2025-09-01 · later\n- 2025-03-01 no dot\n");
  write_file("vault/Notes/leadloom/maps/acme/drafts/2025-04-10-post.md", "x");
  write_file("vault/Notes/leadloom/maps/acme/campaigns/spring.md", "x");
  // Adds nothing, since 2025-08 is after the current month and the first scan's January is not
  // counted.
  map("later", "first_scan: done 2025-01-01\nlast_scan: 2025-08\n");
  // Without a finished first scan neither the scan date nor the dated party line counts, so
  // 2025-02 is missing below.
  map("idea", "last_scan: 2025-02-01\n");
  write_file("vault/Notes/leadloom/maps/idea/parties/bo.md", "- 2025-02-02 · met\n");
  EXPECT_EQ(after_close_facts::map_work_months(vault(), "2025-07-15"),
            (std::vector<std::string>{"2025-04", "2025-05", "2025-07"}));
  // The newest month is chosen, although April and May are unasked as well.
  EXPECT_EQ(after_close_rounds::next_unasked_map_month(vault(), "2025-07-15"), "2025-07");
  const auto facts = after_close_facts::map_ask_facts(vault());
  EXPECT_EQ(facts.transactions, 2);

  // An answered scan question still holds an ask back until it carries a pick-up time. The open
  // favour question beside it comes from another asker and does not count.
  const auto question = write_file("vault/Registry/me/questions/q.md",
                                   "---\nasked_by: dreamer:map-scan\nstatus: answered\n---\n");
  write_file("vault/Registry/me/questions/f.md", "---\nasked_by: dreamer:growth-round\nkind: favour\nstatus: open\n---\n");
  EXPECT_TRUE(after_close_facts::open_scan_question_exists(vault()));
  EXPECT_EQ(after_close_facts::count_marked_questions(vault(), "asked_by: dreamer:map-scan"), 1u);
  // The helper takes paths below the test root, so the returned path is made relative again to
  // overwrite the same note.
  write_file(question.lexically_relative(root()),
             "---\nasked_by: dreamer:map-scan\nstatus: answered\npicked_up_at: \"2025-07-01T00:00:00Z\"\n---\n");
  EXPECT_FALSE(after_close_facts::open_scan_question_exists(vault()));
}

TEST_F(AfterCloseRounds, AnAcceptedHouseholdPeriodIsAskedOnce) {
  // The period is the first word of a bullet, indented or not. Bullets with nothing after the dash
  // are skipped, which leaves two periods from four bullets.
  write_file("vault/Notes/money/accepted.md", "# Accepted\n\n- 2026-02 on Monday\n  - 2026-03\n-   \n- \n");
  // The heading and separator rows are not counted, and the carriage return on the last row does
  // not spoil it, so the figure is 2.
  write_file("vault/Notes/money/rows/2026-03.md", "| Date | Amount |\n|---|---|\n| 1 Mar | 5 |\n| 2 Mar | 7 |\r\n");
  EXPECT_EQ(after_close_facts::accepted_periods(vault()), (std::vector<std::string>{"2026-02", "2026-03"}));
  EXPECT_EQ(after_close_facts::money_ask_facts(vault(), "2026-03").transactions, 2);
  EXPECT_EQ(after_close_rounds::next_unasked_money_period(vault()), "2026-03");
  EXPECT_EQ(decide(Edition::Coinwise, "2026-03"), favour_ask::Decline::None);
  EXPECT_EQ(decide(Edition::Coinwise, "2026-04"), favour_ask::Decline::NotClosed);
  EXPECT_EQ(decide(Edition::Quillmere, "2026-03"), favour_ask::Decline::NotThisEdition);
  ASSERT_TRUE(favour_ask::record_ask(vault(), "2026-03", std::nullopt, {}));
  EXPECT_EQ(decide(Edition::Coinwise, "2026-03"), favour_ask::Decline::AlreadyAsked);
  // Nothing is offered although 2026-02 was never asked: once the newest period has been asked,
  // the search does not fall back to an older one.
  EXPECT_FALSE(after_close_rounds::next_unasked_money_period(vault()));
}

TEST_F(AfterCloseRounds, AMonthOfMapWorkIsAskedOnceThroughAnAfterCloseRound) {
  // The check takes no date and works from the real day, so the notes have to be dated today; the
  // first seven characters give the month, as in 2025-07 from 2025-07-15.
  const std::string today = local_zone::today_text();
  map("acme", "first_scan: done " + today + "\n");
  write_file("vault/Notes/leadloom/maps/acme/parties/ana.md", "- " + today + " · met\n");
  EXPECT_EQ(decide(Edition::Leadloom, today.substr(0, 7)), favour_ask::Decline::None);
  after_close_rounds::map_after_close_check(Edition::Leadloom, vault(), "claude", *events_);
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  const std::string prompt = (*event_with("prompt"))["prompt"];
  EXPECT_NE(prompt.find("## This close\n\nWork was done on the person's map in **" + today.substr(0, 7) + "**"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("- People and organisations on the map: 1\n"), std::string::npos);
  auto log = favour_ask::read_asks_log(vault());
  ASSERT_TRUE(log);
  ASSERT_EQ(log->asks.size(), 1u);
  EXPECT_EQ(log->asks[0].period, today.substr(0, 7));
  EXPECT_TRUE(round_sessions::running_round_session("after-close", today.substr(0, 7), std::nullopt));

  // Asked: nothing more for the month.
  after_close_rounds::map_after_close_check(Edition::Leadloom, vault(), "claude", *events_);
  // The first round already accounts for the one event, so a second start would show as 2.
  EXPECT_EQ(events_->named("dreamer-spawned").size(), 1u);
}

TEST_F(AfterCloseRounds, AnOpenAskNoteStartsAMoneyRoundOnlyOnceItIsAMinuteOld) {
  // The time is passed in, so the test moves the clock by adding seconds instead of waiting. The
  // ask is 30 seconds old at the first call and 30 + 31 = 61 at the second, just past the minute.
  const std::int64_t now = round_sessions::unix_now();
  const std::string asked = utc_time::rfc3339_from_unix(now - 30, utc_time::Suffix::Z);
  write_file("vault/Notes/money/sets/home.md", "---\nname: Home\n---\n");
  write_file("vault/Notes/money/sets/home/asks/a.md", "---\nstatus: open\nasked_at: \"" + asked + "\"\n---\nWhy?\n");
  after_close_rounds::start_round_for_open_ask(vault(), "claude", *events_, now);
  EXPECT_TRUE(events_->named("dreamer-started").empty());
  // An open note without a time of asking has no age to measure and is not treated as an open ask.
  EXPECT_FALSE(after_close_facts::is_open_ask("---\nstatus: open\n---\n", now));

  after_close_rounds::start_round_for_open_ask(vault(), "claude", *events_, now + 31);
  ASSERT_TRUE(wait_for([&] { return events_->named("dreamer-spawned").size() == 1; }, std::chrono::seconds(40)));
  EXPECT_TRUE(round_sessions::running_round_session("money-round", std::nullopt, std::nullopt));
  // A money round runs now: no second one.
  after_close_rounds::start_round_for_open_ask(vault(), "claude", *events_, now + 40);
  EXPECT_EQ(events_->named("dreamer-started").size(), 1u);
}

}  // namespace
}  // namespace qm
