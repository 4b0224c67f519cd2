// The work streams of the life-areas edition, with the edition passed in:
// the cards' states, the streams card answered and taken, Keep working
// cards, the standing goal jobs.

#include "services/life_areas/workstream_questions.hpp"

#include <gtest/gtest.h>

#include "decisions/card_frontmatter.hpp"
#include "services/life_areas/areas_page.hpp"
#include "services/life_areas/workstream_notes.hpp"
#include "support/test_env.hpp"

namespace qm::workstream_questions {
namespace {
namespace fs = std::filesystem;

// Follows a question card through its states and shows when its answer starts a stream. Cards are
// read from front matter and compared with the time passed in. An answer waits two minutes before
// it is taken, and taking it marks the card so the same answer cannot start the stream twice. The
// fixture's `move` runs one pass and returns the streams to start; writing a new card does not
// count as a start. Times run forward within each test, as each pass depends on what the last one
// wrote.
LocalTime local(int y, unsigned m, unsigned d, int h, int min) {
  return std::chrono::local_days{std::chrono::year{y} / m / d} + std::chrono::hours{h} +
         std::chrono::minutes{min};
}

TEST(WorkStreamCards, StatesFromTheCardsFrontMatter) {
  test::ScopedTimeZone zone("UTC");
  const LocalTime now = local(2026, 3, 1, 8, 17);
  const auto state = [&](std::string keys) {
    return card_state(std::optional<std::string_view>("---\n" + keys + "---\n"), now);
  };
  EXPECT_EQ(card_state(std::nullopt, now).kind, CardState::Kind::None);
  EXPECT_EQ(state("status: open\n").kind, CardState::Kind::Open);
  // An answer is set aside when it was not given by the user or says that the question itself was
  // off, whether through `off_reasons` or through the answer's own words.
  for (const char* aside : {"status: done\n", "status: answered\nanswered_by: dreamer\n",
                            "status: answered\noff_reasons: wrong\n",
                            "status: answered\nanswer: Something's off here\n"})
    EXPECT_EQ(state(aside).kind, CardState::Kind::SetAside) << aside;
  const auto answered =
      state("status: answered\nanswered_by: user\nanswered_at: 2026-03-01T08:15:00Z\n");
  EXPECT_EQ(answered.kind, CardState::Kind::Answered);
  EXPECT_FALSE(answered.taken);
  // Answered at 08:15 and read at 08:17, with the zone fixed to UTC.
  EXPECT_EQ(answered.minutes, 2);
  // A time that cannot be read counts as long ago, so a damaged value does not hold the answer
  // back forever.
  EXPECT_EQ(state("status: answered\nanswered_at: soon\npicked_up_at: x\n").minutes, kLongAgo);
  // Having the key is enough to count as taken; its value need not be a valid time.
  EXPECT_TRUE(state("status: answered\npicked_up_at: x\n").taken);
}

class WorkStreamsTest : public test::TempEnvTest {
 protected:
  // Sets up two areas and a business list with two ticked items. The size check stops every test
  // here if either slug leaves the catalogue.
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    questions_ = vault_ / "Registry/me/questions";
    write_file(vault_ / "Notes/tendwell/areas.md",
               "# Areas\n## Your work streams\nruns: here\n## Plans\nruns: here\n");
    help_list::HelpList list;
    list.kind = help_list::ListKind::Business;
    for (const auto& item : help_list::catalog(help_list::ListKind::Business))
      if (item.slug == "biz-streams" || item.slug == "biz-week-goals")
        list.entries.push_back({std::string(item.title), std::string(item.slug), true, false});
    ASSERT_EQ(list.entries.size(), 2U);
    ASSERT_FALSE(help_list_setup::write_help_list(vault_, list));
  }
  void workstream(std::string name, std::string area) {
    auto made = workstream_notes::create_workstream(
        vault_, Edition::Tendwell, {name, "", "It keeps going.", area, std::nullopt, "2026-03-01"});
    ASSERT_TRUE(made) << made.error().display();
  }
  // The first check always agrees, and the second reports every stream as running or none, as the
  // test asks.
  std::vector<std::string> move(LocalTime now, bool running = false) {
    MovingChecks checks{[] { return true; }, [running](std::string_view) { return running; }};
    return keep_streams_moving(vault_, Edition::Tendwell, questions_, now, checks);
  }
  fs::path vault_, questions_;
};

TEST_F(WorkStreamsTest, TheStreamsCardIsAskedOnceAndItsAnswerHandsTheMakerOver) {
  test::ScopedTimeZone zone("UTC");
  auto list = help_list_setup::read_help_list(vault_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->kind, help_list::ListKind::Business);
  // The workstream is made first, and the card written next names it in its `workstream` key.
  workstream("biz-streams", "Plans");
  set_up_work_streams(vault_, *list, questions_, local(2026, 3, 1, 8, 0));
  const fs::path card = questions_ / "work-streams.md";
  ASSERT_TRUE(fs::exists(card));
  EXPECT_EQ(card_frontmatter::field(test::read_file(card), "workstream"), "biz-streams");
  // The card is still open, so there is nothing to start. The other edition gets nothing from the
  // same vault either.
  EXPECT_TRUE(move(local(2026, 3, 1, 8, 5)).empty());
  EXPECT_TRUE(keep_streams_moving(vault_, Edition::Quillmere, questions_, local(2026, 3, 1, 8, 5),
                                  {[] { return true; }, nullptr})
                  .empty());

  write_file(
      card,
      "---\nslug: work-streams\nstatus: answered\nanswered_by: user\nanswered_at: 2026-03-01T08:15:00Z\n---\n");
  // One minute after the answer is too early. At two minutes a running stream still holds it back,
  // and the same minute succeeds once nothing is running, so the blocked pass did not use up the
  // answer.
  EXPECT_TRUE(move(local(2026, 3, 1, 8, 16)).empty());
  EXPECT_TRUE(move(local(2026, 3, 1, 8, 17), true).empty());
  EXPECT_EQ(move(local(2026, 3, 1, 8, 17)), std::vector<std::string>{"biz-streams"});
  EXPECT_TRUE(card_frontmatter::field(test::read_file(card), "picked_up_at"));
  EXPECT_TRUE(move(local(2026, 3, 1, 8, 30)).empty());
  // Running the set-up again must not reopen or replace a card that has been answered.
  set_up_work_streams(vault_, *list, questions_, local(2026, 3, 1, 9, 0));
  EXPECT_EQ(card_frontmatter::field(test::read_file(card), "status"), "answered");
}

TEST_F(WorkStreamsTest, EachStreamGetsAKeepWorkingCardAndItsAnswerStartsTheStream) {
  test::ScopedTimeZone zone("UTC");
  workstream("biz-streams", "Plans");
  workstream("acme", "Your work streams");
  workstream("acme-beta", "Your work streams");
  // The card's next step is the first unticked line, so `Done thing` is skipped. In the other
  // stream `True` with a capital still means paused.
  write_file(
      vault_ / "Notes/tendwell/workstreams/acme/next-steps.md",
      "---\nrecord: next-steps\npaused: false\n---\n# Acme: next steps\n- [x] Done thing\n- [ ] Send the quote\n");
  write_file(vault_ / "Notes/tendwell/workstreams/acme-beta/next-steps.md",
             "---\npaused: True\n---\n- [ ] x\n");
  // The pass writes a card but returns nothing, since no answer has come in yet.
  EXPECT_TRUE(move(local(2026, 3, 1, 9, 0)).empty());
  // The file name carries the minute it was asked, which keeps one stream's later cards apart.
  const fs::path card = questions_ / "keep-working-acme-202603010900.md";
  ASSERT_TRUE(fs::exists(card));
  EXPECT_FALSE(fs::exists(questions_ / "keep-working-acme-beta-202603010900.md"));  // paused
  const std::string text = test::read_file(card);
  EXPECT_NE(text.find("Next: Send the quote."), std::string::npos) << text;
  // Open: no second card, and the same minute writes nothing either.
  EXPECT_TRUE(move(local(2026, 3, 1, 9, 30)).empty());
  // A count of one also shows that `biz-streams`, which is in another area, gets no such card.
  EXPECT_EQ(std::distance(fs::directory_iterator(questions_), fs::directory_iterator()), 1);

  write_file(card,
             "---\nslug: keep-working-acme-202603010900\nstatus: answered\nworkstream: acme\n"
             "answered_at: 2026-03-01T09:40:00Z\n---\n");
  EXPECT_TRUE(move(local(2026, 3, 1, 9, 41)).empty());
  // The answer came at 09:40, so 09:41 is too early and 09:42 takes it. From there, 09:45 is three
  // minutes on and asks nothing, while 09:55 is thirteen and brings the next card.
  EXPECT_EQ(move(local(2026, 3, 1, 9, 42)), std::vector<std::string>{"acme"});
  // Taken less than ten minutes ago: nothing; later, the next card.
  EXPECT_TRUE(move(local(2026, 3, 1, 9, 45)).empty());
  EXPECT_FALSE(fs::exists(questions_ / "keep-working-acme-202603010945.md"));
  EXPECT_TRUE(move(local(2026, 3, 1, 9, 55)).empty());
  EXPECT_TRUE(fs::exists(questions_ / "keep-working-acme-202603010955.md"));
}

TEST_F(WorkStreamsTest, TheStandingGoalsGetTheirFirstJobOnce) {
  test::ScopedTimeZone zone("UTC");
  auto list = help_list_setup::read_help_list(vault_);
  ASSERT_TRUE(list);
  workstream("biz-week-goals", "Plans");
  // No questions folder is passed, so this run is about the goals job alone.
  set_up_work_streams(vault_, *list, std::nullopt, local(2026, 3, 2, 8, 0));
  const fs::path queue = vault_ / "Notes/tendwell/workstreams/biz-week-goals/queue";
  // The name is the date plus the slug of the job's title, in which the apostrophe becomes a dash.
  const fs::path job = queue / "2026-03-02-each-stream-s-goals-and-a-line-a-day.md";
  ASSERT_TRUE(fs::exists(job));
  EXPECT_NE(test::read_file(job).find("from: setting up what was ticked\n"), std::string::npos);
  // A day later the job would get a new file name, so the count of one shows that the set-up
  // noticed the first job and did not merely overwrite it.
  set_up_work_streams(vault_, *list, std::nullopt, local(2026, 3, 3, 8, 0));
  EXPECT_EQ(std::distance(fs::directory_iterator(queue), fs::directory_iterator()), 1);
  // A missing asks folder gives an empty list. Once files exist, the Markdown ones are returned
  // sorted by name, `a.md` first although it was written second.
  EXPECT_TRUE(open_asks(vault_).empty());
  write_file(vault_ / "Notes/tendwell/asks/b.md", "x");
  write_file(vault_ / "Notes/tendwell/asks/a.md", "x");
  write_file(vault_ / "Notes/tendwell/asks/c.txt", "x");
  EXPECT_EQ(open_asks(vault_).size(), 2U);
  EXPECT_EQ(open_asks(vault_)[0].filename(), "a.md");
}

}  // namespace
}  // namespace qm::workstream_questions
