// The note merge policy, one case per rule: the path, the three texts, and
// the merged front matter and reasons (or the refusal) it must give.

#include <gtest/gtest.h>

#include "services/vault/note_merge.hpp"

namespace qm::note_merge {
namespace {

// The front matter passed in must end with a newline, or the closing dashes would join its last
// line and the block would not be closed.
std::string note(std::string_view front, std::string_view body = "body\n") {
  return "---\n" + std::string(front) + "---\n" + std::string(body);
}

// The order of the reasons is kept, so the table checks which decision is reported first as well
// as the wording.
std::string reasons_of(const std::vector<MergeReason>& reasons) {
  std::string out;
  for (const auto& r : reasons)
    out += (out.empty() ? "" : "; ") + r.subject + ": " + r.reason;
  return out;
}

// A case without a base stands for a merge with no common ancestor, where no side can be shown to
// have left a key unchanged. An empty merged text marks a refusal, so the table cannot expect a
// merge whose result is empty.
struct Case {
  const char* name;
  std::string path;
  std::optional<std::string> base;
  std::string ours, theirs;
  std::string merged;   // the whole merged text; empty for a refusal
  std::string reasons;  // or the refusal's message
};

// Some keys travel together. The caption cases move caption_model with its caption, and the
// transcription cases take transcribed_at and even the body from the side whose transcription won.
// Choosing such keys one by one would pair one side's text with the other side's details.
TEST(NoteMerge, RulesTable) {
  // Most cases use this media path. The others pick a path on purpose, because the same key can be
  // decided differently by folder, as photo_count is for a people note.
  const std::string p = "Registry/me/media/2024/05/01/x.md";
  // Times are compared as instants, not as text. In the "earliest" case 12:00+02:00 is 10:00Z and
  // beats 11:00Z, although its text sorts later. In the "newest" case both sides are 10:00Z, and
  // the tie goes to theirs. A tie between status ranks goes to ours instead, as "weird" against
  // "processing" shows.
  const Case cases[] = {
      {"same text", "Notes/questions/q.md", std::nullopt, "x", "x", "x", ""},
      {"mirror-derived", "Notes/questions/q.md", std::nullopt, "ours", "theirs", "ours",
       "file: mirror-derived: this Mac's copy, regenerated within seconds anyway"},
      {"no front matter", "Notes/a.md", std::nullopt, "---\r\na: 1\n---\nb", note("a: 2\n"), "",
       "Notes/a.md: both Macs changed the text and git could not merge the lines"},
      {"status rank ours", p, note("status: pending\n"), note("status: done\n"),
       note("status: failed\n"), note("status: done\n"), "status: status rank: ours"},
      {"status rank theirs", p, note("status: done\n"), note("status: processing\n"),
       note("status: pending\n"), note("status: pending\n"), "status: status rank: theirs"},
      {"status both rank 0", p, std::nullopt, note("status: weird\n"), note("status: processing\n"),
       note("status: weird\n"), "status: status rank: ours"},
      {"lock dropped", p, std::nullopt, note("lock: a\nx: 1\n"), note("lock: b\nx: 1\n"),
       note("x: 1\n"), "lock: transient, dropped"},
      {"diagnostic", p, std::nullopt, note("error: a\n"), note("error: b\n"), note("error: a\n"),
       "error: diagnostic: this Mac's own"},
      {"per-device", p, std::nullopt, note("photo_uuid: a\n"), note("photo_uuid: b\n"),
       note("photo_uuid: a\n"), "photo_uuid: per-device: this Mac keeps its own"},
      {"ocr longer", p, std::nullopt, note("ocr_text: ab\n"), note("ocr_text: abc\n"),
       note("ocr_text: abc\n"), "ocr_text: longer OCR text wins"},
      {"duration larger", p, std::nullopt, note("duration_secs: 3\n"), note("duration_secs: 4.5\n"),
       note("duration_secs: 4.5\n"), "duration_secs: larger measurement wins"},
      {"earliest", p, std::nullopt, note("captured_at: 2024-05-01T12:00:00+02:00\n"),
       note("captured_at: 2024-05-01T11:00:00Z\n"),
       note("captured_at: 2024-05-01T12:00:00+02:00\n"), "captured_at: earliest wins"},
      {"newest equal takes theirs", p, std::nullopt,
       note("reviewed_at: 2024-05-01T12:00:00+02:00\n"),
       note("reviewed_at: 2024-05-01T10:00:00Z\n"), note("reviewed_at: 2024-05-01T10:00:00Z\n"),
       "reviewed_at: newest wins"},
      {"union", p, std::nullopt, note("people:\n- Ann\n- Bo\n"), note("people:\n- Bo\n- Cy\n"),
       note("people:\n- Ann\n- Bo\n- Cy\n"), "people: union of both"},
      {"only theirs changed", p, note("a: 1\nb: 1\n"), note("a: 1\nb: 2\n"), note("a: 3\nb: 1\n"),
       note("a: 3\nb: 2\n"), "a: only theirs changed; b: only ours changed"},
      {"caption content beats none", p, std::nullopt, note("caption: a dog\ncaption_model: m1\n"),
       note("caption: ''\ncaption_model: m2\n"), note("caption: a dog\ncaption_model: m1\n"),
       "caption: content beats none: ours"},
      {"transcription newer same instant takes theirs", p, std::nullopt,
       note("transcription: x\ntranscribed_at: 2024-05-01T12:00:00+02:00\n"),
       note("transcription: y\ntranscribed_at: 2024-05-01T10:00:00Z\n"),
       note("transcription: y\ntranscribed_at: 2024-05-01T10:00:00Z\n"),
       "transcription: newer transcribed_at: theirs"},
      {"body follows the group", p, std::nullopt, note("a: 1\n", "old\n"),
       note("a: 1\ntranscribed_at: x\n", "## Audio Transcription\nhello\n"),
       note("a: 1\ntranscribed_at: x\n", "## Audio Transcription\nhello\n"),
       "transcription: content beats none: theirs; body: follows the transcription group: theirs"},
      {"generated group names", "Registry/me/groups/g.md", std::nullopt,
       note("name: Ann + 3 others (family)\n"), note("name: Bo + 12 others\n"),
       note("name: Ann + 3 others (family)\n"),
       "name: both are generated group names: this Mac's own"},
      {"group name in letters is not generated", "Registry/me/groups/g.md", std::nullopt,
       note("name: Ann + 3 others\n"), note("name: Bo + three others\n"), "",
       "Registry/me/groups/g.md: `name` changed on both Macs: ours=Ann + 3 others theirs=Bo + three others"},
      {"computed entity key", "Registry/me/people/ann.md", std::nullopt, note("photo_count: 3\n"),
       note("photo_count: 4\n"), note("photo_count: 3\n"),
       "photo_count: computed for the people entity from this Mac's index: this Mac's own; the next pass writes it again"},
      {"content beats none theirs", p, note("k: 1\n"), note("x: 1\n"), note("k: 2\nx: 1\n"),
       note("x: 1\nk: 2\n"), "k: content beats none: theirs"},
      {"unnamed key refuses", p, std::nullopt, note("k: 1\n"), note("k: 2\n"), "",
       "Registry/me/media/2024/05/01/x.md: `k` changed on both Macs: ours=1 theirs=2"},
      {"bodies both changed", p, note("a: 1\n", "b\n"), note("a: 1\n", "o\n"),
       note("a: 1\n", "t\n"), "",
       "Registry/me/media/2024/05/01/x.md: both Macs changed the text below the frontmatter and no derived fact decides it"},
      {"body only ours changed", p, note("a: 1\n", "b\n"), note("a: 1\n", "o\n"),
       note("a: 1\n", "b\n"), note("a: 1\n", "o\n"), "body: only ours changed"},
      {"no base, empty body", p, std::nullopt, note("a: 1\n", ""), note("a: 1\n", "t\n"),
       note("a: 1\n", "t\n"), "body: only theirs changed"},
      // Keys a side keeps are written as that side wrote them.
      {"unchanged keys keep their text", p,
       note("people:\n  - Ann\n  - Bo\nstatus: pending\ntags: [a, b]  # mine\n"),
       note("people:\n  - Ann\n  - Bo\nstatus: done\ntags: [a, b]  # mine\n"),
       note("people:\n  - Ann\n  - Bo\nstatus: failed\ntags: [a, b]  # mine\n"),
       note("people:\n  - Ann\n  - Bo\nstatus: done\ntags: [a, b]  # mine\n"),
       "status: status rank: ours"},
      {"a key only theirs changed keeps their text", p, note("people:\n  - Ann\nstatus: pending\n"),
       note("people:\n  - Ann\nstatus: done\n"),
       note("people:\n    - Ann\n    - Bo\nstatus: failed\n"),
       note("people:\n    - Ann\n    - Bo\nstatus: done\n"),
       "people: only theirs changed; status: status rank: ours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case has a mirror-derived path and yet expects no reason, so equal texts must be
    // settled before any rule for the path is applied.
    auto result = merge_note(c.path, c.base, c.ours, c.theirs);
    if (c.merged.empty()) {
      ASSERT_TRUE(std::holds_alternative<Conflict>(result));
      EXPECT_EQ(std::get<Conflict>(result).message, c.reasons);
    } else {
      // The message streamed here is evaluated only when the check fails. The result then holds a
      // Conflict, so reading it as one does not throw.
      ASSERT_TRUE(std::holds_alternative<Merged>(result))
          << c.name << ": " << std::get<Conflict>(result).message;
      // The whole text is compared, so indentation, list style and trailing comments of untouched
      // keys count too; a merge that wrote the YAML afresh would fail here.
      EXPECT_EQ(std::get<Merged>(result).text, c.merged);
      EXPECT_EQ(reasons_of(std::get<Merged>(result).reasons), c.reasons);
    }
  }
}

TEST(NoteMerge, SplitAndHelpers) {
  // The second line of dashes is taken as content, so the block runs on to the third one and the
  // body is what follows that.
  auto split = split_note("---\n---\na: 1\n---\nbody");
  // A "---" right after the opening one does not close the block.
  ASSERT_TRUE(split.front);
  EXPECT_EQ(split.body, "body");
  // With a byte order mark in front, the first line is no longer exactly three dashes, so the note
  // counts as having no front matter.
  EXPECT_FALSE(split_note("\xEF\xBB\xBF---\na: 1\n---\n").front);
  // Only the line break that ends the closing dashes is taken away. The blank line after it stays
  // in the body, so putting the note together again loses nothing.
  auto ok = split_note("---\na: 1\n---\n\nbody");
  ASSERT_TRUE(ok.front);
  EXPECT_EQ(ok.body, "\nbody");
  // The kind is the folder name, given only for a file directly inside a folder that holds
  // entities. A deeper file has none, and neither has one in sources.
  EXPECT_EQ(entity_kind("Registry/me/places/x.md"), "places");
  EXPECT_FALSE(entity_kind("Registry/me/places/sub/x.md"));
  EXPECT_FALSE(entity_kind("Registry/me/sources/x.md"));
  // The table only compares ranks with each other; this pins one rank to its number.
  EXPECT_EQ(status_rank("not_applicable"), 4);
}

}  // namespace
}  // namespace qm::note_merge
