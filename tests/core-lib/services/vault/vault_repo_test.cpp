// The vault repository on real repositories: a bare remote in a temporary
// folder and clones standing for two computers, each scenario with the git
// program and with libgit2 alone.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "core-lib/services/git_world.hpp"
#include "services/vault/vault_repo.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace git_world;
using vault_repo::PlanAction;
using vault_sync_records::SyncPlanKind;

// The walk note that both clones start from. Its front matter has keys that rules can merge, and
// its body is the part for which a conflict copy may be needed.
const std::string kNote =
    "---\nstatus: pending\ncaption: \"\"\ncaptured_at: 2024-05-01T10:00:00Z\n---\n# Walk\n\nbody line\n";

// Differs from kNote in the status alone, and "pending" would give kNote itself. Two sides written
// with this function therefore disagree on exactly one key.
std::string with_status(std::string_view status) {
  return "---\nstatus: " + std::string(status) +
         "\ncaption: \"\"\ncaptured_at: 2024-05-01T10:00:00Z\n---\n# Walk\n\nbody line\n";
}

// Each scenario runs once per backend, and repo() hands the parameter on. The two clones play two
// computers that meet only through the bare remote.
class VaultRepoScenario : public test::TempEnvTest,
                          public ::testing::WithParamInterface<GitProgram> {
 protected:
  // The base class prepares the test first; the remote and both clones are then made below root().
  void SetUp() override {
    TempEnvTest::SetUp();
    // The attributes line marks the sources folder as regenerated. The test of a regenerated file
    // relies on it, so the pattern and the path of the source note must keep matching.
    remote =
        make_remote(root(), {{"Notes/a.md", "a\n"},
                             {"Notes/b.md", "b\n"},
                             {"Notes/walk.md", kNote},
                             {".gitattributes", "Registry/*/sources/*.md merge=app-regenerated\n"},
                             {"Registry/me/sources/s.md", "source v1\n"}});
    // Both clones are taken before any test writes, so they share one commit, and that is the base
    // of the merges that follow.
    here = clone(remote, root() / "here");
    there = clone(remote, root() / "there");
  }
  // Each call opens the repository again, so a test that calls it repeatedly also shows that state
  // is found on disk and not only in an earlier handle.
  VaultRepo repo(const fs::path& dir) { return open_repo(dir, GetParam()); }

  // Commits everything on one machine through the repository handle and pushes.
  void commit_push(const fs::path& dir) {
    auto r = repo(dir);
    ASSERT_TRUE(vault_repo::commit_all(r, "change"));
    // The result can be an error or hold false, so both are checked. The error is read only when
    // there is one.
    auto pushed = vault_repo::push(r);
    ASSERT_TRUE(pushed && *pushed) << (pushed ? "" : pushed.error().display());
  }

  // Commits, fetches and pulls on one machine; the pull's outcome.
  vault_repo::PullOutcome sync(const fs::path& dir) {
    // Local work is committed before the fetch and the pull, so files edited by a test meet the
    // remote as a commit and do not stand in the way of the checkout.
    auto r = repo(dir);
    // ASSERT macros return without a value and cannot be used in a function that gives one back.
    // Failures are recorded with EXPECT instead, and an empty outcome is returned at the end.
    EXPECT_TRUE(vault_repo::commit_all(r, "local"));
    auto fetched = vault_repo::fetch(r);
    EXPECT_TRUE(fetched && *fetched) << (fetched ? "" : fetched.error().display());
    auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
    EXPECT_TRUE(pulled) << (pulled ? "" : pulled.error().display());
    return pulled ? *pulled : vault_repo::PullOutcome{};
  }

  fs::path remote, here, there;
};

TEST_P(VaultRepoScenario, DifferentNotesOnBothMachinesConverge) {
  write(there / "Notes/a.md", "a from there\n");
  commit_push(there);
  write(here / "Notes/b.md", "b from here\n");
  // Each side now has a commit the other lacks, so this pull has to merge. Only after the push
  // below can the other clone simply move forward.
  auto outcome = sync(here);
  ASSERT_TRUE(std::holds_alternative<vault_repo::PullMerged>(outcome));
  auto r = repo(here);
  auto pushed = vault_repo::push(r);
  ASSERT_TRUE(pushed && *pushed);
  // Nothing was edited on this side since its push, so the commit step inside sync() finds no
  // work, and the pull is an update and not a second merge.
  EXPECT_TRUE(std::holds_alternative<vault_repo::PullUpdated>(sync(there)));
  for (const auto& dir : {here, there}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(read(dir / "Notes/a.md"), "a from there\n");
    EXPECT_EQ(read(dir / "Notes/b.md"), "b from here\n");
  }
  // Equal files could still come from two different merges. The same head commit shows that both
  // machines share one history, which is why neither is ahead or behind.
  EXPECT_EQ(vault_repo::head_commit(repo(here)), vault_repo::head_commit(repo(there)));
  auto status = vault_repo::status(repo(there));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ahead, 0u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_EQ(status->dirty, 0u);
}

TEST_P(VaultRepoScenario, FrontMatterBothChangedMergesByRule) {
  write(there / "Notes/walk.md", with_status("failed"));
  commit_push(there);
  write(here / "Notes/walk.md", with_status("done"));
  auto r = repo(here);
  ASSERT_TRUE(vault_repo::commit_all(r, "here"));
  ASSERT_TRUE(vault_repo::fetch(r));
  // The plan is read before anything is merged; the sync further down must then do what it
  // announced.
  auto plan = vault_repo::plan_sync(r);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->kind, SyncPlanKind::Merge);
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_EQ(plan->files[0].path, "Notes/walk.md");
  EXPECT_EQ(plan->files[0].action, PlanAction::ResolvedByRule);
  EXPECT_EQ(plan->files[0].detail, "status: status rank: ours");
  EXPECT_TRUE(plan->would_write);
  // The edit is already committed, so the commit step in sync() adds nothing and the merge is the
  // one that was planned.
  auto outcome = sync(here);
  ASSERT_TRUE(std::holds_alternative<vault_repo::PullMerged>(outcome));
  EXPECT_EQ(std::get<vault_repo::PullMerged>(outcome).rewritten,
            std::vector<std::string>{"Notes/walk.md"});
  EXPECT_NE(read(here / "Notes/walk.md").find("status: done"), std::string::npos);
  // The format prints the parent hashes with a space between them, so a space shows that a merge
  // commit was recorded and not an ordinary one.
  EXPECT_EQ(git(here, {"log", "-1", "--format=%P"}).find(' ') != std::string::npos,
            true);  // two parents
  EXPECT_EQ(git(here, {"log", "-1", "--format=%s"}),
            "vault-sync: merge — 1 file(s) resolved by rule\n");
}

// The front matter is the same on both sides and no rule settles the bodies. The local text stays
// in place, and the other one is stored under "Sync conflicts/" with the same relative path, so
// neither is lost.
TEST_P(VaultRepoScenario, BodiesBothChangedKeepBothCopies) {
  write(there / "Notes/walk.md", kNote + "there\n");
  commit_push(there);
  write(here / "Notes/walk.md", kNote + "here\n");
  auto outcome = sync(here);
  ASSERT_TRUE(std::holds_alternative<vault_repo::PullMerged>(outcome));
  EXPECT_EQ(read(here / "Notes/walk.md"), kNote + "here\n");
  EXPECT_EQ(read(here / "Sync conflicts/Notes/walk.md"), kNote + "there\n");
  EXPECT_EQ(std::get<vault_repo::PullMerged>(outcome).conflict_copies,
            std::vector<std::string>{"Sync conflicts/Notes/walk.md"});
}

TEST_P(VaultRepoScenario, EditAgainstDeleteKeepsTheEdit) {
  fs::remove(there / "Notes/a.md");
  commit_push(there);
  write(here / "Notes/a.md", "a edited here\n");
  auto r = repo(here);
  ASSERT_TRUE(vault_repo::commit_all(r, "edit"));
  ASSERT_TRUE(vault_repo::fetch(r));
  auto plan = vault_repo::plan_sync(r);
  ASSERT_TRUE(plan);
  // The first element is read next, so an empty plan has to end the test here.
  ASSERT_FALSE(plan->files.empty());
  EXPECT_EQ(plan->files[0].action, PlanAction::KeptChange);
  EXPECT_EQ(plan->files[0].detail, "deleted on the other Mac, changed here — kept");
  // The deletion from the other side must not win when the merge is carried out, as the plan said.
  ASSERT_TRUE(std::holds_alternative<vault_repo::PullMerged>(sync(here)));
  EXPECT_EQ(read(here / "Notes/a.md"), "a edited here\n");
}

TEST_P(VaultRepoScenario, PushRefusedWhenTheRemoteMovedThenSucceedsAfterAPull) {
  write(there / "Notes/a.md", "there\n");
  commit_push(there);
  write(here / "Notes/b.md", "here\n");
  auto r = repo(here);
  ASSERT_TRUE(vault_repo::commit_all(r, "here"));
  // No fetch has happened since the other machine pushed, so this clone does not have the remote's
  // newest commit and its push would not be a fast-forward.
  auto refused = vault_repo::push(r);
  ASSERT_FALSE(refused);
  // The refusal can be told from other errors, so a caller can answer it with the fetch, pull and
  // push that follow here.
  EXPECT_TRUE(vault_repo::is_push_refused(refused.error())) << refused.error().display();
  ASSERT_TRUE(vault_repo::fetch(r));
  ASSERT_TRUE(vault_repo::pull(r, vault_repo::CommitBlocking::Allowed));
  auto pushed = vault_repo::push(r);
  EXPECT_TRUE(pushed && *pushed);
  // The bare remote's branch must be at the very commit this clone has, so the merge itself
  // arrived there.
  EXPECT_EQ(git(remote, {"rev-parse", "main"}), git(here, {"rev-parse", "HEAD"}));
}

TEST_P(VaultRepoScenario, NoUpstreamWithoutAnOrigin) {
  // Removing the remote with git also drops the branch's upstream setting, which leaves a purely
  // local repository.
  git(here, {"remote", "remove", "origin"});
  auto r = repo(here);
  auto fetched = vault_repo::fetch(r);
  ASSERT_TRUE(fetched);
  // With no remote to ask, the fetch succeeds and answers false; a vault that is kept on one
  // computer must not report errors on each round.
  EXPECT_FALSE(*fetched);
  auto plan = vault_repo::plan_sync(r);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, SyncPlanKind::NoUpstream);
  auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
  ASSERT_TRUE(pulled);
  EXPECT_TRUE(std::holds_alternative<vault_repo::PullNoUpstream>(*pulled));
  auto status = vault_repo::status(r);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->remote_url);
}

TEST_P(VaultRepoScenario, AFreshVaultAdoptsTheRemoteBranch) {
  const fs::path fresh = root() / "fresh";
  fs::create_directories(fresh);
  write(fresh / "Notes/a.md", "local a\n");
  auto r = repo(fresh);  // creates the repository
  // The branch has no commit yet. Pointing HEAD at main makes its name match the remote's,
  // whatever default branch git is set to on this machine.
  git(fresh, {"symbolic-ref", "HEAD", "refs/heads/main"});
  git(fresh, {"remote", "add", "origin", remote.string()});
  ASSERT_TRUE(vault_repo::fetch(r));
  auto plan = vault_repo::plan_sync(r);
  ASSERT_TRUE(plan);
  // There is no local commit to merge with or move forward from, so the plan has a kind of its
  // own. It lists the branch as its single line and not the files.
  EXPECT_EQ(plan->kind, SyncPlanKind::Adopt);
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_EQ(plan->files[0].path, "(branch main)");
  auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
  ASSERT_TRUE(pulled) << pulled.error().display();
  ASSERT_TRUE(std::holds_alternative<vault_repo::PullUpdated>(*pulled));
  EXPECT_EQ(read(fresh / "Notes/b.md"), "b\n");
  // The local file the remote's copy replaced is kept.
  EXPECT_EQ(read(fresh / "Notes/a.md"), "a\n");
  EXPECT_EQ(read(fresh / "Sync conflicts/Notes/a.md"), "local a\n");
  EXPECT_EQ(std::get<vault_repo::PullUpdated>(*pulled).conflict_copies,
            std::vector<std::string>{"Sync conflicts/Notes/a.md"});
}

TEST_P(VaultRepoScenario, TheFirstSyncToAnEmptyRemotePushesAndSetsTheUpstream) {
  const fs::path empty = root() / "empty.git";
  git(root(), {"init", "-q", "--bare", empty.string()});
  git(here, {"remote", "set-url", "origin", empty.string()});
  // The clone still remembers the old remote. Upstream and tracking branch are both removed, so
  // nothing local suggests that the new remote has a branch.
  git(here, {"branch", "--unset-upstream"});
  git(here, {"update-ref", "-d", "refs/remotes/origin/main"});
  auto r = repo(here);
  // Nothing to fetch and nothing to pull is no failure.
  auto fetched = vault_repo::fetch(r);
  ASSERT_TRUE(fetched) << fetched.error().display();
  // Both answers are allowed for a remote with no branches. Only when the fetch answers true is a
  // pull tried, and it must then find no upstream.
  if (*fetched) {
    auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
    ASSERT_TRUE(pulled) << pulled.error().display();
    EXPECT_TRUE(std::holds_alternative<vault_repo::PullNoUpstream>(*pulled));
  }
  auto pushed = vault_repo::push(r);
  ASSERT_TRUE(pushed && *pushed) << (pushed ? "" : pushed.error().display());
  // HEAD of the empty remote resolves only if it names the branch that was pushed, so this also
  // needs the two branch names to agree.
  EXPECT_EQ(git(empty, {"rev-parse", "HEAD"}), git(here, {"rev-parse", "HEAD"}));
  // The push has to record the upstream, because it was unset above; without it this command would
  // fail.
  EXPECT_NE(git(here, {"rev-parse", "--abbrev-ref", "@{upstream}"}).find("origin/"),
            std::string::npos);
  // From then on the remote has the branch and a fetch finds it.
  fetched = vault_repo::fetch(r);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_TRUE(*fetched);
}

TEST_P(VaultRepoScenario, PlanKinds) {
  auto r = repo(here);
  auto plan = vault_repo::plan_sync(r);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, SyncPlanKind::UpToDate);
  EXPECT_FALSE(plan->would_write);
  write(there / "Notes/a.md", "there\n");
  commit_push(there);
  // The test calls no fetch on this clone, so plan_sync itself must learn of the other machine's
  // commit.
  plan = vault_repo::plan_sync(r);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, SyncPlanKind::FastForward);
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_EQ(plan->files[0].detail, "fast-forward");
  // The plan writes nothing.
  EXPECT_EQ(read(here / "Notes/a.md"), "a\n");
}

TEST_P(VaultRepoScenario, AnUnreachableRemoteFailsWithoutWaiting) {
  // Port 1 on the local machine normally has no listener, so the connection is refused at once and
  // nothing depends on a network.
  git(here, {"remote", "set-url", "origin", "ssh://git@127.0.0.1:1/vault.git"});
  auto r = repo(here);
  const auto start = std::chrono::steady_clock::now();
  auto fetched = vault_repo::fetch(r);
  ASSERT_FALSE(fetched);
  EXPECT_NE(fetched.error().display().find("fetch main from origin"), std::string::npos);
  // The bound is loose on purpose. It is there to catch a fetch that waits for a password or for a
  // long timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_P(VaultRepoScenario, FilesInTheWayAreCommittedOnlyWhenCommittingIsOn) {
  write(there / "Notes/a.md", "there\n");
  commit_push(there);
  // The edit is left uncommitted on a file that the incoming commit changes too, as if it had been
  // written while the pull ran.
  write(here / "Notes/a.md", "written during the pull\n");
  auto r = repo(here);
  ASSERT_TRUE(vault_repo::fetch(r));
  // With committing turned off the pull cannot go on without losing the edit. It fails with the
  // name of the setting and leaves the file as it was.
  auto refused = vault_repo::pull(r, vault_repo::CommitBlocking::Refused);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("vault_sync_commit"), std::string::npos)
      << refused.error().display();
  EXPECT_EQ(read(here / "Notes/a.md"), "written during the pull\n");
  auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
  ASSERT_TRUE(pulled) << pulled.error().display();
  // Committing the edit gives both sides a commit of their own, so the outcome is a merge, whereas
  // without that commit the branch could have moved forward.
  EXPECT_TRUE(std::holds_alternative<vault_repo::PullMerged>(*pulled));
  // The whole log is searched, because the merge commit lies on top of the one that saved the
  // file.
  EXPECT_NE(git(here, {"log", "--format=%s"}).find("vault-sync: 1 file(s) written during a pull"),
            std::string::npos);
}

TEST_P(VaultRepoScenario, ARegeneratedFilePutBackKeepsTheLocalCopy) {
  write(there / "Registry/me/sources/s.md", "source v2\n");
  commit_push(there);
  write(here / "Registry/me/sources/s.md", "local edit\n");
  auto r = repo(here);
  ASSERT_TRUE(vault_repo::fetch(r));
  // The pull succeeds although committing is refused, unlike for an ordinary note. The path is
  // marked as regenerated, so the local copy is moved aside and no commit is needed.
  auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Refused);
  ASSERT_TRUE(pulled) << pulled.error().display();
  // No local commit was made, so the branch just moves forward to the remote's.
  EXPECT_TRUE(std::holds_alternative<vault_repo::PullUpdated>(*pulled));
  EXPECT_EQ(read(here / "Registry/me/sources/s.md"), "source v2\n");
  EXPECT_EQ(read(here / "Sync conflicts/Registry/me/sources/s.md"), "local edit\n");
}

TEST_P(VaultRepoScenario, LinksThatLeaveTheVaultAreNeverCheckedOut) {
  // The folder lies beside the clones. From Notes in a clone, "../../outside" climbs to the vault,
  // then to the folder above it, and ends here.
  const fs::path outside = root() / "outside";
  write(outside / "private.jpg", "not the vault's\n");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // path -> target
    // Whether the pull has to fail. Otherwise each link of the case must exist afterwards as a
    // link.
    bool refused;
  };
  // In the third case "root/.." read as plain text stays in Notes. But Notes/root points to the
  // vault itself, so following it and then going up one level leaves the vault. Links have to be
  // followed step by step to see this. The last case stays inside, also with "../Registry", which
  // climbs only as far as the vault.
  const std::vector<Case> cases = {
      {"absolute", {{"Media", outside.string()}}, true},
      {"up and out", {{"Notes/up", "../../outside"}}, true},
      {"out through another link", {{"Notes/root", ".."}, {"Notes/far", "root/.."}}, true},
      {"inside", {{"Notes/alias.md", "a.md"}, {"Notes/top", "../Registry"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, target] : c.links) {
      fs::create_directories((there / path).parent_path());
      fs::create_symlink(target, there / path);
    }
    // The links are committed with the git program, so they reach the remote whatever the
    // repository code would say to them.
    git(there, {"add", "-A"});
    git(there, {"commit", "-q", "-m", c.name});
    git(there, {"push", "-q", "origin", "HEAD"});
    auto r = repo(here);
    ASSERT_TRUE(vault_repo::fetch(r));
    auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
    // This branch skips the clean-up at the end of the loop, so accepted links stay on the remote
    // for a case placed after it.
    if (!c.refused) {
      ASSERT_TRUE(pulled) << pulled.error().display();
      for (const auto& [path, target] : c.links)
        EXPECT_TRUE(fs::is_symlink(here / path)) << path;
      continue;
    }
    ASSERT_FALSE(pulled);
    EXPECT_NE(pulled.error().display().find("symbolic link that leads out of the vault"),
              std::string::npos)
        << pulled.error().display();
    for (const auto& [path, target] : c.links) {
      std::error_code ec;
      // The overload with an error code gives false when the path cannot be read and does not
      // throw.
      EXPECT_FALSE(fs::is_symlink(here / path, ec)) << path;
    }
    // The remote is put back, so the next case starts from a clean history.
    for (const auto& [path, target] : c.links) fs::remove(there / path);
    // The undo is a new commit, so the refused links stay in the history. The accepted case later
    // pulls across those commits, which shows that the tree to be checked out counts and not each
    // step on the way.
    git(there, {"add", "-A"});
    git(there, {"commit", "-q", "-m", "undo " + c.name});
    git(there, {"push", "-q", "origin", "HEAD"});
  }
}

// Every TEST_P above runs with both values. The names are given here because GoogleTest allows
// only letters, digits and underscores in them, and they show in a failure which backend was in
// use.
INSTANTIATE_TEST_SUITE_P(Backends, VaultRepoScenario,
                         ::testing::Values(GitProgram::WhenInstalled, GitProgram::Never),
                         [](const auto& info) {
                           return info.param == GitProgram::Never ? std::string("Libgit2")
                                                                  : std::string("GitProgram");
                         });

// These tests build their own repositories and name the backend in each call, so they need neither
// the parameter nor the clones.
class VaultRepoTest : public test::TempEnvTest {};

TEST_F(VaultRepoTest, ANewRepositoryCommitsWithoutParentsThenNothing) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  write(dir / "Notes/x.md", "x\n");
  // Opening a plain folder creates the repository in it; nothing has run git init here.
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  EXPECT_TRUE(fs::exists(dir / ".git"));
  auto status = vault_repo::status(r);
  ASSERT_TRUE(status);
  // A repository without commits has no head, and that is a valid status and not an error.
  EXPECT_FALSE(status->head);
  EXPECT_EQ(status->dirty, 1u);
  // Output of git ends with a newline, which the substring cuts off. The branch has a name even
  // before its first commit, and it depends on git's settings, so it is asked for and not written
  // out.
  EXPECT_EQ(vault_repo::current_branch(r),
            git(dir, {"symbolic-ref", "--short", "HEAD"})
                .substr(0, git(dir, {"symbolic-ref", "--short", "HEAD"}).size() - 1));
  auto first = vault_repo::commit_all(r, "first");
  // The result wraps an optional commit, so two questions are asked: did it work, and was there
  // anything to commit.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(git(dir, {"rev-list", "--count", "HEAD"}), "1\n");
  auto second = vault_repo::commit_all(r, "again");
  ASSERT_TRUE(second);
  // An unchanged tree gives success with no commit, and so no empty commits pile up in the
  // history.
  EXPECT_FALSE(*second);
  fs::remove(dir / "Notes/x.md");
  auto deletion = vault_repo::commit_all(r, "deleted");
  ASSERT_TRUE(deletion && *deletion);
  // The double dereference takes the commit ids out of result and optional. A path that exists in
  // only one of the two commits must still be listed.
  auto between = vault_repo::changed_between(r, **first, **deletion);
  ASSERT_TRUE(between);
  EXPECT_EQ(*between, std::vector<std::string>{"Notes/x.md"});
}

TEST_F(VaultRepoTest, LfsFilesAreNeverStagedOrCounted) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  // The second filter name only begins like the first. The value has to match as a whole, so a.big
  // is an ordinary file while a.bin is left alone.
  write(dir / ".gitattributes", "*.bin filter=lfs\n*.big filter=lfsx\n");
  write(dir / "a.bin", "x");
  write(dir / "a.big", "y");
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  auto paths = vault_repo::changed_paths(r);
  ASSERT_TRUE(paths);
  // Since a.bin is not reported as a change, it cannot keep the vault looking dirty for ever.
  EXPECT_EQ(*paths, (std::vector<std::string>{".gitattributes", "a.big"}));
  ASSERT_TRUE(vault_repo::commit_all(r, "c"));
  EXPECT_EQ(git(dir, {"ls-files"}), ".gitattributes\na.big\n");
}

// A vault of many files of every kind git stages differently, written the
// same way into two folders: one committed by the daemon, one by git.
void write_many(const fs::path& dir, std::size_t notes, std::string_view round) {
  // Notes are spread over folders 0 to 6 by i % 7, so n8.md lies in Notes/1. Paths written out in
  // other tests rely on this rule.
  for (std::size_t i = 0; i < notes; ++i)
    write(dir / "Notes" / std::to_string(i % 7) / ("n" + std::to_string(i) + ".md"),
          "note " + std::to_string(i) + " " + std::string(round) + "\n");
  write(dir / ".gitignore", "Media/\n*.tmp\n");
  write(dir / ".gitattributes", "*.txt text eol=lf\n");
  write(dir / "Media/photo.jpg", "jpeg");
  write(dir / "Notes/skip.tmp", "tmp");
  // The attributes above ask for line feeds, so the recorded blob must hold them although the file
  // on disk has carriage returns.
  write(dir / "Notes/crlf.txt", "one\r\ntwo\r\n" + std::string(round));
  write(dir / "tools/run.sh", "#!/bin/sh\n" + std::string(round));
  fs::permissions(dir / "tools/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  // A link cannot be created over an existing one, so a second round has to remove it first. In
  // the first round there is none, and the error code keeps that from mattering.
  std::error_code ec;
  fs::remove(dir / "Notes/link.md", ec);
  fs::create_symlink("0/n0.md", dir / "Notes/link.md");
}

std::string head_tree(const fs::path& dir) {
  // The tree id and not the commit id, which also depends on time, author and message. Equal tree
  // ids mean the same paths, modes and contents, so one comparison covers the whole vault.
  return git(dir, {"rev-parse", "HEAD^{tree}"});
}

// Many changes are hashed on several threads: the trees are still exactly
// git's, for new, changed and deleted files, ignored ones, text conversion,
// the executable bit and links.
TEST_F(VaultRepoTest, LargeCommitsRecordGitsOwnTrees) {
  const fs::path ours = root() / "ours", theirs = root() / "theirs";
  for (const auto& dir : {ours, theirs}) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    // Automatic packing is turned off in both folders, so that this test is about the recorded
    // trees alone.
    git(dir, {"config", "gc.auto", "0"});
    write_many(dir, 1200, "first");
  }
  // The git program is excluded here; otherwise git's trees could be compared with git's own.
  auto r = open_repo(ours, GitProgram::Never);
  auto reading = vault_repo::read_changes(r);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->status.dirty, reading->paths.size());
  // The 1200 notes alone are above this number. A smaller reading would mean that files were
  // missed, or that the test no longer covers a large commit.
  ASSERT_GT(reading->staging.size(), 1000u);
  // The commit works from the reading made above, whereas the second round uses commit_all, so
  // both ways of committing are compared with git.
  auto first = vault_repo::commit_changes(r, *reading, "first");
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().display());
  git(theirs, {"add", "-A"});
  git(theirs, {"commit", "-qm", "first"});
  EXPECT_EQ(head_tree(ours), head_tree(theirs));
  // The index is checked as well as the tree: git must see no difference between index, head and
  // files after the commit.
  EXPECT_EQ(git(ours, {"status", "--porcelain"}), "");

  for (const auto& dir : {ours, theirs}) {
    // Every third of the 1200 notes is removed, but write_many then writes the first 700 again. So
    // notes below 700 end up changed, those from 702 on in steps of 3 stay deleted (166 of them),
    // and the rest are untouched.
    for (std::size_t i = 0; i < 1200; i += 3)
      fs::remove(dir / "Notes" / std::to_string(i % 7) / ("n" + std::to_string(i) + ".md"));
    write_many(dir, 700, "second");
    // This has to follow write_many, which sets the bit again. The script then changes in mode and
    // in content at once.
    fs::permissions(dir / "tools/run.sh", fs::perms::owner_exec, fs::perm_options::remove);
  }
  auto second = vault_repo::commit_all(r, "second");
  ASSERT_TRUE(second && *second) << (second ? "" : second.error().display());
  git(theirs, {"add", "-A"});
  git(theirs, {"commit", "-qm", "second"});
  EXPECT_EQ(head_tree(ours), head_tree(theirs));
  EXPECT_EQ(git(ours, {"status", "--porcelain"}), "");
}

// Once loose objects pass "gc.auto" they go into one pack, checked by git,
// and none stays loose; "gc.auto" 0 leaves them loose.
TEST_F(VaultRepoTest, ManyLooseObjectsArePackedAsGitWould) {
  // The same commit is made twice: a limit of 1 is passed at once by 3000 notes, while 0 turns
  // packing off.
  for (const std::string limit : {"1", "0"}) {
    const fs::path dir = root() / ("vault-" + limit);
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"config", "gc.auto", limit});
    write_many(dir, 3000, "first");
    auto r = open_repo(dir, GitProgram::Never);
    auto committed = vault_repo::commit_all(r, "first");
    ASSERT_TRUE(committed && *committed);
    const std::string counts = git(dir, {"count-objects", "-v"});
    if (limit == "1") {
      // The first line of the answer counts loose objects, so zero means that those put into the
      // pack were also removed from their folders.
      EXPECT_TRUE(counts.starts_with("count: 0\n")) << counts;
      // The newlines around the text tie it to its own line, as other lines of this output also
      // speak of packs.
      EXPECT_NE(counts.find("\npacks: 1\n"), std::string::npos) << counts;
      // With these options git prints nothing when each object can be read and matches its id, so
      // any output is a failure.
      EXPECT_EQ(git(dir, {"fsck", "--full", "--no-dangling"}), "");
      // Later commits and reads find everything in the pack.
      write(dir / "Notes/0/n0.md", "changed\n");
      ASSERT_TRUE(vault_repo::commit_all(r, "second"));
      EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");
      // The older version is no longer on disk and was last seen loose before packing, so git has
      // to take it from the pack.
      EXPECT_EQ(git(dir, {"show", "HEAD~1:Notes/1/n1.md"}), "note 1 first\n");
    } else {
      // The loose objects are left in place and no pack may appear.
      EXPECT_NE(counts.find("\npacks: 0\n"), std::string::npos) << counts;
    }
  }
}

// git's own answer: the changed paths of `git status`, untracked files listed
// one by one.
std::vector<std::string> git_changed(const fs::path& dir) {
  std::vector<std::string> paths;
  // Without renames each line names one path; a rename would put two on a line. Names that git
  // puts in quotes are not decoded, so the cases below use plain ones.
  const std::string text = git(dir, {"status", "--porcelain", "-uall", "--no-renames"});
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    // A line has two status letters and a space before the path. For " M a.md" the newline is at
    // 7, so 7 - 0 - 3 = 4 characters are taken from position 3, which gives "a.md".
    paths.push_back(text.substr(at + 3, end - at - 3));
    at = end + 1;
  }
  // A path both staged as deleted and present untracked shows twice.
  std::sort(paths.begin(), paths.end());
  // Only neighbouring duplicates are removed, so this needs the sort before it.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// A status compares only what a quick look at the working tree finds may
// have changed; every kind of change still shows, as git shows it.
TEST_F(VaultRepoTest, StatusFindsEveryKindOfChangeAsGitDoes) {
  struct Case {
    std::string name;
    // Runs on a vault that has been committed and read once, so the only differences found
    // afterwards are the ones it makes.
    std::function<void(const fs::path&)> change;
  };
  // Two hours is far beyond the resolution of file times, so the files are clearly older than the
  // index written after them.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // "NOTE 1 first" has as many bytes as "note 1 first", so size alone cannot reveal that change.
  // "Staged only" drops n7.md from the index but leaves the file, which git lists once as deleted
  // and once as untracked.
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}},
      {"same size, new time", [](const fs::path& d) { write(d / "Notes/1/n1.md", "NOTE 1 first\n"); }},
      {"deleted", [](const fs::path& d) { fs::remove(d / "Notes/2/n2.md"); }},
      {"new beside tracked", [](const fs::path& d) { write(d / "Notes/3/new.md", "n\n"); }},
      {"new folder", [](const fs::path& d) { write(d / "Fresh/deep/new.md", "n\n"); }},
      {"ignored", [](const fs::path& d) {
         // Both files match rules that write_many put into .gitignore, one by folder and one by
         // ending, so neither may be reported.
         write(d / "Media/more/p.jpg", "j");
         write(d / "Notes/4/x.tmp", "t");
       }},
      {"executable bit", [](const fs::path& d) {
         // The content stays the same and only the mode changes, so comparing contents would miss
         // it.
         fs::permissions(d / "Notes/5/n5.md", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"file to link", [](const fs::path& d) {
         fs::remove(d / "Notes/6/n6.md");
         fs::create_symlink("../0/n0.md", d / "Notes/6/n6.md");
       }},
      {"staged only", [](const fs::path& d) { git(d, {"rm", "-q", "--cached", "Notes/0/n7.md"}); }},
      {"file to folder", [](const fs::path& d) {
         // The file must go first, since a folder takes over its name. The old path is then
         // deleted, and a new one appears below it.
         fs::remove(d / "Notes/1/n8.md");
         write(d / "Notes/1/n8.md/inside.md", "i\n");
       }},
      {"conflicted", [](const fs::path& d) {
         // Both branches change the same line of the same note, so the merge stops with a conflict
         // in the index. That makes git exit with an error, which is why the last call is allowed
         // to fail.
         git(d, {"checkout", "-q", "-b", "other"});
         write(d / "Notes/2/n9.md", "theirs\n");
         git(d, {"commit", "-qam", "theirs"});
         git(d, {"checkout", "-q", "main"});
         write(d / "Notes/2/n9.md", "ours\n");
         git(d, {"commit", "-qam", "ours"});
         git(d, {"merge", "-q", "other"}, /*may_fail=*/true);
       }},
      {"repository inside", [](const fs::path& d) {
         // A repository of its own inside the vault. The expected answer is whatever git reports
         // for it, so none is written out here.
         fs::create_directories(d / "Other");
         git(d / "Other", {"init", "-q"});
         write(d / "Other/inside.md", "i\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position of the case in the vector names its folder. This works because the loop
    // variable is a reference to the element and not a copy.
    const fs::path dir = root() / "vault" / std::to_string(&c - cases.data());
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    write_many(dir, 60, "first");
    // Files older than the index, so that their recorded details are trusted.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "Notes"))
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), old_time);
    // The git program is excluded, so the status is compared with git's and is not git's own.
    auto r = open_repo(dir, GitProgram::Never);
    ASSERT_TRUE(vault_repo::commit_all(r, "first"));
    ASSERT_TRUE(vault_repo::status(r));  // what the next status may keep
    c.change(dir);
    auto reading = vault_repo::read_changes(r);
    ASSERT_TRUE(reading);
    std::vector<std::string> ours = reading->paths;
    // The reading promises no order here, so both lists are sorted before they are compared.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, git_changed(dir));
    EXPECT_EQ(reading->status.dirty, ours.size());
    // Only one case leaves a conflict, and it must be counted as one path.
    EXPECT_EQ(reading->status.conflicts, c.name == "conflicted" ? 1u : 0u);
  }
}

TEST_F(VaultRepoTest, AHeldIndexLockIsToldByItsCode) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  write(dir / "a.md", "a\n");
  // git creates this file while it writes the index, so its presence means that another process is
  // busy. It is added after opening, so that it is the commit that meets it.
  write(dir / ".git/index.lock", "");
  auto committed = vault_repo::commit_all(r, "c");
  ASSERT_FALSE(committed);
  EXPECT_TRUE(vault_repo::is_index_locked(committed.error())) << committed.error().display();
  // The two kinds of error must not overlap, since one calls for trying again later and the other
  // for a pull.
  EXPECT_FALSE(vault_repo::is_push_refused(committed.error()));
}

TEST_F(VaultRepoTest, AFailedBranchMovePutsTheFilesBack) {
  const fs::path remote = make_remote(root(), {{"Notes/a.md", "a\n"}});
  const fs::path here = clone(remote, root() / "here");
  const fs::path there = clone(remote, root() / "there");
  write(there / "Notes/a.md", "there\n");
  commit_and_push(there, "there");
  auto r = open_repo(here, GitProgram::WhenInstalled);
  ASSERT_TRUE(vault_repo::fetch(r));
  // A lock beside the branch stops it from being moved, while fetching and writing files still
  // work. The pull therefore gets as far as the checkout and fails at its last step.
  write(here / ".git/refs/heads/main.lock", "");
  auto pulled = vault_repo::pull(r, vault_repo::CommitBlocking::Allowed);
  ASSERT_FALSE(pulled);
  // The lock is taken away again, because the commit below would otherwise fail for the same
  // reason and prove nothing.
  fs::remove(here / ".git/refs/heads/main.lock");
  // Neither the files nor the index hold the remote's tree: a commit now
  // would record nothing.
  EXPECT_EQ(read(here / "Notes/a.md"), "a\n");
  EXPECT_EQ(git(here, {"status", "--porcelain"}), "");
  // If the remote's files had stayed in the index while the branch was still at the old commit,
  // this would record the other machine's change as a local one.
  auto committed = vault_repo::commit_all(r, "after");
  ASSERT_TRUE(committed);
  EXPECT_FALSE(*committed);
}

TEST_F(VaultRepoTest, IgnoreBlockTakesTrackedDocumentsOutOfTheIndex) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  write(dir / ".gitignore", "own-line\n");
  write(dir / "Notes/questions/reviews/r.md", "r\n");
  write(dir / "Notes/status/vault.md", "v\n");
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  // The documents are tracked at first; adding ignore lines alone would not change that, as git
  // goes on following files already in the index.
  ASSERT_TRUE(vault_repo::commit_all(r, "c"));
  const std::vector<std::string> patterns = {"Notes/status/vault.md", "Notes/questions/reviews/",
                                             "own-line"};
  auto removed = vault_repo::ensure_ignore_block(r, patterns);
  ASSERT_TRUE(removed);
  // One file matches each of the first two patterns. The third pattern is already covered by the
  // person's own line, so it does not appear in the block either.
  EXPECT_EQ(*removed, 2u);
  // Files leave the index only; the copy on disk belongs to this computer and stays.
  EXPECT_TRUE(fs::exists(dir / "Notes/status/vault.md"));
  EXPECT_EQ(read(dir / ".gitignore"),
            "own-line\n# >>> managed by the app: documents each app writes for its own phone\n"
            "Notes/status/vault.md\nNotes/questions/reviews/\n# <<< managed by the app\n");
  // A second call with the same patterns has nothing to change and must not rewrite the file,
  // which would look like a new edit each time.
  const auto before = fs::last_write_time(dir / ".gitignore");
  auto again = vault_repo::ensure_ignore_block(r, patterns);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(fs::last_write_time(dir / ".gitignore"), before);
}

TEST_F(VaultRepoTest, IgnoreBlockLeavesOutWhatTheVaultsOwnRulesIgnore) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  const std::vector<std::string> patterns = {".quillmere/round-permissions.json*",
                                             ".quillmere/round-permissions-refused.*"};
  // The default .gitignore ignores the hidden folder (all but its sync zone):
  // nothing to add, the file stays as it is.
  const std::string hidden_ignored = "Media/\n.quillmere/*\n!.quillmere/sync-zone\n";
  write(dir / ".gitignore", hidden_ignored);
  write(dir / ".quillmere/round-permissions.json", "{}\n");
  write(dir / ".quillmere/round-permissions-refused.jsonl", "{}\n");
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  auto untouched = vault_repo::ensure_ignore_block(r, patterns);
  ASSERT_TRUE(untouched) << untouched.error().display();
  EXPECT_EQ(read(dir / ".gitignore"), hidden_ignored);

  // A .gitignore of the person's own that takes the files back, or says
  // nothing of them, gets the block; tracked copies leave the index.
  struct Case {
    std::string own, block;
  };
  // The first file says nothing of the two documents, so both patterns are added. The second
  // ignores the folder but takes one document back, so only that document's pattern is needed.
  const Case cases[] = {
      {"own\n", ".quillmere/round-permissions.json*\n.quillmere/round-permissions-refused.*\n"},
      {".quillmere/*\n!.quillmere/round-permissions.json\n", ".quillmere/round-permissions.json*\n"},
  };
  for (const auto& [own, block] : cases) {
    // The whole file is replaced, so the block from the case before is gone and each case starts
    // from the person's lines alone.
    write(dir / ".gitignore", own);
    // Forcing is needed because the second case's rules ignore one of the files, and git would
    // refuse to add it.
    git(dir, {"add", "-f", ".quillmere/round-permissions.json", ".quillmere/round-permissions-refused.jsonl"});
    auto removed = vault_repo::ensure_ignore_block(r, patterns);
    ASSERT_TRUE(removed) << removed.error().display();
    // Both leave the index in both cases, even the one whose pattern was not added because the
    // person's own rule covers it.
    EXPECT_EQ(*removed, 2u) << own;
    EXPECT_EQ(read(dir / ".gitignore"), own + "# >>> managed by the app: documents each app writes for its own phone\n" +
                                            block + "# <<< managed by the app\n");
    // Neither tracked nor shown as new any more.
    EXPECT_EQ(git(dir, {"ls-files", ".quillmere"}), "") << own;
    EXPECT_EQ(git(dir, {"status", "--porcelain", "--untracked-files=all", ".quillmere"}), "") << own;
  }
}

TEST_F(VaultRepoTest, MergeRuleBlockReplacesAnOldOneAndKeepsTheRest) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  // The old block stands in the middle and its opening line ends in other words, so it has to be
  // found by the fixed part of its markers. The lines around it are kept in order, and the new
  // block goes to the end.
  write(dir / ".gitattributes",
        "mine\n# >>> managed by the app: old words\nold\n# <<< managed by the app\ntail\n");
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  ASSERT_TRUE(vault_repo::ensure_merge_rule(r));
  EXPECT_EQ(
      read(dir / ".gitattributes"),
      "mine\ntail\n# >>> managed by the app: files it regenerates resolve to either side\n"
      "Notes/life/people/INDEX.md merge=app-regenerated\nRegistry/*/cloud/**/*.md merge=app-regenerated\n"
      "Registry/*/devices/**/*.md merge=app-regenerated\nRegistry/*/sources/*.md merge=app-regenerated\n"
      "Notes/questions/reviews/*.md merge=app-regenerated\n# <<< managed by the app\n");
  // git calls the driver to resolve a file, and "true" succeeds without touching it. The local
  // version then stands as the result, and no conflict is raised.
  EXPECT_EQ(git(dir, {"config", "merge.app-regenerated.driver"}), "true\n");
}

TEST_F(VaultRepoTest, TheHookQuotesAnyProgramPath) {
  const fs::path dir = root() / "vault";
  fs::create_directories(dir);
  auto r = open_repo(dir, GitProgram::WhenInstalled);
  const fs::path marker = root() / "ran";
  // The path holds a single quote, both forms of command substitution, a backslash and a double
  // quote. If one of the substitutions were run by the shell, it would create the marker file.
  const std::string program =
      "/opt/it's $(touch " + marker.string() + ") `touch " + marker.string() + "` \\\"q";
  ASSERT_TRUE(vault_repo::ensure_pre_rebase_hook(r, true, program));
  const fs::path hook = dir / ".git/hooks/pre-rebase";
  ASSERT_TRUE(fs::exists(hook));
  process::RunOptions options;
  // The hook is run by the shell directly, without a rebase. Exit code 1 is what makes git stop
  // one.
  auto ran = process::run("/bin/sh", {hook.string()}, options);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status.code, 1);
  // Neither substitution ran, so the path was treated as plain text.
  EXPECT_FALSE(fs::exists(marker));
  // The path is shown in its quoted form, so the printed command can be pasted into a shell as it
  // stands.
  EXPECT_NE(ran->stderr_text.find("Commit your own files, then run: " +
                                  vault_repo::shell_quote(program) + " tool vault_sync"),
            std::string::npos)
      << ran->stderr_text;
  // A hook without the daemon's marker is never touched; turning pushing off
  // removes the daemon's own.
  ASSERT_TRUE(vault_repo::ensure_pre_rebase_hook(r, false, program));
  EXPECT_FALSE(fs::exists(hook));
  write(hook, "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(vault_repo::ensure_pre_rebase_hook(r, true, program));
  EXPECT_EQ(read(hook), "#!/bin/sh\nexit 0\n");
}

}  // namespace
}  // namespace qm
