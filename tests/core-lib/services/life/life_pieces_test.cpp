// Life piece summaries: status, label, excerpt, people and photos of the
// front matter, and the note's path from its Notes folder.

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "services/life/life_pieces.hpp"

namespace qm::test {
namespace {

using life_periods::CivilDate;
using life_periods::LifePeriod;
using life_periods::PeriodSpan;

// Gives a valid March 2024 month for tests that care only about front matter or body. The front
// matter is bare YAML without the dashed lines. Title and path start empty, and tests set them
// where they matter.
life_pieces::LifePieceNote month_note(std::string front_matter, std::string body = "Hello.") {
  return {.slug = "2024-03",
          .kind = PeriodSpan::Month,
          .start = {2024, 3, 1},
          .end = {2024, 3, 31},
          .front_matter = std::move(front_matter),
          .body = std::move(body),
          .title = std::nullopt,
          .note_path = std::nullopt};
}

// Checks the order in which the front matter fields decide the status.
TEST(LifePiecesTest, StatusFromFrontMatter) {
  struct Case {
    const char* front_matter;
    const char* status;
  };
  // A true entry_edited beats entry, and entry beats status. The quoted 'true' is a string, not a
  // boolean, so drafted stands. A blank entry counts as missing and lets status decide. Other
  // values, no fields or broken YAML end as archive.
  const Case cases[] = {
      {"entry_edited: true\nentry: drafted", "edited"},
      {"entry_edited: 'true'\nentry: drafted", "drafted"},
      {"entry: drafted", "drafted"},
      {"entry: '  '\nstatus: outline", "outline"},
      {"status: drafted", "drafted"},
      {"status: outline", "outline"},
      {"status: done", "archive"},
      {"title: March", "archive"},
      {"", "archive"},
      {"status: [unclosed", "archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front_matter);
    EXPECT_EQ(life_pieces::piece_status(c.front_matter), c.status);
  }
}

// Checks which labels come from a period's name and which from its dates.
TEST(LifePiecesTest, PeriodLabels) {
  struct Case {
    LifePeriod period;
    const char* label;
  };
  // Weeks take number and year from the name: 2025-W01 starts on 30 December 2024 and is still
  // Week 1, 2025. Spans ignore the name, here just s, and use the dates: one day stands alone,
  // days of one month share its name, and the year of the last day is written once, at the end. A
  // rolling period is named after its last month.
  const Case cases[] = {
      {{"life", {1900, 1, 1}, {2999, 12, 31}, PeriodSpan::Life}, "Your life"},
      {{"era-3", {2001, 1, 1}, {2005, 12, 31}, PeriodSpan::Era}, "era-3"},
      {{"2010s", {2010, 1, 1}, {2019, 12, 31}, PeriodSpan::Decade}, "The 2010s"},
      {{"2024", {2024, 1, 1}, {2024, 12, 31}, PeriodSpan::Year}, "2024"},
      {{"12m-2025-03", {2024, 4, 1}, {2025, 3, 31}, PeriodSpan::Rolling},
       "12 months to March 2025"},
      {{"2024-Q2", {2024, 4, 1}, {2024, 6, 30}, PeriodSpan::Quarter}, "Q2 2024"},
      {{"2024-03", {2024, 3, 1}, {2024, 3, 31}, PeriodSpan::Month}, "March 2024"},
      {{"2024-W09", {2024, 2, 26}, {2024, 3, 3}, PeriodSpan::Week}, "Week 9, 2024"},
      {{"2025-W01", {2024, 12, 30}, {2025, 1, 5}, PeriodSpan::Week}, "Week 1, 2025"},
      {{"2020-W53", {2020, 12, 28}, {2021, 1, 3}, PeriodSpan::Week}, "Week 53, 2020"},
      {{"2019-03-07", {2019, 3, 7}, {2019, 3, 7}, PeriodSpan::Day}, "Thursday 7 March 2019"},
      {{"s", {2019, 3, 7}, {2019, 3, 7}, PeriodSpan::Span}, "7 March 2019"},
      {{"s", {2019, 3, 3}, {2019, 3, 7}, PeriodSpan::Span}, "3–7 March 2019"},
      {{"s", {2024, 2, 26}, {2024, 3, 3}, PeriodSpan::Span}, "26 February – 3 March 2024"},
      {{"s", {2019, 12, 30}, {2020, 1, 2}, PeriodSpan::Span}, "30 December – 2 January 2020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(life_pieces::period_label(c.period), c.label);
  }
}

// Checks what becomes the piece's text and what is set aside as a section.
TEST(LifePiecesTest, NoteSections) {
  const auto with_draft = life_pieces::split_month_sections(
      "# March\n\nSome words\n## From the archive\n\nA\r\nB\n## Draft\nDraft text\n");
  // A Draft section takes the place of the words under the title. The archive section is kept
  // apart, with its CRLF turned into a plain line break.
  EXPECT_EQ(with_draft.text, "Draft text");
  ASSERT_EQ(with_draft.sections.size(), 1u);
  EXPECT_EQ(with_draft.sections[0].heading, "From the archive");
  EXPECT_EQ(with_draft.sections[0].text, "A\nB");

  // Without a Draft section, the words before the first set-aside heading are the text.
  EXPECT_EQ(life_pieces::split_month_sections("# March\n\nSome words\n## From the archive\nA").text,
            "Some words");

  const auto other =
      life_pieces::split_month_sections("## Ideas\none\ntwo\n## Notes for the month\nx");
  // An unknown heading such as Ideas stays in the text with its lines; only the notes heading
  // splits off.
  EXPECT_EQ(other.text, "## Ideas\none\ntwo");
  ASSERT_EQ(other.sections.size(), 1u);
  EXPECT_EQ(other.sections[0].text, "x");

  // The title line is dropped only at the top, so one further down remains part of the text.
  EXPECT_EQ(life_pieces::split_month_sections("Text\n# Title").text, "Text\n# Title");
}

// Checks which paragraph is chosen, how its markup and spaces are cleaned, and where it is cut.
TEST(LifePiecesTest, Excerpts) {
  const std::string long_text(250, 'a');
  struct Case {
    std::string text;
    std::optional<std::string> excerpt;
  };
  // The first case skips heading and image, joins two lines and drops the emphasis. Up to 240
  // characters stay whole; 250 are cut to 238 and an ellipsis. In the case with 237 letters the
  // two spaces fold to one, which would be character 238, and it is trimmed before the ellipsis is
  // added.
  const Case cases[] = {
      {"# Heading\n\n![photo](x.jpg)\n\n  A *bold*\n  start.  \n\nSecond.", "A bold start."},
      {"\n\n\n\n", std::nullopt},
      {"# Only a heading", std::nullopt},
      {long_text, std::string(238, 'a') + "…"},
      {std::string(237, 'a') + "  " + long_text, std::string(237, 'a') + "…"},
      {std::string(240, 'a'), std::string(240, 'a')},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(life_pieces::excerpt(cases[i].text), cases[i].excerpt);
  }
  // Characters, not bytes: 240 two-byte letters are kept whole.
  std::string umlauts;
  // Makes 480 bytes, so a limit counted in bytes would cut the text and could split a letter.
  for (int i = 0; i < 240; ++i)
    umlauts += "ä";
  EXPECT_EQ(life_pieces::excerpt(umlauts), umlauts);
}

// Runs one full note through the summary and compares the JSON, which fixes field order and nulls
// as well.
TEST(LifePiecesTest, SummaryOfAMonthPiece) {
  // entry_written_at wins over written_at. The number among the photos is dropped, and so are the
  // people without a usable name: the one with just a slug, the blank and the list. Anna's name is
  // trimmed.
  auto note = month_note(
      "entry: drafted\nwritten_at: 2024-04-02\nentry_written_at: 2024-04-03T10:00:00Z\n"
      "photos: [ABC-1, 42, DEF-2]\n"
      "people:\n  - ' Anna '\n  - {name: Bo, child: true, role: son}\n  - {slug: nameless}\n"
      "  - ''\n  - [list]\n",
      "# March\n\nFirst *paragraph*\nof the month.\n\nSecond.\n## From the archive\nA");
  note.title = "A spring month";
  // The path has two folders called Notes. The short path must start at the last one, giving
  // Notes/2024/2024-03.md.
  note.note_path = "/home/maja/Vault/Notes/Life/Notes/2024/2024-03.md";
  // The counts are handed in by the caller and not taken from the photos list, which holds 2 where
  // the count says 12.
  const auto summary = life_pieces::piece_summary(note, {.photos = 12, .memos = 3});
  EXPECT_EQ(codec::to_json(summary, codec::JsonStyle::Pretty),
            R"({
  "slug": "2024-03",
  "kind": "month",
  "label": "March 2024",
  "title": "A spring month",
  "start": "2024-03-01",
  "end": "2024-03-31",
  "status": "drafted",
  "written_at": "2024-04-03T10:00:00Z",
  "photos": [
    "ABC-1",
    "DEF-2"
  ],
  "people": [
    {
      "name": "Anna",
      "slug": null,
      "role": null,
      "child": false
    },
    {
      "name": "Bo",
      "slug": null,
      "role": "son",
      "child": true
    }
  ],
  "excerpt": "First paragraph of the month.",
  "counts": {
    "photos": 12,
    "memos": 3
  },
  "path": "/home/maja/Vault/Notes/Life/Notes/2024/2024-03.md",
  "rel": "Notes/2024/2024-03.md"
})");
}

TEST(LifePiecesTest, SummaryEdgeCases) {
  // Archive status: no excerpt; written_at alone; photos that are not a list.
  auto archive = month_note("status: done\nwritten_at: 2024-04-02\nphotos: ABC-1", "Text.");
  // Has no Notes folder in it, so the full path is kept and the short one stays empty.
  archive.note_path = "/home/maja/elsewhere/2024-03.md";
  auto s = life_pieces::piece_summary(archive, {});
  EXPECT_EQ(s.status, "archive");
  EXPECT_EQ(s.excerpt, std::nullopt);
  EXPECT_EQ(s.written_at, "2024-04-02");
  EXPECT_TRUE(s.photos.empty());
  EXPECT_EQ(s.path, "/home/maja/elsewhere/2024-03.md");
  EXPECT_EQ(s.rel, std::nullopt);

  // An era is drafted whatever its front matter says; its label is its title.
  life_pieces::LifePieceNote era{.slug = "era-2",
                                 .kind = PeriodSpan::Era,
                                 .start = {2001, 1, 1},
                                 .end = {2005, 12, 31},
                                 .front_matter = "status: done",
                                 .body = "Years in Turku.",
                                 .title = std::nullopt,
                                 .note_path = std::nullopt};
  s = life_pieces::piece_summary(era, {});
  EXPECT_EQ(s.status, "drafted");
  // Without a title the summary leaves the label empty and does not fall back on the slug era-2.
  EXPECT_EQ(s.label, "");
  EXPECT_EQ(s.excerpt, "Years in Turku.");
  era.title = "The Turku years";
  EXPECT_EQ(life_pieces::piece_summary(era, {}).label, "The Turku years");

  // Front matter that is not YAML: empty lists, no status, no path.
  s = life_pieces::piece_summary(month_note("people: [unclosed"), {});
  // Broken front matter is treated like none at all, so the summary still comes back and only
  // lacks what the fields would give.
  EXPECT_EQ(s.status, "archive");
  EXPECT_TRUE(s.people.empty());
  EXPECT_EQ(s.path, std::nullopt);
  EXPECT_EQ(s.rel, std::nullopt);
}

}  // namespace
}  // namespace qm::test
