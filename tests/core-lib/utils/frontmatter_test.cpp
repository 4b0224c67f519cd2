/*
 * Checks front matter in markdown notes from the fences upward, on notes held in memory. The text
 * between two dash lines is first cut out, then parsed either as plain YAML or into an asset
 * record, and a record is finally rendered or written back over an existing note. The later tests
 * lean on the earlier rules: a rewrite is read back and compared with its record, and a second
 * rewrite must give the same bytes. Small helpers turn a result into one string, so tables can
 * hold successes and failures side by side.
 */
#include "utils/frontmatter.hpp"

#include <gtest/gtest.h>

#include "codec/yaml.hpp"

namespace qm::frontmatter {
namespace {

// One fence rule for split() and the record readers alike (the table of
// fence cases is below).
TEST(Frontmatter, SplitAndReadersAgree) {
  // The notes mix blocks that open with ones that do not: a byte order mark, CRLF line ends,
  // fences with nothing between them, four dashes, and a blank line ahead of the first fence.
  const std::string notes[] = {
      "---\na: 1\n---\nbody\n",
      "\xEF\xBB\xBF---\na: 1\n---\nbody",
      "---\r\na: 1\r\n---\r\nbody\r\n",
      "---\n---\nbody\n",
      "---\n\n---\nrest",
      "---\na: 1\n---",
      "---\na: 1\n---x\nb: 2\n---\nbody",
      "----\na: 1\n---\n",
      "\n---\na: 1\n---\n",
  };
  for (const auto& n : notes) {
    SCOPED_TRACE(n);
    auto s = split(n);
    auto node = parse_frontmatter_node(n);
    if (!s) {
      EXPECT_EQ(s.error().message(), "No frontmatter found in markdown");
      ASSERT_FALSE(node);
      // Both entry points must refuse a note with the same message, so a caller cannot tell from
      // the error which of them looked for the fences.
      EXPECT_EQ(node.error().message(), "No frontmatter found in markdown");
    } else if (node) {
      // Where both succeed, parsing the cut text again must give the reader's value. The remaining
      // outcome, a block that is cut but does not parse, is passed over here: "---\n\n---\nrest"
      // has fences but no YAML value.
      EXPECT_TRUE(codec::yaml::same_value(*codec::yaml::parse(s->yaml), *node));
    }
  }
  // A dash line with text stays inside the block for every reader.
  auto node = parse_frontmatter_node("---\na: 1\n---x\nb: 2\n---\n");
  EXPECT_FALSE(node);  // "---x" is not YAML
  // The cut goes by lines alone and does not look at the YAML, so it succeeds on the same note the
  // reader just refused.
  EXPECT_EQ(split("---\na: 1\n---x\nb: 2\n---\n")->yaml, "a: 1\n---x\nb: 2");
}

// Only text counts as a string: the number, the null and the list give nullopt, as does a key that
// is not there, and a tagged scalar gives the text behind its tag. string_value must not turn 1
// into "1". yaml_string_field also trims, so '  why  ' becomes "why".
TEST(Frontmatter, GenericValuesAndErrors) {
  auto v = parse_frontmatter_node(
      "---\na: 1\nb: 0.125\nc: 'x'\nd: !custom five\ne: ~\nf: [1, two]\nq: '  why  '\n---\n");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(string_value(v->find("a")), std::nullopt);
  EXPECT_EQ(string_value(v->find("c")), "x");
  EXPECT_EQ(string_value(v->find("d")), "five");
  EXPECT_EQ(string_value(v->find("e")), std::nullopt);
  EXPECT_EQ(string_value(v->find("f")), std::nullopt);
  EXPECT_EQ(string_value(v->find("missing")), std::nullopt);
  EXPECT_EQ(yaml_string_field(*v, "q"), "why");
  EXPECT_EQ(yaml_string_field(*v, "a"), std::nullopt);
  // The fences are fine in both notes, but a blank line or a comment holds no value. That is a
  // parse failure, not missing front matter.
  for (const char* empty : {"---\n\n---\n", "---\n# only a comment\n---\n"}) {
    SCOPED_TRACE(empty);
    auto e = parse_frontmatter_node(empty);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "Failed to parse YAML frontmatter");
  }
  auto bad = parse_frontmatter_node("---\na: [1\n---\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to parse YAML frontmatter");
}

// A position of exactly 0/0 is read as no position: both coordinates are cleared and no_location
// is set. The -0.0 is there because it compares equal to 0.0 and has to count as zero too. A
// single zero stays, since latitude 0 with longitude 12.5 is a real place on the equator. The
// body's transcription is taken only when the front matter has none, so "kept" wins over "body".
TEST(Frontmatter, AssetNoteRepairs) {
  auto fm = parse_asset_note(
      "---\nstatus: done\nlatitude: 0\nlongitude: -0.0\n---\n## Transcription\n\nhello\n");
  ASSERT_TRUE(fm) << fm.error().display();
  EXPECT_EQ(fm->latitude, std::nullopt);
  EXPECT_EQ(fm->longitude, std::nullopt);
  EXPECT_EQ(fm->no_location, true);
  EXPECT_EQ(fm->transcription, "hello");
  auto one = parse_asset_note(
      "---\nstatus: done\nlatitude: 0\nlongitude: 12.5\ntranscription: kept\n---\n## Transcription\n\nbody\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->latitude, 0.0);
  EXPECT_EQ(one->no_location, std::nullopt);
  EXPECT_EQ(one->transcription, "kept");
}

// The section that holds only the pending placeholder is passed over, and the text comes from the
// later audio heading, ending at the next "## " line. A heading without a blank line after it
// gives nothing.
TEST(Frontmatter, TranscriptionFromBody) {
  EXPECT_EQ(
      transcription_from_body("---\na: 1\n---\n## Transcription\n\n_Pending transcription..._\n\n"
                              "## Audio Transcription\n\nhello there\n## Next\nx"),
      "hello there");
  EXPECT_EQ(transcription_from_body("---\na: 1\n---\n## Transcription\nno blank line"),
            std::nullopt);
}

// The second argument counts when the first is absent. Fractions of a second are dropped, so
// 10:00:00.750Z and 12:00:00+02:00 both give 1714557600000. A time without a zone is read as UTC
// and a bare date as its midnight. Text that is no date gives 0 and keeps its first ten characters
// as the date: "yesterday-ish" becomes "yesterday-". Times before 1970 are negative, one hour
// before it being -3600000.
TEST(Frontmatter, CaptureTime) {
  EXPECT_EQ(capture_time("2024-05-01T10:00:00.750Z", std::nullopt).timestamp_ms, 1714557600000);
  EXPECT_EQ(capture_time("2024-05-01T12:00:00+02:00", std::nullopt).timestamp_ms, 1714557600000);
  EXPECT_EQ(capture_time(std::nullopt, "2023-01-02T03:04:05").timestamp_ms, 1672628645000);
  EXPECT_EQ(capture_time("2024-05-01", std::nullopt).timestamp_ms, 1714521600000);
  auto word = capture_time("yesterday-ish", std::nullopt);
  EXPECT_EQ(word.timestamp_ms, 0);
  EXPECT_EQ(word.date, "yesterday-");
  EXPECT_EQ(capture_time("1969-12-31T23:00:00Z", std::nullopt).timestamp_ms, -3600000);
  EXPECT_EQ(capture_time("1969-12-31T23:00:00Z", std::nullopt).date, "1969-12-31");
  EXPECT_EQ(capture_time(std::nullopt, std::nullopt).timestamp_ms, 0);
}

constexpr std::string_view kNone = "none";

// "yaml|body" for a block, "none" for no front matter.
std::string cut(std::string_view text) {
  auto b = find_block(text);
  // A found block has a bar in its text even when both parts are empty, so no block can be
  // mistaken for this word.
  if (!b) return std::string(kNone);
  return std::string(b->yaml) + "|" + std::string(b->body);
}

TEST(FrontmatterFences, Table) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The line break before the closing fence belongs to the fence, not to the YAML, which is why
  // "status: done" comes out without one. It also explains the two near-empty notes: "---\n\n---"
  // has a break left for the closing fence and gives an empty block, while in "---\n---" the
  // opening fence has used the only one. With CRLF the last "\r\n" goes as a whole and the inner
  // ones stay.
  const Case cases[] = {
      {"---\nstatus: done\n---\nbody\n", "status: done|body\n"},
      {"---\nstatus: done\n---\n", "status: done|"},
      {"---\nstatus: done\n---", "status: done|"},  // closing fence is the last line
      {"---  \t\nstatus: done\n--- \t\nbody", "status: done|body"},
      {"\xEF\xBB\xBF---\nstatus: done\n---\nbody", "status: done|body"},
      {"---\r\nstatus: done\r\nx: 1\r\n---\r\nbody\r\nmore\r\n",
       "status: done\r\nx: 1|body\r\nmore\r\n"},
      {"---\n\n---\nbody", "|body"},         // empty block
      {"---\n---\nbody", kNone},             // no line between the fences
      {"----\nstatus: done\n---\n", kNone},  // four dashes do not open
      {" ---\nstatus: done\n---\n", kNone},  // nothing may come first
      {"\n---\nstatus: done\n---\n", kNone},
      {"---\nstatus: done\n", kNone},  // never closed
      {"---", kNone},
      {"", kNone},
      // Lines that only begin with dashes do not close the block.
      {"---\na: 1\n----\nb: 2\n--- x\nc: 3\n---\nbody", "a: 1\n----\nb: 2\n--- x\nc: 3|body"},
      // The first closing fence ends the block; later ones belong to the body.
      {"---\na: 1\n---\n\ntext\n---\nmore\n---\n", "a: 1|\ntext\n---\nmore\n---\n"},
      // An indented "---" in a literal block is YAML, not a fence.
      {"---\ncaption: |-\n  one\n  ---\n  two\n---\n", "caption: |-\n  one\n  ---\n  two|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cut(c.text), c.expected);
  }
}

TEST(FrontmatterFences, SplitOwnsBothPartsOrFailsWithTheFixedText) {
  auto parts = split("\xEF\xBB\xBF---\r\nstatus: done\r\n---\r\n\r\n# Title\r\n---\r\n");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->yaml, "status: done");
  // Only the closing fence's own line end is taken off, so the blank line after it stays in the
  // body, and so does the later dash line.
  EXPECT_EQ(parts->body, "\r\n# Title\r\n---\r\n");

  auto none = split("# just a note\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No frontmatter found in markdown");
}

// Success becomes a fixed word and failure the full error text with its cause, so one column of
// the table covers both.
std::string parse_error(std::string_view note) {
  auto fm = parse_asset_frontmatter(note);
  return fm ? std::string("parsed") : fm.error().display();
}

TEST(AssetNoteParse, FindsTheBlockOrSaysWhy) {
  struct Case {
    std::string_view note;
    std::string_view expected;
  };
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_error(c.note), c.expected);
  }
}

TEST(AssetNoteParse, DashesInTextsNeverCutTheBlock) {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Done;
  fm.caption = "---";
  fm.transcription = "intro\n---\nafter the rule\n--- and more";
  fm.ocr_text = "---\n";
  // The renderer has to quote or indent these values so that none of their lines reads as a fence.
  // A bare "---" line from the transcription would end the block early and push the rest into the
  // body.
  auto note = render_asset_note(fm, "body\n---\nmore");
  ASSERT_TRUE(note);
  auto back = parse_asset_frontmatter(*note);
  ASSERT_TRUE(back) << back.error().display() << "\n" << *note;
  EXPECT_TRUE(*back == fm) << *note;
}

// A new record is pending, and unset fields are not written. The body is trimmed at both ends,
// then set off by one blank line and closed with one line break. A body of nothing but white
// space, the no-break space included, adds nothing after the fence.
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
  // Leading blank lines, trailing spaces and a fence-like pair are all things that trimming or a
  // second search for fences would damage.
  const std::string body = "\n\n# Memo  \n\n---\nnot front matter\n---\n\ttrailing \n\n";
  // Only the block is written anew. The byte order mark is dropped, a note that ends at its
  // closing fence gains a line break, and a CRLF note gets CRLF in the new lines too.
  const Case cases[] = {
      {"---\nstatus: pending\nrelevant_to_skills: [x]\n---\n" + body,
       "---\nstatus: done\nrelevant_to_skills: [x]\ncaption: new\n---\n" + body},
      {"\xEF\xBB\xBF---\nstatus: pending\n---", "---\nstatus: done\ncaption: new\n---\n"},
      {"---\r\nstatus: pending\r\n---\r\n\r\nline\r\n---\r\n",
       "---\r\nstatus: done\r\ncaption: new\r\n---\r\n\r\nline\r\n---\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto out = rewrite_asset_note(c.note, fm);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
    EXPECT_TRUE(parse_asset_frontmatter(*out).value() == fm);
  }
  EXPECT_EQ(rewrite_asset_note("no front matter", fm).error().display(),
            "No frontmatter found in markdown");

  // A written note read and written again is the same bytes.
  fm.transcription = "one\ntwo\n";
  // Set but empty is not the same as unset, so the list has to come through reading and writing as
  // it is.
  fm.people = std::vector<std::string>{};
  const std::string note = render_asset_note(fm, "# Body\n\n---\n").value();
  auto again = rewrite_asset_note(note, parse_asset_frontmatter(note).value());
  EXPECT_EQ(again.value(), note);
}

TEST(AssetNoteRewrite, KeepsTheKeysTheRecordDoesNotOwnInPlace) {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Pending;
  fm.audio_status = AudioStatus::Pending;
  fm.caption = "new";

  struct Case {
    std::string_view what;
    std::string note;
    std::string expected;
  };
  // Owned keys come from the record, so transcription_error, unset there, disappears, while "mine"
  // keeps its odd spacing and comment. Owned keys new to the note follow the ones already there.
  // The literal that ends the block has lost its last line break to the fence; copied with a plain
  // "|" ahead of further keys it would gain one, hence "|-". The alias gets its value, "old",
  // because its anchor goes with the old caption.
  const Case cases[] = {
      {"as written, each after the owned key it followed",
       "---\ndate: 2024-05-01\nstatus: failed\naudio_status: failed\n"
       "tags:\n  - walk\n  - park\ntranscription_error: boom\nmine:  {a: 1}   # my own\n"
       "caption: old\n---\nbody\n",
       "---\ndate: 2024-05-01\nstatus: pending\naudio_status: pending\n"
       "tags:\n  - walk\n  - park\nmine:  {a: 1}   # my own\ncaption: new\n---\nbody\n"},
      {"the note's line ends",
       "---\r\nstatus: done\r\ndate: x\r\n---\r\nbody\r\n",
       "---\r\nstatus: pending\r\ndate: x\r\naudio_status: pending\r\ncaption: new\r\n"
       "---\r\nbody\r\n"},
      {"last in the block", "---\nstatus: done\npeople_extra: |\n  a\n  b\n---\n",
       "---\nstatus: pending\npeople_extra: |-\n  a\n  b\naudio_status: pending\n"
       "caption: new\n---\n"},
      {"an alias of a rewritten anchor is written anew",
       "---\ncaption: &c old\nstatus: done\nsame: *c\n---\n",
       "---\nstatus: pending\nsame: old\naudio_status: pending\ncaption: new\n---\n"},
      {"a flow mapping is written anew", "---\n{status: done, date: x}\n---\n",
       "---\nstatus: pending\ndate: x\naudio_status: pending\ncaption: new\n---\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = rewrite_asset_note(c.note, fm);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
    // The other keys must not disturb reading the record, and no stale owned value may be left
    // behind.
    EXPECT_TRUE(parse_asset_frontmatter(*out).value() == fm);
    // Written again: the same bytes, no key twice.
    EXPECT_EQ(rewrite_asset_note(*out, fm).value(), *out);
  }
}

TEST(AssetNoteRewrite, AWholeNoteBuiltFromTheRecordKeepsTheOldNotesOtherKeys) {
  const std::string old_note = "---\ndate: 2024-05-01\nstatus: processing\ntags: [a]\n---\nold\n";
  // Order and other keys come from the old note, owned values and body from the new one: date
  // stays ahead of status, and tags stays behind it.
  EXPECT_EQ(keep_unowned_keys_of_note(old_note, "---\nstatus: done\ncaption: c\n---\nnew body\n"),
            "---\ndate: 2024-05-01\nstatus: done\ntags: [a]\ncaption: c\n---\nnew body\n");
  // Copied keys take the line ends of the new note, not those of the note they came from.
  EXPECT_EQ(keep_unowned_keys_of_note(old_note, "---\r\nstatus: done\r\n---\r\nnew\r\n"),
            "---\r\ndate: 2024-05-01\r\nstatus: done\r\ntags: [a]\r\n---\r\nnew\r\n");
  // An old note without front matter, or with owned keys only, has nothing to give, and the new
  // note comes back unchanged.
  EXPECT_EQ(keep_unowned_keys_of_note("no front matter", "---\nstatus: done\n---\n"),
            "---\nstatus: done\n---\n");
  EXPECT_EQ(keep_unowned_keys_of_note("---\nstatus: done\n---\n", "---\nstatus: done\n---\nx"),
            "---\nstatus: done\n---\nx");
}

}  // namespace
}  // namespace qm::frontmatter
