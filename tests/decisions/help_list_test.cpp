/*
 * Follows a list of things to help with: read from a Markdown note, written back, built for the
 * first time from a text, topped up from a catalogue, and turned into views. An entry may carry a
 * catalogue id, and the list also keeps the ids it has offered, which decide together with the
 * catalogue whether a line is new.
 */
#include "decisions/help_list.hpp"

#include <gtest/gtest.h>

namespace qm::help_list {
namespace {

using Strings = std::vector<std::string>;

TEST(HelpList, ReadsTheNote) {
  const auto list = parse_help_list(
      "---\nrecord: what-i-help-with\nlist: Company\noffered: [[\"biz-streams\", , \"bills\"]]\n---\n"
      "# What I help with\n\n"
      "* [X] Pay the month's BILLS\n- [ ] Call grandma.\n-[x] glued\n- [y] wrong tick\n- [x] \n"
      "- [ ] call   GRANDMA.\n- [x] gifts\n\n## New in this version\n- [ ] Make the world a better place\n"
      "- [x] Car service and inspection\n## Other\n- [ ] Later line\n");
  EXPECT_EQ(list.kind, ListKind::Business);
  // Quotes, extra brackets and the empty item are cleaned away; then the ids of lines in the note
  // that were not listed are added in order: gifts, better-world, car.
  EXPECT_EQ(list.offered, (Strings{"biz-streams", "bills", "gifts", "better-world", "car"}));
  // Four bullets do not count: one with no space before the box, one with an unknown mark, one
  // with no label, and the second grandma, which differs just in case and spacing.
  ASSERT_EQ(list.entries.size(), 6u);
  EXPECT_EQ(list.entries[0], (HelpEntry{"Pay the month's BILLS", "bills", true, false}));
  EXPECT_EQ(list.entries[1], (HelpEntry{"Call grandma.", std::nullopt, false, false}));
  EXPECT_EQ(list.entries[2], (HelpEntry{"gifts", "gifts", true, false}));
  EXPECT_EQ(list.entries[3], (HelpEntry{"Make the world a better place", "better-world", false, true}));
  // Standing under the "New" heading is not enough: a ticked line is no longer new, and the next
  // heading ends the section.
  EXPECT_EQ(list.entries[4], (HelpEntry{"Car service and inspection", "car", true, false}));
  EXPECT_EQ(list.entries[5], (HelpEntry{"Later line", std::nullopt, false, false}));
}

TEST(HelpList, WithoutFrontMatterItIsPersonal) {
  const auto list = parse_help_list("- [ ] Bills\n- [x] Something of mine\n");
  EXPECT_EQ(list.kind, ListKind::Personal);
  EXPECT_EQ(list.offered, (Strings{"bills"}));
  EXPECT_EQ(list_kind("projects"), ListKind::Personal);
  EXPECT_EQ(list_kind(" TEAM "), ListKind::Team);
  EXPECT_EQ(list_kind("work"), ListKind::Business);
}

TEST(HelpList, WritesAndReadsBack) {
  HelpList list{{{"Pay the month's bills", "bills", true, false},
                 {"Call grandma", std::nullopt, false, false},
                 {"Make the world a better place", "better-world", false, true}},
                {"bills", "better-world"},
                ListKind::Personal};
  const std::string note = render_help_list(list);
  // New lines come last under their own heading, which is what lets the flag survive the trip
  // through the note.
  EXPECT_EQ(note,
            "---\nrecord: what-i-help-with\nlist: personal\noffered: [bills, better-world]\n---\n"
            "# What I help with\n\n- [x] Pay the month's bills\n- [ ] Call grandma\n\n## New in this version\n"
            "- [ ] Make the world a better place\n");
  EXPECT_EQ(parse_help_list(note), list);
  // A new line ticked in the meantime comes back among the ordinary ones.
  list.entries[2].ticked = true;
  const auto back = parse_help_list(render_help_list(list));
  EXPECT_EQ(back.entries[2], (HelpEntry{"Make the world a better place", "better-world", true, false}));
}

TEST(HelpList, FirstListAndNewLines) {
  auto list = help_list_from_first_screen(
      ListKind::Team,
      "Hello\n- [ ] not this\nTicked on the first screen:\n- The project's   WEEK ahead\n\n"
      "Ticked on the first screen:\n- Pay the month's bills\n- Bring a new team member up to speed\nThanks\n"
      "- A short weekly status for the team or the client\n");
  ASSERT_EQ(list.entries.size(), 6u);
  EXPECT_EQ(count_marked(list), 2u);
  EXPECT_TRUE(list.entries[2].ticked);
  EXPECT_TRUE(list.entries[5].ticked);
  EXPECT_EQ(list.offered.size(), 6u);
  EXPECT_FALSE(add_new_catalog_items(list));
  list.offered.pop_back();  // as if the program had grown the line
  list.entries.pop_back();  // and the person had deleted it
  EXPECT_TRUE(add_new_catalog_items(list));
  EXPECT_EQ(list.entries.back(), (HelpEntry{"Bring a new team member up to speed", "team-onboarding", false, true}));
  // A second call has nothing left to add and says so with false, so repeating it makes no
  // duplicates.
  EXPECT_FALSE(add_new_catalog_items(list));
}

TEST(HelpList, LineViews) {
  EXPECT_EQ(line_view({"Bills", "bills", true, false}),
            (LineView{"Bills", "bills", "Money", "Pay the month's bills: I check them and get them ready to pay.", true,
                      RunKind::None}));
  // The label is a mere "x" in these cases, so it is the id that picks the run kind and the text.
  EXPECT_EQ(line_view({"x", "week-ahead", true, false})->run_kind, RunKind::WeekAhead);
  EXPECT_EQ(line_view({"x", "biz-week-goals", true, false})->run_kind, RunKind::Daily);
  EXPECT_EQ(line_view({"x", "biz-week-goals", true, false})->line_text,
            "Goals for the week, followed up day by day: Monday: each stream's goals. Each day: what moved, and "
            "what's next.");
  EXPECT_EQ(line_view({"x", "meals", true, false})->run_kind, RunKind::Weekly);
  EXPECT_EQ(line_view({"x", "timesheet", true, false})->run_kind, RunKind::Monthly);
  EXPECT_EQ(line_view({"x", "workout-log", true, false})->run_kind, RunKind::None);
  // With no description the title stands alone, closed by a full stop. An own line that already
  // ends in one gets no second.
  EXPECT_EQ(line_view({"x", "car", true, false})->line_text, "Car service and inspection.");
  EXPECT_EQ(line_view({"Call grandma.", std::nullopt, true, false}),
            (LineView{"Call grandma.", "call-grandma", "Your own", "Call grandma.", false, RunKind::None}));
  EXPECT_FALSE(line_view({"?!.", std::nullopt, true, false}));
  // The result has 37 bytes; "-going" would make 43, so the cut falls back to the last whole word.
  EXPECT_EQ(own_line_slug("A very long line of my own that keeps going past forty bytes"),
            "a-very-long-line-of-my-own-that-keeps");
  // The two bytes of the accented letter become a single hyphen, as does the comma with its space,
  // and no hyphen is left at the ends.
  EXPECT_EQ(slugify("  Hello, Wörld_2!  "), "hello-w-rld_2");
}

TEST(HelpList, MatchesWorkstreamsAndCounts) {
  const LineView bills = *line_view({"Bills", "bills", true, false});
  EXPECT_TRUE(workstream_matches_line(bills, "bills", ""));
  EXPECT_TRUE(workstream_matches_line(bills, "home-bills", ""));
  EXPECT_TRUE(workstream_matches_line(bills, "bills-2026", ""));
  // A catalogue line matches on the id, whole or extended at a hyphen; the equal title does not
  // help.
  EXPECT_FALSE(workstream_matches_line(bills, "billsx", "Bills"));
  const LineView own = *line_view({"Call Grandma", std::nullopt, true, false});
  EXPECT_TRUE(workstream_matches_line(own, "other", " call  grandma "));
  // For an own line an equal title is enough, whatever its case and spacing, but an id that merely
  // starts the same is not.
  EXPECT_FALSE(workstream_matches_line(own, "call-grandma-x", "Phone"));
  // A row counts when its three flags are true: the first and the last here.
  EXPECT_EQ(count_ready({{true, true, true}, {true, false, true}, {false, true, true}, {true, true, true}}), 2u);
  EXPECT_EQ(setup_progress_text(1, 3),
            "Setting up what you ticked: 1 of 3 ready. The rest follow by themselves.");
  // Bills counts; the car line is unticked, and "..." is ticked but holds nothing to make a slug
  // from, so it gives no view.
  EXPECT_EQ(ticked_views(parse_help_list("- [x] Bills\n- [ ] Car service and inspection\n- [x] ...\n")).size(), 1u);
}

}  // namespace
}  // namespace qm::help_list
