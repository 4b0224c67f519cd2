// The life-areas set-up rounds, with the edition passed in: the regular
// times, what a round sets up, its record, giving up after three rounds and
// starting over on Try again.

#include "services/life_areas/life_areas_setup.hpp"

#include <gtest/gtest.h>

#include "decisions/card_frontmatter.hpp"
#include "services/life_areas/help_list_setup.hpp"
#include "services/agents/wakeups.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm::life_areas_setup {
namespace {
namespace fs = std::filesystem;
using help_list::RunKind;

// Drives the set-up rounds with the clock and edition passed in, so no test waits for real time.
// The fixture holds a vault and the inputs for a round. A round reads the help list, sets up its
// ticked lines and keeps its progress in `setting-up.md`, which the next round reads back. The
// long test therefore depends on its order: set up, three attempts, give up, start over, finish.
LocalTime local(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
  return std::chrono::local_days{std::chrono::year{y} / m / d} + std::chrono::hours{h} +
         std::chrono::minutes{min} + std::chrono::seconds{s};
}

TEST(LifeAreasRounds, RegularTimes) {
  struct Case {
    RunKind kind;
    LocalTime now, next;
  };
  // The next time is strictly later than now: at 08:00 sharp the daily time moves to the next day.
  // Monthly means the first of the month and rolls over the year, from 1 December 09:00 to 1
  // January. Weekly means Monday, so Wednesday 3 June gives 8 June.
  const Case cases[] = {
      {RunKind::Daily, local(2026, 6, 3, 7, 59, 59), local(2026, 6, 3, 8, 0)},
      {RunKind::Daily, local(2026, 6, 3, 8, 0), local(2026, 6, 4, 8, 0)},
      {RunKind::Monthly, local(2026, 6, 1, 7, 0), local(2026, 6, 1, 8, 0)},
      {RunKind::Monthly, local(2026, 5, 31, 7, 0), local(2026, 6, 1, 8, 0)},
      {RunKind::Monthly, local(2026, 12, 1, 9, 0), local(2027, 1, 1, 8, 0)},
      {RunKind::Weekly, local(2026, 6, 1, 7, 0), local(2026, 6, 1, 8, 0)},  // a Monday
      {RunKind::Weekly, local(2026, 6, 1, 8, 0), local(2026, 6, 8, 8, 0)},
      {RunKind::Weekly, local(2026, 6, 3, 12, 0), local(2026, 6, 8, 8, 0)},
      {RunKind::WeekAhead, local(2026, 6, 6, 8, 59), local(2026, 6, 6, 9, 0)},  // a Saturday
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_regular_time(c.kind, c.now), c.next) << static_cast<int>(c.kind);
}

class LifeAreasRoundsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_);
    test::write_vault_config(vault_);
    in_.accepted = true;
    in_.questions = vault_ / "Registry/me/questions";
  }
  // The cached configuration belongs to this test's vault, so it is dropped before the next test
  // makes its own.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  // Writes two ticked lines, one from the catalogue and one typed by the user without a slug, and
  // an unticked line that must be left alone. The size check fails if the catalogue no longer has
  // exactly one `week-ahead` item.
  void help_list() {
    help_list::HelpList list;
    for (const auto& item : help_list::catalog(help_list::ListKind::Personal))
      if (item.slug == "week-ahead")
        list.entries.push_back({std::string(item.title), std::string(item.slug), true});
    list.entries.push_back({"Learn the cello", std::nullopt, true});
    list.entries.push_back({"Not this one", std::nullopt, false});
    ASSERT_EQ(list.entries.size(), 3U);
    ASSERT_FALSE(help_list_setup::write_help_list(vault_, list));
  }
  RoundResult round(LocalTime now, Edition edition = Edition::Tendwell) {
    return run_setup_round(vault_, edition, in_, now);
  }
  std::string record() { return test::read_file(vault_ / "Notes/tendwell/setting-up.md"); }
  fs::path vault_;
  RoundInputs in_;
};

TEST_F(LifeAreasRoundsTest, NothingHappensInAnotherEditionWithoutConsentOrWithoutAList) {
  // Each call lacks a single condition: first the list, then the right edition, then consent. The
  // two file checks at the end show that none of them left anything behind.
  EXPECT_EQ(round(local(2026, 6, 1, 9, 0)).outcome, RoundOutcome::Nothing);
  help_list();
  EXPECT_EQ(round(local(2026, 6, 1, 9, 0), Edition::Quillmere).outcome, RoundOutcome::Nothing);
  in_.accepted = false;
  EXPECT_EQ(round(local(2026, 6, 1, 9, 0)).outcome, RoundOutcome::Nothing);
  EXPECT_FALSE(fs::exists(vault_ / "Notes/tendwell/setting-up.md"));
  EXPECT_FALSE(fs::exists(vault_ / "Notes/tendwell/workstreams"));
}

TEST_F(LifeAreasRoundsTest, ARoundSetsUpTheTickedLinesAndGivesUpAfterThreeRounds) {
  // The card's `answered_at` is in UTC while rounds use local time, so the zone is fixed to make
  // the two comparable.
  test::ScopedTimeZone zone("UTC");
  help_list();
  EXPECT_EQ(round(local(2026, 6, 1, 9, 0)).outcome, RoundOutcome::RunRound);
  const auto wakeups = wakeups::load_wakeups(vault_);
  // The cello line gets a workstream but no wakeup. 1 June 2026 is a Monday, so the week-ahead
  // wakeup lands on Saturday 6 June.
  ASSERT_EQ(wakeups.size(), 1U);
  EXPECT_EQ(wakeups[0].map, "week-ahead");
  EXPECT_EQ(minute_time::format(wakeups[0].at), "2026-06-06T09:00");
  const std::string text = record();
  EXPECT_TRUE(text.starts_with(
      "---\nrecord: setting-up\nattempts: 0\n---\n# Setting up what you ticked\n\n"))
      << text;
  // The escaped bytes are a UTF-8 em dash. A line without a slug gets its workstream name from its
  // title.
  EXPECT_NE(
      text.find(
          "- [ ] Learn the cello \xE2\x80\x94 workstream `learn-the-cello`, first question not asked yet\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "workstream `week-ahead`, wakes weekly, Saturdays at 09:00, first question not asked yet\n"),
      std::string::npos)
      << text;
  const auto areas = test::read_file(vault_ / "Notes/tendwell/areas.md");
  EXPECT_NE(areas.find("## Your own\nruns: here\n"), std::string::npos) << areas;

  // Attempts are recorded at 09:00, 10:00 and 11:00. The third gets ten minutes to produce its
  // questions: 11:05 still waits, and 11:10 gives up.
  for (int i = 0; i < 3; ++i)
    record_attempt(vault_, Edition::Tendwell, local(2026, 6, 1, 9 + i, 0));
  EXPECT_EQ(round(local(2026, 6, 1, 11, 5)).outcome, RoundOutcome::Wait);  // within ten minutes
  auto gave_up = round(local(2026, 6, 1, 11, 10));
  EXPECT_EQ(gave_up.outcome, RoundOutcome::GiveUp);
  // Neither ticked line has a first question, so both are reported. The unticked line is not.
  EXPECT_EQ(gave_up.not_ready.size(), 2U);
  raise_setup_card(vault_, gave_up.not_ready);
  const fs::path card = vault_ / "Registry/me/questions/setting-up-not-finished.md";
  const std::string card_text = test::read_file(card);
  EXPECT_EQ(card_frontmatter::field(card_text, "suggested_actions"), "Try again");
  EXPECT_NE(card_text.find("I tried 3 times and these still have no first question: "),
            std::string::npos);
  // Having given up is remembered, so later rounds stay quiet while the card is unanswered.
  EXPECT_EQ(round(local(2026, 6, 1, 12, 0)).outcome, RoundOutcome::Nothing);

  // Try again, answered after the set-up gave up: the rounds start over.
  write_file(
      card,
      "---\nslug: setting-up-not-finished\nstatus: answered\nanswered_at: 2026-06-01T12:30:00Z\n---\n");
  // The answer at 12:30 is later than the giving up at 11:10, which is what lets the rounds begin
  // again.
  EXPECT_EQ(round(local(2026, 6, 1, 12, 40)).outcome, RoundOutcome::RunRound);
  // The closing fence comes straight after `attempts: 0`, so no key from the earlier give-up is
  // left behind it.
  EXPECT_NE(record().find("attempts: 0\n---"), std::string::npos) << record();

  // With every first question asked the set-up is finished.
  write_file(vault_ / "Registry/me/questions/a.md",
             "---\nstatus: open\nworkstream: learn-the-cello\n---\n");
  // A job waiting in the queue counts for `week-ahead` just as the open card counts for the cello,
  // so both lines are ready.
  write_file(vault_ / "Notes/tendwell/workstreams/week-ahead/queue/j.md", "job\n");
  EXPECT_EQ(round(local(2026, 6, 1, 13, 0)).outcome, RoundOutcome::Nothing);
  EXPECT_NE(record().find("finished_at: 2026-06-01T13:00\n"), std::string::npos) << record();
  // The unchanged write time shows that a finished record is not rewritten by later rounds.
  const auto before = fs::last_write_time(vault_ / "Notes/tendwell/setting-up.md");
  EXPECT_EQ(round(local(2026, 6, 1, 13, 30)).outcome, RoundOutcome::Nothing);
  EXPECT_EQ(fs::last_write_time(vault_ / "Notes/tendwell/setting-up.md"), before);
}

}  // namespace
}  // namespace qm::life_areas_setup
