// A draft batch whose drafts were all decided: its open review cards are
// closed by the app and the batch is marked done; an undecided batch and a
// map without batches are left alone.

#include "workers/draft_batches.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

class DraftBatchesTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path registry() const { return vault() / "Registry"; }
};

TEST_F(DraftBatchesTest, ASettledBatchClosesItsCardsAndIsDone) {
  const std::string maps = "vault/Notes/leadloom/maps/";
  write_file(maps + "acme/map.md", "---\nrecord: map\nname: \"Acme\"\n---\n");
  write_file(maps + "acme/drafts/intro.md", "---\nrecord: draft\nparty: anna\nstatus: approved\n---\n");
  const auto batch = write_file(maps + "acme/drafts/week-1.md",
                                "---\nrecord: draft_batch\nstatus: open\n---\n## Drafts\n1. [[intro]] \xE2\x80\x94 warm lead\n");
  write_file(maps + "other/map.md", "---\nrecord: map\n---\n");
  write_file(maps + "other/drafts/x.md", "---\nrecord: draft\nparty: bo\nstatus: proposed\n---\n");
  const auto by_absolute = write_file("vault/Registry/me/questions/c1.md",
                                      "---\nslug: c1\nstatus: open\nreview: " + batch.string() + "\n---\nReview these.\n");
  const auto by_relative = write_file(
      "vault/Registry/me/questions/c2.md",
      "---\nslug: c2\nstatus: open\nreview: \" " + (vault() / "Notes/leadloom/maps/acme/drafts/../drafts/week-1.md").string() +
          " \"\n---\n");
  const auto answered = write_file("vault/Registry/me/questions/c3.md",
                                   "---\nslug: c3\nstatus: answered\nreview: " + batch.string() + "\n---\n");

  EXPECT_EQ(draft_batches::settle_draft_batches(vault(), registry()), 2u);
  for (const auto& card : {by_absolute, by_relative}) {
    const auto text = test::read_file(card);
    EXPECT_THAT(text, HasSubstr("\nstatus: dismissed\n"));
    EXPECT_THAT(text, HasSubstr("\ndismissed_by: app\ndismissed_at: \""));
    EXPECT_THAT(text, HasSubstr("\n\n## Closed ("));
    EXPECT_TRUE(text.ends_with(")\n\nEvery draft this batch listed was decided on its own card.\n")) << text;
  }
  EXPECT_THAT(test::read_file(answered), HasSubstr("status: answered"));
  EXPECT_THAT(test::read_file(batch), HasSubstr("\nstatus: done\n"));
  // Done now: nothing more to settle.
  EXPECT_EQ(draft_batches::settle_draft_batches(vault(), registry()), 0u);
  // A vault without maps has nothing to settle.
  EXPECT_EQ(draft_batches::settle_draft_batches(root() / "empty", root() / "empty/Registry"), 0u);
}

}  // namespace
}  // namespace qm
