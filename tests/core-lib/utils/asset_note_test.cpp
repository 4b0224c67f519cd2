/*
 * Tests reading and writing asset notes, markdown that opens with a YAML block between `---`
 * lines. Parsing yields the block's fields or an error, rendering builds a note from fields and a
 * body, and rewriting swaps the block of an existing note around an unchanged body. Several tests
 * feed written notes back to the parser, so both sides must agree on the format.
 */
#include <gtest/gtest.h>

#include "utils/frontmatter.hpp"

namespace qm::frontmatter {
namespace {

std::string parse_error(std::string_view note) {
  auto fm = parse_asset_frontmatter(note);
  return fm ? std::string("parsed") : fm.error().display();
}

TEST(AssetNoteParse, FindsTheBlockOrSaysWhy) {
  struct Case {
    std::string_view note;
    std::string_view expected;
  };
  // Only a byte order mark may precede the opening `---`; a single space hides the block. Adjacent
  // fences count as no block, but a blank line between them makes a block that lacks `status`. In
  // the last case `status: ` fills columns 1 to 8, so the bad value sits at column 9.
  const Case cases[] = {
      {"---\nstatus: done\n---\nbody", "parsed"},
      {"\xEF\xBB\xBF---\nstatus: done\n---\n", "parsed"},
      {"---\r\nstatus: done\r\ncaption: x\r\n---\r\nbody\r\n", "parsed"},
      {"---\nstatus: done\n---", "parsed"},
      {" ---\nstatus: done\n---\n", "No frontmatter found in markdown"},
      {"---\n---\n", "No frontmatter found in markdown"},
      {"---\n\n---\n", "Failed to parse YAML frontmatter: missing field `status`"},
      {"---\nstatus: finished\n---\n",
       "Failed to parse YAML frontmatter: status: unknown variant `finished`, expected one of "
       "`pending`, `processing`, `done`, `failed` at line 1 column 9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_error(c.note), c.expected) << c.note;
}

TEST(AssetNoteParse, DashesInTextsNeverCutTheBlock) {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Done;
  fm.caption = "---";
  // Written bare at the start of a line, the middle `---` would read as the closing fence and cut
  // the block short.
  fm.transcription = "intro\n---\nafter the rule\n--- and more";
  fm.ocr_text = "---\n";
  auto note = render_asset_note(fm, "body\n---\nmore");
  ASSERT_TRUE(note);
  auto back = parse_asset_frontmatter(*note);
  ASSERT_TRUE(back) << back.error().display() << "\n" << *note;
  EXPECT_TRUE(*back == fm) << *note;
}

TEST(AssetNoteRender, Layout) {
  AssetFrontmatter fm;
  fm.lock = "studio:1:2";
  EXPECT_EQ(render_asset_note(fm, "").value(), "---\nstatus: pending\nlock: studio:1:2\n---\n");
  EXPECT_EQ(render_asset_note(fm, " \n\t\r\n\xC2\xA0").value(),
            "---\nstatus: pending\nlock: studio:1:2\n---\n");
  EXPECT_EQ(render_asset_note(fm, "\n\n# Memo\n\nText  \n\n").value(),
            "---\nstatus: pending\nlock: studio:1:2\n---\n\n# Memo\n\nText\n");
}

TEST(AssetNoteRewrite, KeepsTheBodyByteForByte) {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Done;
  fm.caption = "new";

  struct Case {
    std::string note;
    std::string expected;
  };
  const std::string body = "\n\n# Memo  \n\n---\nnot front matter\n---\n\ttrailing \n\n";
  // The block is rebuilt from the fields alone, so the unknown key disappears, as does the byte
  // order mark. A missing newline after the closing fence is added, and CRLF notes get CRLF in the
  // new block too.
  const Case cases[] = {
      {"---\nstatus: pending\nrelevant_to_skills: [x]\n---\n" + body,
       "---\nstatus: done\ncaption: new\n---\n" + body},
      {"\xEF\xBB\xBF---\nstatus: pending\n---", "---\nstatus: done\ncaption: new\n---\n"},
      {"---\r\nstatus: pending\r\n---\r\n\r\nline\r\n---\r\n",
       "---\r\nstatus: done\r\ncaption: new\r\n---\r\n\r\nline\r\n---\r\n"},
  };
  for (const auto& c : cases) {
    auto out = rewrite_asset_note(c.note, fm);
    ASSERT_TRUE(out) << c.note;
    EXPECT_EQ(*out, c.expected);
    EXPECT_TRUE(parse_asset_frontmatter(*out).value() == fm);
  }
  EXPECT_EQ(rewrite_asset_note("no front matter", fm).error().display(),
            "No frontmatter found in markdown");

  // A written note read and written again is the same bytes.
  fm.transcription = "one\ntwo\n";
  fm.people = std::vector<std::string>{};
  const std::string note = render_asset_note(fm, "# Body\n\n---\n").value();
  auto again = rewrite_asset_note(note, parse_asset_frontmatter(note).value());
  EXPECT_EQ(again.value(), note);
}

}  // namespace
}  // namespace qm::frontmatter
