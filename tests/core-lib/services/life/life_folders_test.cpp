// Resolving a period key to the note that tells it: eras by number, event
// notes by their exact range text, and every other period by its own entry
// note, whose path is kept only when it exists.

#include "services/life/life_folders.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::life_folders {
namespace {
namespace fs = std::filesystem;

class ResolvePeriodTest : public test::TempEnvTest {
 protected:
  fs::path notes() const { return root() / "Notes"; }
  static life_periods::LifePeriod period(std::string_view key) { return life_periods::parse_period(key).value(); }
};

TEST_F(ResolvePeriodTest, EachKindHasItsEntryNote) {
  const std::pair<const char*, const char*> cases[] = {
      {"1990s", "life/decades/1990s.md"},       {"2024", "life/years/2024.md"},
      {"2024-Q2", "life/periods/2024-Q2.md"},   {"12m-2024-06", "life/periods/12m-2024-06.md"},
      {"2024-03", "life/months/2024/03.md"},    {"2024-W09", "life/weeks/2024/W09.md"},
      {"2024-12-30", "life/days/2024/12/30.md"}, {"2024-12-30..2025-01-02", "life/events/2024/2024-12-30-2025-01-02.md"},
  };
  for (const auto& [key, path] : cases)
    EXPECT_EQ(life_span_path(notes(), period(key)), notes() / path) << key;
  // A week's folder is its ISO year: the week of Monday 30 December 2024 is 2025's first.
  EXPECT_EQ(life_span_path(notes(), period("2025-W01")), notes() / "life/weeks/2025/W01.md");
  EXPECT_FALSE(life_span_path(notes(), period("life")));
}

TEST_F(ResolvePeriodTest, ErasEventsAndOwnNotes) {
  const std::vector<LifeEra> eras = {
      {life_periods::era_period(2, {2019, 1, 1}, {2025, 12, 31}), "Stockholm", "The years in town."},
      {life_periods::era_period(1, {2010, 1, 1}, {2018, 12, 31}), "School", "Before."},
  };
  auto era = resolve_period(notes(), "era-2", {}, eras);
  ASSERT_TRUE(era);
  EXPECT_EQ(era->slug, "era-2");
  EXPECT_EQ(era->title, "Stockholm");
  EXPECT_EQ(era->body, "The years in town.");
  EXPECT_EQ(era->note_path, notes() / "life/eras.md");
  EXPECT_TRUE(era->front_matter.empty());
  EXPECT_FALSE(resolve_period(notes(), "era-9", {}, eras));
  EXPECT_FALSE(resolve_period(notes(), "2024-13", {}, eras));
  EXPECT_FALSE(resolve_period(notes(), "someday", {}, eras));

  // The event of exactly that range text; another text for the same days
  // falls through to the span's own note.
  EventNote trip{period("2024-06-01..2024-06-09"), notes() / "life/events/2024/trip.md", "title: North\nrecord: event\n",
                 "We went north.", "North"};
  auto event = resolve_period(notes(), "2024-06-01..2024-06-09", {trip}, {});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->title, "North");
  EXPECT_EQ(event->body, "We went north.");
  EXPECT_EQ(event->note_path, trip.path);
  EXPECT_NE(event->front_matter.find("record: event"), std::string::npos);
  auto other_text = resolve_period(notes(), "2024-06-01..2024-06-+9", {trip}, {});
  ASSERT_TRUE(other_text);
  EXPECT_EQ(other_text->body, "");
  EXPECT_FALSE(other_text->note_path);

  // A month: its note's front matter, body and entry title; none of them
  // without a note, and no path.
  write_file("Notes/life/months/2024/03.md", "---\nentry: drafted\nentry_title: March\n---\n\nThe month.\n");
  auto march = resolve_period(notes(), "2024-03", {trip}, eras);
  ASSERT_TRUE(march);
  EXPECT_EQ(march->kind, life_periods::PeriodSpan::Month);
  EXPECT_EQ(march->title, "March");
  EXPECT_EQ(march->body, "\nThe month.\n");
  EXPECT_EQ(march->note_path, notes() / "life/months/2024/03.md");
  auto april = resolve_period(notes(), "2024-04", {}, {});
  ASSERT_TRUE(april);
  EXPECT_FALSE(april->title);
  EXPECT_FALSE(april->note_path);
  EXPECT_TRUE(april->front_matter.empty());
}

}  // namespace
}  // namespace qm::life_folders
