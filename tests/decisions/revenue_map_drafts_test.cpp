/*
 * Pins how the drafts of a map are checked and sorted into batches. Each test builds an in-memory
 * vault, a map from path to note text, and passes it to check_drafts, which returns the batches,
 * the proposed drafts that no batch holds, and a list of problems. Bad records are reported as
 * problems while the rest of the view is still built. batch_decided then reads a batch from that
 * view, and the last test fixes the JSON form of a view built by hand.
 */
#include "decisions/revenue_map_drafts.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::revenue_map_drafts {
namespace {

// Every path in these tests starts with this folder, and found() cuts its length off each
// problem's file. A problem with a shorter path would make substr throw.
const std::string kFolder = "Notes/leadloom/maps/m/";

// Flattens each problem to "file:line: message", leaving the line out when the problem concerns
// the whole file, so one comparison covers text, place and order.
std::vector<std::string> found(const DraftsView& view) {
  std::vector<std::string> out;
  for (const auto& problem : view.problems)
    out.push_back(problem.file.substr(kFolder.size()) + (problem.line ? ":" + std::to_string(*problem.line) : "") +
                  ": " + problem.message);
  return out;
}

TEST(RevenueMapDrafts, DraftsAndBatches) {
  // The hello draft has an empty party, which counts as not given, so it is a valid draft for an
  // asset. The note in drafts/deep/ draws no problem although its record is wrong, because only
  // files directly in the folder are checked. The week-1 batch mixes good and bad lines on
  // purpose.
  revenue_map::VaultFiles files{
      {kFolder + "map.md", "---\nrecord: map\n---\n"},
      {kFolder + "drafts/2025-03-04-hello.md", "---\nrecord: draft\nparty: \nasset: blog\nstatus: proposed\n---\n"},
      {kFolder + "drafts/intro.md", "---\nrecord: draft\nparty: anna\nstatus: proposed\n---\n"},
      {kFolder + "drafts/later.md", "---\nrecord: draft\nparty: bob\nstatus: sent\n---\n"},
      {kFolder + "drafts/both.md", "---\nrecord: draft\nparty: a\nasset: b\n---\n"},
      {kFolder + "drafts/none.md", "---\nrecord: draft\n---\n"},
      {kFolder + "drafts/deep/x.md", "---\nrecord: note\n---\n"},
      {kFolder + "drafts/other.md", "---\nrecord: note\n---\n"},
      {kFolder + "campaigns/batch.md", "---\nrecord: draft_batch\n---\n"},
      {kFolder + "campaigns/later.md", "---\nrecord: draft\nasset: ads\nchannel: campaign\nstatus: proposed\n---\n"},
      {kFolder + "drafts/week-1.md",
       "---\nrecord: draft_batch\nstatus: open\n---\n## drafts\n1. [[drafts/intro.md|Intro]] \xE2\x80\x94 warm lead\n"
       "2. [[later]] - follow up\n4. [[ghost]] \xE2\x80\x93 why not\n### a sub-heading\n5. intro\n6. [[x\n"
       "7. [[later]]\n## Feedback\n- all: good \xE2\x80\x94 source: transcript: memo-1\n* 7: what? \xE2\x80\x94 source: said: "
       "talk\n- none\n- x: y \xE2\x80\x94 source: said: a\n- 1: no source\n- 2:  \xE2\x80\x94 source: said: a\n"
       "- 1: ok \xE2\x80\x94 source: nothing\n"},
  };
  const auto view = check_drafts(files, "m");
  ASSERT_TRUE(view);
  EXPECT_EQ(found(*view),
            (std::vector<std::string>{
                "campaigns/batch.md: `record: draft_batch` in campaigns/: a draft or a draft_batch",
                "drafts/both.md: a draft names both `party:` and `asset:`; it is for one",
                "drafts/none.md: a draft names no `party:` or `asset:`",
                "drafts/other.md: `record: note` in drafts/: a draft or a draft_batch",
                "campaigns/later.md: two drafts are named `later` (drafts/ and campaigns/); a batch could not tell them "
                "apart",
                "drafts/later.md: two drafts are named `later` (drafts/ and campaigns/); a batch could not tell them apart",
                "drafts/week-1.md:8: item 4 should be 3: the list is numbered in order",
                "drafts/week-1.md:8: `[[ghost]]` names no draft on this map",
                "drafts/week-1.md:9: a `## Drafts` line is `<n>. [[<draft>]] \xE2\x80\x94 why it is here`",
                "drafts/week-1.md:10: item 5 does not link a draft as `[[<draft file name>]]`",
                "drafts/week-1.md:11: item 6: `[[` with no `]]`",
                "drafts/week-1.md:12: item 7 does not say why it is where it is",
                "drafts/week-1.md:15: feedback about 7, which the list does not have",
                "drafts/week-1.md:16: feedback is `- <number or all>: <remark> \xE2\x80\x94 source: \xE2\x80\xA6`",
                "drafts/week-1.md:17: feedback is about `x`: a number in the list, or `all`",
                "drafts/week-1.md:18: feedback cites where the remark came from (`\xE2\x80\x94 source: "
                "transcript:<memo>` for a voice memo)",
                "drafts/week-1.md:19: empty feedback",
                "drafts/week-1.md:20: source `nothing` has no scheme (mail:, url:, \xE2\x80\xA6)",
                "drafts/week-1.md: the batch has feedback, so it is `status: answered`"}));
  ASSERT_EQ(view->batches.size(), 1u);
  const Batch& batch = view->batches[0];
  // Only the lines linked with a reason are kept, three of the six numbered ones. A wrong number
  // or an unknown draft is reported but does not drop the item.
  ASSERT_EQ(batch.items.size(), 3u);
  // The link was written with folder, extension and display text; all three are removed to get the
  // name.
  EXPECT_EQ(batch.items[0].draft, "intro");
  EXPECT_EQ(batch.items[0].why, "warm lead");
  // Both folders have a draft of this name. The link resolves to the one in campaigns/, and the
  // clash is reported separately.
  EXPECT_EQ(batch.items[1].found->file, kFolder + "campaigns/later.md");
  // The item for ghost stays in the list, with no draft attached.
  EXPECT_FALSE(batch.items[2].found);
  ASSERT_EQ(batch.feedback.size(), 2u);
  // Feedback about `all` carries no item number.
  EXPECT_FALSE(batch.feedback[0].item);
  std::vector<std::string> unbatched;
  for (const auto& draft : view->unbatched) unbatched.push_back(draft.slug + (draft.date ? "@" + *draft.date : ""));
  // Only proposed drafts outside a batch are listed. The hello draft qualifies: intro and the
  // campaign draft are batched, the other `later` is already sent, and the two malformed drafts
  // have no status. The date comes from the file name, yet the slug keeps it.
  EXPECT_EQ(unbatched, std::vector<std::string>{"2025-03-04-hello@2025-03-04"});
  EXPECT_EQ(view->unbatched[0].subject_kind, "asset");
  // One of the batch's drafts, intro, is still proposed.
  EXPECT_FALSE(batch_decided(batch));
  // With no files there is no map, so the result is empty rather than a view with nothing in it.
  EXPECT_FALSE(check_drafts({}, "m"));
}

TEST(RevenueMapDrafts, DoneBatchesReleaseTheirDrafts) {
  revenue_map::VaultFiles files{
      {kFolder + "map.md", "x"},
      {kFolder + "drafts/intro.md", "---\nrecord: draft\nparty: anna\nstatus: proposed\n---\n"},
      {kFolder + "drafts/b.md", "---\nrecord: draft_batch\nstatus: done\n---\n## Drafts\n1. [[intro]] \xE2\x80\x94 x\n"},
  };
  // The batch is done but its draft is still proposed, so the draft becomes free for another
  // batch.
  EXPECT_EQ(check_drafts(files, "m")->unbatched.size(), 1u);
  // An answered batch keeps hold of its drafts, and it needs no feedback to be valid.
  files[kFolder + "drafts/b.md"] = "---\nrecord: draft_batch\nstatus: answered\n---\n## Drafts\n1. [[intro]] \xE2\x80\x94 x\n";
  const auto view = check_drafts(files, "m");
  EXPECT_TRUE(view->unbatched.empty());
  EXPECT_TRUE(view->problems.empty());
  // The batch's own status does not decide this: answered is not enough while the draft is
  // proposed. Below, only the draft's status changes to approved, and the result flips.
  EXPECT_FALSE(batch_decided(view->batches[0]));
  files[kFolder + "drafts/intro.md"] = "---\nrecord: draft\nparty: anna\nstatus: approved\n---\n";
  EXPECT_TRUE(batch_decided(check_drafts(files, "m")->batches[0]));
  // One item above the limit of 100, all linking the same draft, under a status that is not
  // allowed.
  std::string many = "---\nrecord: draft_batch\nstatus: fine\n---\n## Drafts\n";
  for (int i = 1; i <= 101; ++i) many += std::to_string(i) + ". [[intro]] \xE2\x80\x94 x\n";
  files[kFolder + "drafts/b.md"] = many;
  const auto big = check_drafts(files, "m");
  // The limit is reported, not enforced by cutting: all 101 items stay in the view.
  EXPECT_EQ(big->batches[0].items.size(), 101u);
  EXPECT_EQ(big->problems.front().message, "batch `status: fine` is open, answered or done");
  EXPECT_EQ(big->problems.back().message, "101 drafts: a batch holds at most 100");
}


// The view as a value: keys sorted, absent values null, but a batch item
// whose draft was not found has no `found` at all.
TEST(RevenueMapDrafts, TheViewAsAJsonValue) {
  DraftsView view;
  Draft draft{"d1", kFolder + "drafts/d1.md", "party", "acme", "mail", std::nullopt, std::nullopt, "2024-03-01"};
  view.unbatched = {draft};
  // The second item has no draft attached, which is the case where the key is left out. The
  // batch's path lies in a folder the other tests never use; writing the value does not check it.
  view.batches = {Batch{"b1", kFolder + "batches/b1.md", "open", {BatchItem{1, "d1", "warm", draft}, {2, "d9", "", {}}},
                        {Feedback{std::nullopt, "shorter", {"mail", "x", std::nullopt}}}}};
  // The same draft appears inside the batch item and in the unbatched list, so its expected text
  // is written once and must match in both places. The comparison is on compact text, so a change
  // in key order or spacing fails it.
  const std::string d1 =
      R"({"channel":"mail","date":"2024-03-01","file":"Notes/leadloom/maps/m/drafts/d1.md","review":null,)"
      R"("slug":"d1","status":null,"subject":"acme","subject_kind":"party"})";
  EXPECT_EQ(codec::write_json_value(codec::to_value(view)),
            R"({"batches":[{"feedback":[{"item":null,"remark":"shorter","source":{"read":null,"reference":"x",)"
            R"("scheme":"mail"}}],"file":"Notes/leadloom/maps/m/batches/b1.md","items":[{"draft":"d1","found":)" +
                d1 + R"(,"number":1,"why":"warm"},{"draft":"d9","number":2,"why":""}],"slug":"b1",)"
                     R"("status":"open"}],"problems":[],"unbatched":[)" + d1 + "]}");
}

}  // namespace
}  // namespace qm::revenue_map_drafts
