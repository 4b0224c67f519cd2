// The front-matter line scan, studio sessions, and workstreams read back.

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "services/agents/studios.hpp"
#include "services/life_areas/workstreams.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Pins down how notes are read back, from single front-matter lines up to whole workstream
// summaries. The scan works on plain lines and is not a YAML parser, so its odd cases are fixed
// here. The later tests use files on disk: a studio session is resolved or refused with a message,
// and a workstream's folder is summarised from its charter, log and queue. That summary then fills
// in details on the question cards.
TEST(StudiosFrontmatter, SingleLinesOnly) {
  // Windows line endings are not recognised as fences, so the note counts as having no front
  // matter.
  EXPECT_FALSE(studios::frontmatter_field("---\r\narea: garden\r\n---\n", "area"));
  EXPECT_FALSE(studios::frontmatter_field("---\n---\nbody", "area"));
  // A fence directly after the opening one does not close the block; the scan goes on to the next
  // fence and finds the key.
  EXPECT_EQ(studios::frontmatter_field("---\n---\narea: x\n---\n", "area"), "x");
  // A key with no value is passed over, so a later line with the same key can still supply it.
  EXPECT_EQ(studios::frontmatter_field("---\narea:\narea: garden\n---\n", "area"), "garden");
  EXPECT_EQ(studios::frontmatter_field("---\narea: \"garden\"\n---\n", "area"), "garden");
  EXPECT_EQ(studios::frontmatter_field("---\narea:garden\n---\n", "area"), "garden");
  EXPECT_FALSE(studios::frontmatter_field("---\nArea: garden\n---\n", "area"));
  EXPECT_EQ(studios::frontmatter_field("---\ntitle: a: b\n---\n", "title"), "a: b");
  EXPECT_EQ(studios::frontmatter_list("---\nsuggested_actions: Yes | | Not now\n---\n", "suggested_actions"),
            (std::vector<std::string>{"Yes", "Not now"}));
  // The body begins right after the closing dashes, so it keeps the newline that follows them.
  EXPECT_EQ(studios::note_body("---\na: b\n---\n# T\n"), "\n# T\n");
  EXPECT_EQ(studios::note_body("no front matter"), "no front matter");
}

class StudiosTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
};

TEST_F(StudiosTest, StudioSessionsResolveOrRefuse) {
  write_file("vault/Notes/quillmere/studios/strategy/CHARTER.md", "# Strategy\n");
  auto found = studios::resolve_studio_session(vault(), "studio", std::string(" strategy "));
  EXPECT_EQ(found.studio, "strategy");
  // Outer spaces are trimmed but case is kept, so `Strategy` does not find the `strategy` folder.
  auto capital = studios::resolve_studio_session(vault(), "studio", std::string("Strategy"));
  EXPECT_EQ(capital.refusal,
            "There is no studio `Strategy` (Notes/quillmere/studios/Strategy/CHARTER.md). Make it with `tool "
            "create_studio`.");
  EXPECT_EQ(studios::resolve_studio_session(vault(), "studio", std::nullopt).refusal,
            "A studio session needs `map`: the studio's name (its folder under Notes/quillmere/studios/).");
  EXPECT_EQ(studios::resolve_studio_session(vault(), "workstream", std::nullopt).refusal,
            "Quillmere does not run workstreams.");
  // An unrecognised kind, here just a capital letter away, is neither resolved nor refused, so the
  // caller has to handle having both empty.
  const auto other = studios::resolve_studio_session(vault(), "Studio", std::nullopt);
  EXPECT_FALSE(other.studio);
  EXPECT_FALSE(other.refusal);
  // This marker folder is what makes the same call answer for Tallyhand.
  fs::create_directories(root() / "books/.tallyhandai");
  EXPECT_EQ(studios::resolve_studio_session(root() / "books", "studio", std::string("x")).refusal,
            "Tallyhand has no studios.");
}

TEST_F(StudiosTest, WorkstreamSummaryAndCards) {
  const fs::path folder = workstreams::edition_notes_path(vault(), product_editions::Edition::Tendwell, "garden");
  write_file((folder / "log.md").lexically_relative(root()), "# Log\n  - 2026-11-02 watered\n- older\n");
  write_file((folder / "queue/2026-11-01-a.md").lexically_relative(root()), "---\nstatus: done\n---\n# A\n");
  write_file((folder / "queue/2026-11-02-b.md").lexically_relative(root()), "# B job\n");
  write_file((folder / "queue/2026-11-03-c.md").lexically_relative(root()), "---\nstatus: Working\n---\nno title\n");
  write_file((folder / "queue/notes.txt").lexically_relative(root()), "x");
  const std::string charter =
      "---\narea: home\nwake: weekly\n---\n# Garden\n\nKeep the garden.\nWater weekly.\n\n## More\n";
  write_file((folder / "CHARTER.md").lexically_relative(root()), charter);
  // The capital in `Working` keeps it from counting as working, so it adds to `open` beside the
  // job without a status, giving 2. The queue leaves out done jobs and puts the latest file name
  // first. A job without a heading shows its file name, and `last` is the log's first dashed line.
  const auto summary = workstreams::summarise(vault(), product_editions::Edition::Tendwell, "garden", charter);
  EXPECT_EQ(codec::to_json(summary),
            R"({"name":"garden","title":"Garden","purpose":"Keep the garden. Water weekly.","area":"home","set":"",)"
            R"("wake":"weekly","folder":"Notes/tendwell/workstreams/garden","open":2,"working":0,"blocked":0,"done":1,)"
            R"("queue":[{"file":"queue/2026-11-03-c.md","title":"2026-11-03-c.md","status":"Working"},)"
            R"({"file":"queue/2026-11-02-b.md","title":"B job","status":"open"}],"last":"2026-11-02 watered"})");
  // A title needs a single `#` followed by a space.
  EXPECT_EQ(workstreams::note_title("## Only\n#NoSpace\n"), std::nullopt);
  EXPECT_EQ(workstreams::read_edition_setup(vault(), product_editions::Edition::Tendwell).size(), 1u);

  // The first card names no area or books, so both come from the workstream it belongs to.
  auto with_set = summary;
  with_set.set = "household";
  const auto cards = workstreams::workstream_cards(
      {{"c1", "---\nquestion: Water?\nkind: \"consent\"\nworkstream: garden\nsuggested_actions: Yes | | Not now\n---\n"},
       {"c2", "---\nkind: consent-later\nbooks:\n---\n"}},
      {with_set});
  ASSERT_EQ(cards.size(), 2u);
  // The kind must be exactly `consent`, with or without quotes; `consent-later` does not make a
  // card tap-only.
  EXPECT_TRUE(cards[0].tap_only);
  EXPECT_EQ(cards[0].area, "home");
  EXPECT_EQ(cards[0].books, "household");
  EXPECT_EQ(cards[0].suggested_actions, (std::vector<std::string>{"Yes", "Not now"}));
  EXPECT_FALSE(cards[1].tap_only);
  EXPECT_EQ(cards[1].question, "");
  // An empty `books:` key counts as absent, not as an empty name.
  EXPECT_FALSE(cards[1].books);
}

}  // namespace
}  // namespace qm
