// Front-matter edits under the note's lock: the body kept byte for byte, a
// note changed by someone else during the edit read again, not overwritten.

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/note_edit.hpp"

namespace qm::note_edit {
namespace {

class NoteEditTest : public test::TempEnvTest {};

// The callback plays the other writer: it changes the note after the edit has read it and before
// the edit writes. The edit must notice and call back again with the fresh content, hence two
// calls.
TEST_F(NoteEditTest, AChangeMadeDuringTheEditIsReadAgainNotOverwritten) {
  auto note = write_file("n.md", "---\nstatus: pending\n---\nbody\n");
  int calls = 0;
  auto written = edit_asset_note(note, [&](AssetFrontmatter& fm, std::string_view) {
    // Only the first call interferes; a change on each call would make each attempt stale.
    if (++calls == 1) write_file("n.md", "---\nstatus: pending\ncaption: theirs\n---\nnew body\n");
    fm.status = AssetStatus::Done;
    return Result<Decision>(Decision::Write);
  });
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(calls, 2);
  // The caption and body come from the other write, the status from the second call.
  EXPECT_EQ(test::read_file(note), "---\nstatus: done\ncaption: theirs\n---\nnew body\n");
}

// Dashes inside the caption or within "x --- y" are no fence, and a "---" line after the closing
// fence belongs to the body.
TEST_F(NoteEditTest, FencesAreWholeLinesAndKeepLeavesTheFileAlone) {
  auto note =
      write_file("n.md", "---\nstatus: pending\ncaption: \"a --- b\"\n---\nx --- y\n---\nz");
  auto written = edit_asset_note(note, [](AssetFrontmatter& fm, std::string_view) {
    fm.status = AssetStatus::Failed;
    return Result<Decision>(Decision::Write);
  });
  ASSERT_TRUE(written);
  // The front matter is written anew, so the caption loses its quotes, while the body still ends
  // without a newline.
  EXPECT_EQ(test::read_file(note), "---\nstatus: failed\ncaption: a --- b\n---\nx --- y\n---\nz");
  auto kept = edit_asset_note(
      note, [](AssetFrontmatter&, std::string_view) { return Result<Decision>(Decision::Keep); });
  ASSERT_TRUE(kept);
  // Keep is a success that holds false: nothing was written.
  EXPECT_FALSE(*kept);
}

TEST_F(NoteEditTest, Failures) {
  auto bare = write_file("bare.md", "no front matter\n---\n");
  auto missing = root() / "missing.md";
  // This callback cannot fail, so the errors below come from the edit itself.
  auto keep = [](AssetFrontmatter&, std::string_view) { return Result<Decision>(Decision::Keep); };
  EXPECT_EQ(edit_asset_note(bare, keep).error().message(),
            "Failed to parse frontmatter for \"" + bare.string() + "\"");
  EXPECT_EQ(edit_asset_note(missing, keep).error().message(),
            "Failed to read \"" + missing.string() + "\"");
  EXPECT_EQ(test::read_file(bare), "no front matter\n---\n");
}

}  // namespace
}  // namespace qm::note_edit
