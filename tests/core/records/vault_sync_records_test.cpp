// Vault-sync answers: the plan and the snapshot written with sorted keys at
// every level, the plan's counts, and the failure answers.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/vault_sync_records.hpp"

namespace qm::vault_sync_records {
namespace {

using api_records_test::declared;
using api_records_test::sorted;

TEST(VaultSyncRecords, PlanAnswersWithSortedKeys) {
  // A default plan is already a no-upstream plan. Both commit ids are null, and settling its
  // counts leaves zero conflicts and nothing to write.
  SyncPlan no_upstream;
  settle_plan_counts(no_upstream);
  EXPECT_EQ(
      sorted(plan_made(no_upstream)),
      R"j({"ok":true,"plan":{"conflicts":0,"fetched":false,"files":[],"kind":"no-upstream","ours":null,"theirs":null,"would_write":false}})j");

  // Adopting has a commit on their side only, so ours stays null. With no conflict in the list,
  // settling turns would_write to true. The keys of each file entry are sorted as well: action,
  // detail, path.
  SyncPlan adopt;
  adopt.kind = SyncPlanKind::Adopt;
  adopt.fetched = true;
  adopt.theirs = "c1";
  adopt.files = {{"(branch main)", PlanAction::TakenFromTheirs,
                  "this Mac has never committed; it would adopt the remote branch whole"}};
  settle_plan_counts(adopt);
  EXPECT_EQ(
      sorted(adopt),
      R"j({"conflicts":0,"fetched":true,"files":[{"action":"taken-from-theirs","detail":"this Mac has never committed; it would adopt the remote branch whole","path":"(branch main)"}],"kind":"adopt","ours":null,"theirs":"c1","would_write":true})j");

  // A failure answer holds just ok and why, with no plan key at all, so a reader has to look at ok
  // before reaching for the plan.
  EXPECT_EQ(sorted(plan_without_vault()),
            R"j({"ok":false,"why":"no vault configured — nothing to plan for"})j");
  EXPECT_EQ(sorted(plan_task_failed("cancelled")),
            R"j({"ok":false,"why":"plan task failed: cancelled"})j");
}

TEST(VaultSyncRecords, MergeWritesOnlyWithoutConflicts) {
  const PlanEntry merged{"a.md", PlanAction::MergedByLines, "x"};
  const PlanEntry conflict{"b.md", PlanAction::Conflict, "y"};
  // conflicts counts the Conflict entries, and a single one is enough to stop a merge from
  // writing. The kind matters apart from the list: a merge with no files would still write,
  // whereas an up-to-date plan with the same empty list would not.
  struct Case {
    SyncPlanKind kind;
    std::vector<PlanEntry> files;
    std::uint64_t conflicts;
    bool would_write;
  } cases[] = {
      {SyncPlanKind::Merge, {merged, conflict, conflict}, 2, false},
      {SyncPlanKind::Merge, {merged}, 0, true},
      {SyncPlanKind::Merge, {}, 0, true},
      {SyncPlanKind::FastForward, {merged}, 0, true},
      {SyncPlanKind::UpToDate, {}, 0, false},
  };
  for (const auto& c : cases) {
    // Subtracting the array's start from the element's address gives the case number. This works
    // only because c is a reference into the array; a copy would have an unrelated address.
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // The last two values start as 0 and false, so the expected counts can come only from
    // settle_plan_counts.
    SyncPlan plan{c.kind, true, "o", "t", c.files, 0, false};
    settle_plan_counts(plan);
    EXPECT_EQ(plan.conflicts, c.conflicts) << declared(plan);
    EXPECT_EQ(plan.would_write, c.would_write) << declared(plan);
  }
}

TEST(VaultSyncRecords, SnapshotKeyOrderByAnswer) {
  // Sorting reaches the nested repo object too, where ahead and behind come before branch. Compare
  // the last text of this test, in which the same snapshot starts repo with branch.
  VaultSyncSnapshot snap;
  snap.commit_enabled = snap.push_enabled = true;
  snap.repo.branch = "main";
  snap.repo.head = "h";
  EXPECT_EQ(
      sorted(SyncNowReport{"ok", snap}),
      R"j({"outcome":"ok","vault_sync":{"commit_enabled":true,"last_commit_at":null,"last_error":null,"last_pull_at":null,"last_push_at":null,"push_enabled":true,"repo":{"ahead":0,"behind":0,"branch":"main","conflicts":0,"dirty":0,"head":"h","remote_url":null}}})j");
  // The expected text is put together from the constant itself, so a new wording of the outcome
  // needs no change here. A missing snapshot is written as null and its key stays.
  EXPECT_EQ(sorted(SyncNowReport{std::string(kPushOffOutcome), std::nullopt}),
            R"j({"outcome":")j" + std::string(kPushOffOutcome) + R"j(","vault_sync":null})j");
  EXPECT_EQ(
      sorted(SyncPullAnswer{true, "read /status.vault_sync.last_pull_at", std::nullopt}),
      R"j({"accepted":true,"outcome":"read /status.vault_sync.last_pull_at","vault_sync":null})j");
  // Inside GET /status the same snapshot keeps its declared order.
  EXPECT_EQ(
      declared(snap),
      R"j({"commit_enabled":true,"push_enabled":true,"repo":{"branch":"main","remote_url":null,"dirty":0,"ahead":0,"behind":0,"conflicts":0,"head":"h"},"last_commit_at":null,"last_push_at":null,"last_pull_at":null,"last_error":null})j");
}

}  // namespace
}  // namespace qm::vault_sync_records
