// On this day over a small index, the period readers' texts, and the clue
// notes the person adds.

#include "services/life/on_this_day.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "registry/index.hpp"
#include "services/life/life_clues.hpp"
#include "services/life/life_readers.hpp"
#include "support/index_rows.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every test here shares one index of five rows and a single month note, so the expected texts can
// be traced back to the inserts in SetUp. The index is an optional because it is only opened in
// SetUp.
class OnThisDayTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The zone has to be fixed before anything is read: slugs, clock times and day groups come
    // from epoch seconds, and 1583020500 is 29 February 23:55 only in UTC. An hour further east it
    // would already be 1 March.
    zone.emplace("UTC");
    file = root() / "index.sqlite";
    // 2019-03-07 10:00 and 12:00 (photos), 2020-03-07 09:00 (memo),
    // 2026-03-07 10:00 (this year), 2020-02-29 23:55 (photo).
    index = test::index_with_rows(root() / "Registry", file, {
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, caption, is_favorite, cloud_identifier, location_name, file_mtime) VALUES ('a.md', 'photo', 1551952800, 'P1', 'Breakfast   by the sea', 1, 'CL1', 'Home', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, caption, locality, file_mtime) VALUES ('b.md', 'photo', 1551960000, 'P2', 'A much longer caption than the first one', 'Täby', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, transcription, file_mtime) VALUES ('c.md', 'voice_memo', 1583571600, 'We walked', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, file_mtime) VALUES ('d.md', 'photo', 1772877600, 'P4', 1)",
             "INSERT INTO registry_items (file_path, item_type, captured_at, photo_uuid, title, file_mtime) VALUES ('e.md', 'photo', 1583020500, 'P5', 'Late', 1)",
         });
    ASSERT_TRUE(index);
    // The quoted title keeps its outer spaces in the YAML, so the expected "March by the sea"
    // shows that the reader trims it. Only March 2019 has a note, which is why the 2020 entry has
    // a null month_title.
    write_file("Notes/life/months/2019/03.md", "---\nentry_title: \" March by the sea \"\n---\n");
  }

  // Today is passed as 19 December 2026 instead of being taken from the clock. That makes 2026 the
  // current year, so its photo stays out of the day list, which holds earlier years only.
  std::optional<on_this_day_records::OnThisDay> view(std::string_view date, std::string_view time) {
    return on_this_day::archive_by_year(root() / "Notes", *index, date, time, {2026, 12, 19});
  }

  std::optional<test::ScopedTimeZone> zone;
  fs::path file;
  std::optional<registry::ReadOnlyIndex> index;
};

TEST_F(OnThisDayTest, EarlierYearsAndTheMinuteAroundATime) {
  // The month and day come without leading zeros and are returned as "03-07". For 10:05 the minute
  // list takes the two rows at 10:00, five minutes away, and not the memo at 09:00 or the photo at
  // 12:00. Unlike the day list it includes the current year. Both lists run from the newest year
  // to the oldest.
  auto day = view("3-7", "10:05");
  ASSERT_TRUE(day);
  // The whole JSON is compared, so key order and explicit nulls count too. P1's cloud identifier
  // stands in the "clouds" map while the entry's own "cloud" stays null; P4 has no identifier and
  // gets no key in the map. The run of spaces in P1's caption is folded to one.
  EXPECT_EQ(
      codec::to_json(*day),
      R"({"date":"03-07","time":"10:05","day":[)"
      R"({"year":2020,"slug":"2020-03-07","label":"Saturday 7 March 2020","counts":{"photos":0,"memos":1},"photos":[],"month_title":null},)"
      R"({"year":2019,"slug":"2019-03-07","label":"Thursday 7 March 2019","counts":{"photos":2,"memos":0},"photos":["P1","P2"],"month_title":"March by the sea"}],)"
      R"("minute":[{"when":"2026-03-07 10:00","slug":"2026-03-07","kind":"photo","uuid":"P4","text":null,"place":null,"cloud":null},)"
      R"({"when":"2019-03-07 10:00","slug":"2019-03-07","kind":"photo","uuid":"P1","text":"Breakfast by the sea","place":"Home","cloud":null}],)"
      R"("clouds":{"P1":"CL1"}})");

  // The window wraps around midnight: 23:55 is ten minutes before 00:05 on the clock, although the
  // two are 1430 minutes apart when counted within one day.
  auto midnight = view("02-29", "00:05");
  ASSERT_TRUE(midnight);
  ASSERT_EQ(midnight->minute.size(), 1u);
  EXPECT_EQ(midnight->minute[0].when, "2020-02-29 23:55");
  EXPECT_EQ(midnight->day.size(), 1u);  // only the leap year

  // A leading plus is accepted and the date is rewritten to two digits each, but the time comes
  // back just as it was typed.
  EXPECT_EQ(view("+3-7", "7:5")->date, "03-07");
  EXPECT_EQ(view("+3-7", "7:5")->time, "7:5");
  // Each pair breaks one rule: a slash as separator, no month, no day, hour 24, minute 60, and a
  // time with seconds. The result is empty for the whole view even when the other half is valid.
  for (auto [date, time] : std::vector<std::pair<std::string, std::string>>{
           {"03/07", "10:00"}, {"-7", "10:00"}, {"03-", "10:00"}, {"03-07", "24:00"},
           {"03-07", "12:60"}, {"03-07", "07:05:00"}})
    EXPECT_FALSE(view(date, time)) << date << " " << time;
}

TEST_F(OnThisDayTest, QuarterHourSlots) {
  // Slots are keyed by the four digits of the quarter hour's start, over all dates. A time is
  // rounded down, so 23:55 lands in "2345". Here each entry carries its own cloud identifier, as
  // P1 shows with "CL1", in contrast to the minute list of archive_by_year.
  const auto slots = on_this_day::minute_slots(*index);
  EXPECT_THAT(codec::to_json(slots),
              HasSubstr(R"("1000":[{"when":"2026-03-07 10:00","slug":"2026-03-07","kind":"photo","uuid":"P4","text":null,"place":null,"cloud":null},{"when":"2019-03-07 10:00","slug":"2019-03-07","kind":"photo","uuid":"P1","text":"Breakfast by the sea","place":"Home","cloud":"CL1"}])"));
  EXPECT_TRUE(slots.contains("2345"));
  EXPECT_TRUE(slots.contains("0900"));
  // The oldest row, from 2019, sets the first year. Without an index the answer is 2000, so
  // callers get a usable year either way.
  EXPECT_EQ(life_readers::first_archive_year(&*index), 2019);
  EXPECT_EQ(life_readers::first_archive_year(nullptr), 2000);
  // Both March 2019 rows are photos, and the memo part is dropped because its count is zero. A
  // period without rows, such as 2018, gives no row at all, and so does a null index.
  EXPECT_EQ(life_readers::period_row(&*index, "2019-03")->detail, "2 photos");
  EXPECT_EQ(life_readers::period_row(&*index, "2019-03")->label, "March 2019");
  EXPECT_FALSE(life_readers::period_row(&*index, "2018"));
  EXPECT_FALSE(life_readers::period_row(nullptr, "2019"));
}

TEST(LifeReaders, TextsAndClock) {
  EXPECT_EQ(life_readers::counts_text(1, 1), "1 photo \u00B7 1 memo");
  EXPECT_EQ(life_readers::counts_text(3, 0), "3 photos");
  EXPECT_EQ(life_readers::counts_text(0, 2), "2 memos");
  EXPECT_EQ(life_readers::counts_text(0, 0), "nothing");
  // The limit is 70 characters. A text of exactly 70 is kept whole, while one of 71 is cut to its
  // first 68 and an ellipsis, 69 characters in all.
  const std::string seventy(70, 'a');
  EXPECT_EQ(life_readers::one_line(seventy), seventy);
  EXPECT_EQ(life_readers::one_line(seventy + "b"), std::string(68, 'a') + "\u2026");
  EXPECT_EQ(life_readers::one_line("  a \n\t b  "), "a b");
  // The result is minutes since midnight: 7 * 60 + 5 = 425, and 23:59 gives 1439, the highest
  // value a day has. Single digits and a leading plus pass; seconds and a minus sign do not.
  EXPECT_EQ(life_readers::parse_clock("7:5"), 425);
  EXPECT_EQ(life_readers::parse_clock("+23:59"), 1439);
  EXPECT_EQ(life_readers::parse_clock("07:05:00"), std::nullopt);
  EXPECT_EQ(life_readers::parse_clock("-1:00"), std::nullopt);
  auto row = life_readers::day_row("2019-03-07", {2, 1});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "Thu 7");
  EXPECT_EQ(row->detail, "2 photos \u00B7 1 memo");
  // A month is not a day, so it yields nothing even though it is a valid period elsewhere.
  EXPECT_FALSE(life_readers::day_row("2019-03", {}));
}

TEST(LifeReaders, SubPeriods) {
  using life_periods::parse_period;
  // 20 March 2024 lies in week 12 (18 to 24 March). Today caps the lists below: neither week 13
  // nor any month after March may appear.
  const life_periods::CivilDate today{2024, 3, 20};
  const std::vector<life_periods::LifePeriod> events = {
      *parse_period("2024-02-27..2024-03-02"), *parse_period("2023-12-30..2024-01-02")};
  // Events come first, then the weeks that touch the month, newest first. Week 9 runs from 26
  // February to 3 March and so still belongs. The February event is listed because it reaches into
  // March; the New Year event does not.
  EXPECT_THAT(life_readers::sub_periods(*parse_period("2024-03"), today, 2000, events, {}),
              ::testing::ElementsAre("2024-02-27..2024-03-02", "2024-W12", "2024-W11", "2024-W10",
                                     "2024-W09"));
  // For a year the parts are months instead of weeks. The event that began on 30 December 2023 is
  // not listed, although its last two days fall in 2024.
  EXPECT_THAT(life_readers::sub_periods(*parse_period("2024"), today, 2000, events, {}),
              ::testing::ElementsAre("2024-02-27..2024-03-02", "2024-03", "2024-02", "2024-01"));
  // A range of days is split into single days, and these run oldest first, the reverse of the
  // weeks and months above.
  EXPECT_THAT(life_readers::sub_periods(*parse_period("2024-03-01..2024-03-03"), today, 2000, {}, {}),
              ::testing::ElementsAre("2024-03-01", "2024-03-02", "2024-03-03"));
}

// A fixed moment goes into every write, so file names and added_at can be compared as exact text.
class ClueTest : public test::TempEnvTest {
 protected:
  // 2024-03-07 10:15:30.250 UTC.
  const std::chrono::system_clock::time_point moment =
      std::chrono::system_clock::time_point(std::chrono::seconds(1709806530)) +
      std::chrono::milliseconds(250);
};

TEST_F(ClueTest, FoldersNamesAndContent) {
  const fs::path notes = root() / "Notes";
  struct Case {
    std::string period;
    std::string path;
  };
  // The folder year is the period's own, or its start year for a range. "Summer 2019" is no
  // readable period, so it falls back to 2024, the year of the moment. In the name ".." becomes
  // "__" and a space becomes "_", while the outer spaces of " 2024-03 " are dropped.
  const std::vector<Case> cases = {
      {" 2024-03 ", "life/clues/2024/20240307T101530-2024-03.md"},
      {"1999-12-31", "life/clues/1999/20240307T101530-1999-12-31.md"},
      {"2001-05-01..2001-05-09", "life/clues/2001/20240307T101530-2001-05-01__2001-05-09.md"},
      {"Summer 2019", "life/clues/2024/20240307T101530-Summer_2019.md"},
  };
  for (const auto& c : cases) {
    auto path = life_clues::write_clue(notes, c.period, "\n\n  It rained.  \n", moment);
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, notes / c.path);
  }
  auto era = life_clues::write_clue(notes, "era-2", "First flat", moment);
  ASSERT_TRUE(era);
  EXPECT_EQ(era->parent_path().filename(), "2024");
  // The period is stored under "about" in its own spelling, and added_at keeps the milliseconds
  // that the file name leaves out. The text follows after one blank line and ends with a single
  // newline.
  EXPECT_EQ(test::read_file(*era),
            "---\nrecord: clue\nabout: era-2\nadded_at: 2024-03-07T10:15:30.250+00:00\n---\n\nFirst flat\n");
  EXPECT_EQ(test::read_file(notes / cases[0].path),
            "---\nrecord: clue\nabout: 2024-03\nadded_at: 2024-03-07T10:15:30.250+00:00\n---\n\nIt rained.\n");

  // A second clue of the same second gets a file of its own.
  auto again = life_clues::write_clue(notes, "era-2", "Second thought", moment);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *era);
  EXPECT_EQ(test::read_file(*era).find("Second"), std::string::npos);
}

TEST_F(ClueTest, BlankTextAndAPeriodThatTriesToAddKeys) {
  const fs::path notes = root() / "Notes";
  // Text of nothing but whitespace is refused before any folder is made, so a failed call leaves
  // no trace in the notes.
  auto blank = life_clues::write_clue(notes, "2024", " \n\t ", moment);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Nothing to add");
  EXPECT_FALSE(fs::exists(notes / "life"));
  EXPECT_EQ(life_clues::write_clue(notes, "  ", "x", moment).error().message(),
            "No period to add the clue to");

  // Written unescaped, the quote would end the YAML string and the line breaks would start keys of
  // their own, replacing "record" and adding "evil".
  const std::string sly = "x\"\nrecord: other\nevil: \"1";
  auto path = life_clues::write_clue(notes, sly, "words", moment);
  ASSERT_TRUE(path) << path.error().display();
  // The note is read back through the real parser. Exactly three entries, record, about and
  // added_at, and an unchanged "about" show that the whole period stayed one value.
  auto map = frontmatter::parse_frontmatter_node(test::read_file(*path));
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(map->entries.size(), 3u);
  EXPECT_EQ(frontmatter::string_value(map->find("about")), sly);
  EXPECT_EQ(frontmatter::string_value(map->find("record")), "clue");
  EXPECT_EQ(map->find("evil"), nullptr);
}

}  // namespace
}  // namespace qm
