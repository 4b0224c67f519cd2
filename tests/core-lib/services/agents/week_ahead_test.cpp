// The week-ahead plan over a vault made here: refusals, the card's exact
// text, numbered cards once one is answered, preapproved school dates, the
// answers read back, the standing approval written once, and the next run.

#include "services/agents/week_ahead.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"

namespace qm::week_ahead {
namespace {
namespace fs = std::filesystem;
using vault_edition::Edition;

// The tests drive propose_week_plan and settle_week_plan over a vault under the temp root, with
// the files on disk as the only state between calls. A proposal writes the week's plan and, when
// events are waiting, a question card; answer() overwrites that card, and settling reads plan and
// answer back to say what may be added. Order matters inside a test, because each step builds on
// the files the one before it left. The last test stands apart and needs no files: it checks the
// run time as plain local-time arithmetic.
class WeekAheadTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path questions() const { return vault() / "Registry/me/questions"; }
  // Week and asking time are fixed, so slugs and card text can be compared exactly. An empty
  // calendar name makes the card speak of "the family calendar".
  Result<Proposal> propose(std::vector<CalendarEvent> events, std::string_view calendar = "") {
    return propose_week_plan(vault(), Edition::Tendwell, questions(), "2025-01-06", calendar, std::move(events),
                             "2025-01-04T09:00:00+00:00");
  }
  // Replaces the whole card with minimal front matter. The single quotes keep outer spaces and
  // blank answers intact for the parser, so an answer passed here must not contain an apostrophe.
  void answer(const std::string& slug, const std::string& answer) {
    write_file("vault/Registry/me/questions/" + slug + ".md",
               "---\nslug: " + slug + "\nstatus: answered\nanswer: '" + answer + "'\n---\n");
  }
  // Alarms are minutes before the start, with 0 meaning at the start. A start without a time is an
  // all-day event.
  static CalendarEvent event(std::string title, std::string start, std::vector<std::uint32_t> alarms = {},
                             std::string kind = "") {
    return {std::move(title), std::move(start), std::nullopt, std::move(alarms), std::move(kind)};
  }
};

// The blank-title case also has the bad start "x", so it pins the order too: the title is checked
// before the start.
TEST_F(WeekAheadTest, RefusalsComeFirstAndNothingIsWritten) {
  struct Case {
    Edition edition;
    std::string week;
    CalendarEvent e;
    std::string error;
  } cases[] = {
      {Edition::Quillmere, "2025-01-06", event("Swim", "2025-01-06T08:15"), "Quillmere does not run workstreams."},
      {Edition::Salesmith, "2025-01-06", event("Swim", "2025-01-06T08:15"), "The Salesmith does not run workstreams."},
      {Edition::Tendwell, "6 Jan", event("Swim", "2025-01-06T08:15"), "`week: 6 Jan` is the Monday of the week, YYYY-MM-DD"},
      {Edition::Tendwell, "2025-01-06", event("  ", "x"), "every event needs its `title`"},
      {Edition::Tendwell, "2025-01-06", event("Swim", "2025-01-06 08:15"),
       "`start: 2025-01-06 08:15` is local YYYY-MM-DDTHH:MM, or YYYY-MM-DD for all day"},
  };
  for (auto& c : cases) {
    auto r = propose_week_plan(vault(), c.edition, questions(), c.week, "", {c.e}, "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // The fixture never creates the vault, so a refusal that made even a folder would show up here.
  EXPECT_FALSE(fs::exists(vault()));
}

// Alarm minutes are put in the largest fitting unit: 30 stays minutes, 120 becomes 2 h and 2880 (2
// x 1440) becomes 2 d. The spaces around "  Family " are trimmed before the name is used.
TEST_F(WeekAheadTest, ACardListsTheWaitingEventsWithTheirAlarms) {
  auto r = propose({event("Swim", "2025-01-06T08:15", {30}), event("Inset day", "2025-01-07"),
                    event("Trip", "2025-01-08T10:00", {0, 30, 120, 2880}, "school")},
                   "  Family ");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->card);
  EXPECT_EQ(*r->card, questions() / "week-ahead-calendar-2025-01-06.md");
  // The note's line breaks are written as a backslash and an n, so the quoted value stays on one
  // line of front matter.
  EXPECT_EQ(test::read_file(*r->card),
            "---\nentity_type: question\nslug: week-ahead-calendar-2025-01-06\n"
            "question: \"Add these 3 events to Family?\"\nstatus: open\nasked_by: dreamer:workstream\n"
            "asked_at: 2025-01-04T09:00:00+00:00\nurgency: medium\nkind: judgment\nworkstream: week-ahead\n"
            "note: \"\u2022 Mon 6 Jan 08:15 Swim (alarm 30 min before)\\n\u2022 Tue 7 Jan Inset day (no alarm)\\n"
            "\u2022 Wed 8 Jan 10:00 Trip (alarm at the start, 30 min before, 2 h before, 2 d before)\\n"
            "Nothing is added before you answer. To add only some, say which.\"\n"
            "suggested_actions: \"Add all|Not now|Always for school and daycare dates => Add the school and daycare "
            "dates now, and from now on without asking\"\n---\n# Question\n\nAdd these 3 events to Family?\n");
  // The plan names its card by slug, without folder or extension, and this must match the card's
  // file name.
  const std::string plan = test::read_file(calendar_adds_path(vault(), "2025-01-06"));
  EXPECT_TRUE(plan.starts_with("{\n  \"week\": \"2025-01-06\",\n  \"calendar\": \"Family\",\n  \"card\": "
                               "\"week-ahead-calendar-2025-01-06\",\n  \"events\": ["))
      << plan;

  // Proposed again while open: the same card; once answered, numbered ones.
  ASSERT_TRUE(propose({event("Swim", "2025-01-06T08:15")}));
  EXPECT_FALSE(fs::exists(questions() / "week-ahead-calendar-2025-01-06-2.md"));
  answer("week-ahead-calendar-2025-01-06", "yes");
  auto second = propose({event("Swim", "2025-01-06T08:15")});
  // The second proposal has one event and no calendar name, which also covers the singular wording
  // checked next.
  EXPECT_EQ(second->plan.card, "week-ahead-calendar-2025-01-06-2");
  EXPECT_NE(test::read_file(*second->card).find("slug: week-ahead-calendar-2025-01-06-2\nquestion: \"Add this event "
                                                "to the family calendar?\""),
            std::string::npos);
  // The -2 card has not been answered here, yet the next proposal moves on to -3.
  EXPECT_EQ(propose({event("Swim", "2025-01-06T08:15")})->plan.card, "week-ahead-calendar-2025-01-06-3");

  // A proposal with no events still rewrites the week's plan, so the card named by the earlier
  // plan is replaced by null.
  auto none = propose({});
  EXPECT_FALSE(none->card);
  EXPECT_NE(test::read_file(calendar_adds_path(vault(), "2025-01-06")).find("\"card\": null"), std::string::npos);
}

TEST_F(WeekAheadTest, AnswersDecideWhatIsAddedAndAlwaysIsRecordedOnce) {
  // Must run before the first propose(), while the week has no plan file.
  EXPECT_EQ(settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "2025-01-05").error().display(),
            "No additions were proposed for the week of 2025-01-06.");
  const auto school = event("Term starts", "2025-01-06", {}, "school");
  const auto swim = event("Swim", "2025-01-06T08:15", {30});
  ASSERT_TRUE(propose({school, swim}));
  auto open = settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "2025-01-05");
  EXPECT_TRUE(open->add.empty());
  EXPECT_EQ(open->said, "The card is not answered: add none of its 2 events yet.");

  // Answers are trimmed and compared without case. Only a bare "No" is a refusal: "no thanks"
  // counts as free words, and a blank answer counts as unanswered even though the card's status
  // says answered.
  struct Case {
    std::string answer, said;
    std::size_t added;
  } cases[] = {
      {"  Add ALL ", "Add all, as answered.", 2},
      {"YES", "Add all, as answered.", 2},
      {"No", "Not now: add none of the card's events.", 0},
      {"no thanks", "They answered in words: add only the events they name.", 0},
      {"   ", "The card is not answered: add none of its 2 events yet.", 0},
  };
  // One plan is settled again for each answer, so settling must leave the plan as it was.
  for (const auto& c : cases) {
    answer("week-ahead-calendar-2025-01-06", c.answer);
    auto r = settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "2025-01-05");
    ASSERT_TRUE(r) << c.answer;
    EXPECT_EQ(r->said, c.said) << c.answer;
    EXPECT_EQ(r->add.size(), c.added) << c.answer;
  }
  answer("week-ahead-calendar-2025-01-06", "no thanks");
  // Free words add nothing by themselves: the words come back as written, with the card's events
  // in full to choose from.
  EXPECT_EQ(codec::to_json(settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "x").value()),
            R"({"add":[],"their_words":"no thanks","choose_from":[{"title":"Term starts","start":"2025-01-06",)"
            R"("alarms":[],"kind":"school"},{"title":"Swim","start":"2025-01-06T08:15","alarms":[30],"kind":""}],)"
            R"("said":"They answered in words: add only the events they name."})");

  // An answer with nothing left to choose from leaves the key out, and reads back as it was written.
  Approved none{.add = {}, .their_words = std::nullopt, .choose_from = {}, .said = "Nothing to add."};
  const std::string none_json = codec::to_json(none);
  EXPECT_EQ(none_json, R"({"add":[],"said":"Nothing to add."})");
  auto back = codec::from_json<Approved>(none_json);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(codec::to_json(*back), none_json);

  // Always: without the edition's folder the write fails and nothing is added.
  answer("week-ahead-calendar-2025-01-06", "Always for school and daycare dates please");
  EXPECT_FALSE(settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "2025-01-05"));
  fs::create_directories(vault() / "Notes/tendwell/week-ahead");
  auto always = settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "2025-01-05");
  ASSERT_TRUE(always) << always.error().display();
  // Swim is on the same card but has no school kind, so this answer does not add it. The answer's
  // trailing "please" does not stop it from being recognised.
  EXPECT_EQ(always->add, std::vector<CalendarEvent>{school});
  const fs::path note = standing_approvals_path(vault(), Edition::Tendwell);
  const std::string recorded =
      "# The week ahead: standing approvals\n\nWhat the person said yes to once, for good.\n\n"
      "- calendar: school and daycare dates are added without asking (said 2025-01-05)\n";
  EXPECT_EQ(test::read_file(note), recorded);
  // Settling four days later must neither add a second line nor move the recorded date.
  ASSERT_TRUE(settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "2025-01-09"));
  EXPECT_EQ(test::read_file(note), recorded);

  // From now on school dates are preapproved and need no card.
  auto next = propose({school});
  EXPECT_FALSE(next->card);
  EXPECT_EQ(next->plan.preapproved, std::vector<CalendarEvent>{school});
  EXPECT_EQ(settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "x")->add, std::vector<CalendarEvent>{school});
  write_file("vault/Notes/tendwell/week-ahead/standing-approvals.md", "# gone\n");
  // The plan still lists the school date as preapproved, but the approval is looked up again when
  // settling, so removing it from the note withdraws it.
  EXPECT_TRUE(settle_week_plan(vault(), Edition::Tendwell, "2025-01-06", "x")->add.empty());
}

// The result is strictly later than the time given: at 08:59:59 on a Saturday it is nine that day,
// and at 09:00:00 it is already a week on.
TEST(WeekAheadRun, TheNextRunIsTheComingSaturdayAtNine) {
  using namespace std::chrono;
  // Builds a local time with no time zone attached, so the results do not depend on the machine's
  // zone.
  auto at = [](int y, unsigned m, unsigned d, int h, int min, int s = 0) {
    return local_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
  };
  // 2025-01-08 is a Wednesday; 2025-01-11 a Saturday.
  EXPECT_EQ(next_saturday_nine(at(2025, 1, 8, 14, 0)), at(2025, 1, 11, 9, 0));
  EXPECT_EQ(next_saturday_nine(at(2025, 1, 11, 8, 59, 59)), at(2025, 1, 11, 9, 0));
  EXPECT_EQ(next_saturday_nine(at(2025, 1, 11, 9, 0)), at(2025, 1, 18, 9, 0));
  EXPECT_EQ(next_saturday_nine(at(2025, 1, 11, 23, 0)), at(2025, 1, 18, 9, 0));
  EXPECT_EQ(next_saturday_nine(at(2025, 1, 12, 10, 0)), at(2025, 1, 18, 9, 0));
  EXPECT_EQ(alarm_text({}), "no alarm");
}

}  // namespace
}  // namespace qm::week_ahead
