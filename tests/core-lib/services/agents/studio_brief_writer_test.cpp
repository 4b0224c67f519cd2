// Briefs written into a studio's queue: the note, its name, and what is
// refused before anything is written.

#include "services/agents/studios.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// The helper fills in a fixed author and date, so the expected file names and note text do not
// depend on the day the test runs.
class StudioBriefsTest : public test::TempEnvTest {
 protected:
  studios::StudioBrief brief(std::string studio, std::string title, std::string body) {
    studios::StudioBrief b;
    b.studio = std::move(studio);
    b.title = std::move(title);
    b.body = std::move(body);
    b.from = "dreamer:monthly";
    b.created = "2026-03-01";
    return b;
  }
  fs::path vault() const { return root() / "vault"; }
};

// Title, body and period arrive with stray spaces. The outer ones are trimmed, and inner runs in
// the title shrink to one space for the heading and to one hyphen for the file name.
TEST_F(StudioBriefsTest, WritesTheNoteAndNumbersATakenName) {
  // A studio exists once its folder has a CHARTER.md; without one the brief is refused.
  write_file("vault/Notes/quillmere/studios/memories/CHARTER.md", "# Memories\n");
  auto b = brief("memories", "  The   summer film ", "  Cut three versions.  ");
  b.period = " 2025-07 ";
  b.about = "Notes/life/events/2025/x.md";
  // A blank sector counts as not given, so the expected note has no sector line at all.
  b.sector = " ";
  auto path = studios::write_studio_brief(vault(), b);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, "Notes/quillmere/studios/memories/queue/2026-03-01-the-summer-film.md");
  EXPECT_EQ(test::read_file(vault() / *path),
            "---\nrecord: brief\nstudio: memories\nperiod: 2025-07\nabout: Notes/life/events/2025/x.md\n"
            "from: dreamer:monthly\nstatus: open\ncreated: 2026-03-01\n---\n# The summer film\n\nCut three versions.\n");
  // The same brief again does not overwrite the first note; its name gets "-2" before the
  // extension.
  auto again = studios::write_studio_brief(vault(), b);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "Notes/quillmere/studios/memories/queue/2026-03-01-the-summer-film-2.md");
  // A title with no usable characters falls back to "brief", and a long one is cut: 70 letters
  // become 60.
  EXPECT_EQ(studios::brief_file_name("d", "!!!"), "d-brief.md");
  EXPECT_EQ(studios::brief_file_name("d", std::string(70, 'a')), "d-" + std::string(60, 'a') + ".md");
}

TEST_F(StudioBriefsTest, RefusalsWriteNothing) {
  struct Case {
    studios::StudioBrief brief;
    std::string error;
  };
  // Checked before any charter is written, because a vault with no studios gets a different
  // message from one that has some but not the one asked for.
  const std::vector<Case> none = {
      {brief("memories", "T", "B"),
       "There is no studio `memories`, and this vault has none yet. Ask the person whether to make one "
       "(`create_studio`)."}};
  for (const auto& c : none) EXPECT_EQ(studios::write_studio_brief(vault(), c.brief).error().display(), c.error);

  write_file("vault/Notes/quillmere/studios/memories/CHARTER.md", "# Memories\n");
  auto with_map = brief("memories", "T", "B");
  with_map.map = "acme";
  // Each row spoils one thing in an otherwise valid brief. A title or body of white space only
  // counts as missing, and both give the same message.
  const std::vector<Case> cases = {
      {brief("../x", "T", "B"), "`../x` is not a studio name"},
      {brief("films", "T", "B"), "There is no studio `films`. This vault's studios: memories."},
      {brief("memories", "  ", "B"),
       "A brief needs a `title` and its `brief` (the bet and next step, the reader, the message, the proof, what to "
       "make)"},
      {brief("memories", "T", " \n"),
       "A brief needs a `title` and its `brief` (the bet and next step, the reader, the message, the proof, what to "
       "make)"},
      {with_map, "There is no map `acme` (Notes/quillmere/maps/acme/map.md)."},
  };
  for (const auto& c : cases) {
    auto written = studios::write_studio_brief(vault(), c.brief);
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error().display(), c.error);
  }
  // Even the queue folder must be absent, so each check has to run before any folder is made.
  EXPECT_FALSE(fs::exists(vault() / "Notes/quillmere/studios/memories/queue"));
}

}  // namespace
}  // namespace qm
