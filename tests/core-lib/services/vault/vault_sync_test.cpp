// The vault-sync worker and its steps on real repositories, with short
// ticks; the git command runner's environment and limits; the unreadable
// file run as an unprivileged user.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/utc_time.hpp"
#include "core-lib/services/git_world.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "services/vault/git_runner.hpp"
#include "services/vault/vault_sync.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace git_world;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

vault_sync::Timings quick() {
  vault_sync::Timings t;
  t.fast_tick = 100ms;
  t.slow_tick = 3600s;
  t.quiet = 400ms;
  t.index_pause = 1ms;
  return t;
}

class RunningWorker {
 public:
  RunningWorker(vault_sync::WorkerInputs inputs) {
    thread_ = std::jthread([inputs = std::move(inputs), this](std::stop_token stop) mutable {
      result_ = vault_sync::run(std::move(inputs), stop);
    });
  }
  ~RunningWorker() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  Status result_;
  std::jthread thread_;
};

TEST(VaultSyncSteps, CommitMessage) {
  EXPECT_EQ(vault_sync::commit_message({"Registry/me/a.md", "Notes/x.md", "Notes/y.md", "root.md"}),
            "vault-sync: 4 file(s) — 1 in Registry, 2 in Notes, 1 elsewhere");
  EXPECT_EQ(vault_sync::commit_message({"Notes/x.md", "Notes/y.md"}),
            "vault-sync: 2 file(s) — 2 in Notes");
  EXPECT_EQ(vault_sync::commit_message({"registry/x.md"}), "vault-sync: 1 file(s) — 1 elsewhere");
  EXPECT_EQ(vault_sync::commit_message({}), "vault-sync: no files");
}

TEST(VaultSyncSteps, TimesAreUtcWholeSecondsWhateverTheZone) {
  test::ScopedTimeZone zone("America/New_York");
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string now = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_TRUE(now == utc_time::rfc3339(before, utc_time::Suffix::Z) ||
              now == utc_time::rfc3339(after, utc_time::Suffix::Z))
      << now;
}

TEST(VaultSyncSteps, TheDefaultIgnoreListsEachRuleOnce) {
  std::set<std::string> seen;
  std::istringstream lines(vault_sync::default_gitignore_text());
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with('#')) {
      EXPECT_TRUE(seen.insert(line).second) << line;
    }
}

TEST(VaultSyncSteps, EntityNotePaths) {
  EXPECT_TRUE(vault_sync::is_entity_note_path("/v/Registry/me/people/ann.md"));
  EXPECT_TRUE(vault_sync::is_entity_note_path("/v/Registry/x/Registry/me/sources/s.md"));
  EXPECT_FALSE(vault_sync::is_entity_note_path("/v/Registry/me/people/sub/ann.md"));
  EXPECT_FALSE(vault_sync::is_entity_note_path("/v/Registry/me/media/x.md"));
  EXPECT_FALSE(vault_sync::is_entity_note_path("/v/Notes/x.md"));
}

TEST(VaultSyncSteps, SyncNowOutcomes) {
  VaultSyncSnapshot s;
  EXPECT_EQ(vault_sync::sync_now_outcome(false, s),
            std::string(vault_sync_records::kPushOffOutcome));
  EXPECT_EQ(
      vault_sync::sync_now_outcome(true, s),
      "Synced: this vault and the remote are at the same commit; 0 file(s) left uncommitted.");
  s.repo.ahead = 2;
  EXPECT_EQ(vault_sync::sync_now_outcome(true, s),
            "Partly synced: 2 commit(s) not pushed, 0 not pulled.");
  s.last_error = "push: refused twice — remote still ahead";
  EXPECT_EQ(vault_sync::sync_now_outcome(true, s),
            "Not synced: push: refused twice — remote still ahead");
  s.conflict_copies = {{"Notes/a.md", "Sync conflicts/Notes/a.md", "2025-01-01T00:00:00Z"},
                       {"Notes/b.md", "Sync conflicts/Notes/b.md", "2025-01-01T00:00:00Z"}};
  EXPECT_EQ(
      vault_sync::sync_now_outcome(true, s),
      "Not synced: push: refused twice — remote still ahead Conflict copies saved, to compare with their notes: Sync conflicts/Notes/a.md (of Notes/a.md), Sync conflicts/Notes/b.md (of Notes/b.md).");
}

TEST(VaultSyncSteps, SyncNowWithoutAWorker) {
  auto answer = vault_sync::sync_now(1s);
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body.outcome, "vault sync is not running in this daemon");
  EXPECT_FALSE(vault_sync::status_snapshot());
}

class VaultSyncWorkerTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    remote = make_remote(root(), {{"Notes/a.md", "a\n"}});
    vault = clone(remote, root() / "vault");
    events = std::make_shared<test::EventRecorder>();
  }
  void set_switches(bool commit, bool push) {
    auto config = app_config::default_app_config();
    config.vault_sync_commit = commit;
    config.vault_sync_push = push;
    ASSERT_TRUE(config_service::save_config(config));
  }
  vault_sync::WorkerInputs inputs() {
    vault_sync::WorkerInputs in;
    in.vault_root = vault;
    in.events = events;
    in.timings = quick();
    return in;
  }
  std::string head() { return git(vault, {"rev-parse", "HEAD"}); }
  fs::path remote, vault;
  std::shared_ptr<test::EventRecorder> events;
};

TEST_F(VaultSyncWorkerTest, CommitsAfterTheQuietPeriodAndPushes) {
  set_switches(true, true);
  const std::string cloned = head();
  RunningWorker worker(inputs());
  ASSERT_TRUE(eventually([] { return vault_sync::status_snapshot().has_value(); }));
  EXPECT_EQ(read(vault / ".gitignore"), vault_sync::default_gitignore_text());
  // The start-up pull commits the new .gitignore first (a commit before
  // pulling, which is not announced); the note written after it is taken by
  // the quiet-period commit.
  ASSERT_TRUE(eventually([&] { return head() != cloned; }));
  write(vault / "Notes/new.md", "new\n");
  // Only read-only git commands here: a "git status" takes the index lock.
  ASSERT_TRUE(eventually([&] {
    return git(vault, {"log", "-1", "--format=%s"}).find("in Notes") != std::string::npos &&
           git(remote, {"rev-parse", "main"}) == head();
  }));
  // The events go out after the push has reached the remote, so they may
  // trail what the remote shows by a moment.
  auto announced = [&](std::string_view name) {
    auto names = events->names();
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_TRUE(eventually([&] { return announced("vault-sync-committed"); }));
  EXPECT_TRUE(eventually([&] { return announced("vault-sync-pushed"); }));
  auto snapshot = vault_sync::status_snapshot();
  ASSERT_TRUE(eventually([&] {
    snapshot = vault_sync::status_snapshot();
    return snapshot && snapshot->last_push_at;
  }));
  EXPECT_TRUE(snapshot->push_enabled);
  EXPECT_TRUE(fs::exists(vault / ".git/hooks/pre-rebase"));
}

// While the vault is quiet the worker reads the repository's status no more;
// what changes afterwards (in a folder watched from the start, in one made
// while it runs, in the repository through a git command of the person's
// own) is still seen.
TEST_F(VaultSyncWorkerTest, ChangesAfterAnIdleSpellAreCommitted) {
  set_switches(true, false);
  write(vault / "Archive/old.md", "old\n");
  git(vault, {"add", "-A"});
  git(vault, {"commit", "-qm", "archive"});
  RunningWorker worker(inputs());
  // The worker's own files (ignore and attribute blocks) go in first.
  ASSERT_TRUE(eventually([] {
    auto s = vault_sync::status_snapshot();
    return s && s->last_commit_at && s->repo.dirty == 0;
  }));
  for (const char* path : {"Notes/late.md", "Archive/old.md", "Journal/2024/entry.md",
                           "Journal/2024/second.md", "Registry/me/people/ann.md"}) {
    SCOPED_TRACE(path);
    std::this_thread::sleep_for(1500ms);  // idle: many ticks and status refreshes
    const std::string before = head();
    write(vault / path, std::string("written after a quiet spell: ") + path + "\n");
    ASSERT_TRUE(eventually([&] { return head() != before; }, 30s));
    EXPECT_EQ(git(vault, {"diff", "--name-only", before.substr(0, 40), "HEAD"}),
              std::string(path) + "\n");
  }
}

TEST_F(VaultSyncWorkerTest, AGitCommitOfThePersonsOwnIsNoticedWhileIdle) {
  set_switches(false, false);
  RunningWorker worker(inputs());
  write(vault / "Notes/mine.md", "mine\n");
  // Committing is off: the ignore and attribute blocks wait with the note.
  ASSERT_TRUE(eventually([] {
    auto s = vault_sync::status_snapshot();
    return s && s->repo.dirty == 3;
  }));
  std::this_thread::sleep_for(1500ms);
  // Only the repository's own files change: the working tree stays as it is.
  git(vault, {"add", "-A"});
  git(vault, {"commit", "-qm", "by hand"});
  const std::string committed = head();
  EXPECT_TRUE(eventually(
      [&] {
        auto s = vault_sync::status_snapshot();
        return s && s->repo.dirty == 0 && s->repo.head && *s->repo.head + "\n" == committed;
      },
      30s));
}

TEST_F(VaultSyncWorkerTest, PausedMidMergeCommitsNothing) {
  set_switches(true, false);
  const fs::path other = clone(remote, root() / "other");
  write(other / "Notes/a.md", "other\n");
  commit_and_push(other, "other");
  write(vault / "Notes/a.md", "mine\n");
  git(vault, {"commit", "-qam", "mine"});
  git(vault, {"pull", "-q", "--no-rebase", "origin", "main"}, /*may_fail=*/true);
  ASSERT_TRUE(fs::exists(vault / ".git/MERGE_HEAD"));
  const std::string before = head();
  test::LogCapture log("vault_sync");
  RunningWorker worker(inputs());
  write(vault / "Notes/b.md", "b\n");
  ASSERT_TRUE(eventually([] {
    auto s = vault_sync::status_snapshot();
    return s && s->last_error &&
           s->last_error->starts_with("paused: a merge in progress in the vault for 0 min");
  }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(head(), before);
  auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("vault-sync: paused — a merge is in progress in") != std::string::npos;
  }));
  // A sync-now request reports the pause too.
  auto answer = vault_sync::sync_now(60s);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.outcome, std::string(vault_sync_records::kPushOffOutcome));
}

TEST_F(VaultSyncWorkerTest, AHeldIndexLockWarnsOnceAndBacksOff) {
  set_switches(true, false);
  test::LogCapture log("vault_sync");
  write(vault / ".git/index.lock", "");
  write(vault / "Notes/new.md", "new\n");
  RunningWorker worker(inputs());
  ASSERT_TRUE(eventually([] {
    auto s = vault_sync::status_snapshot();
    return s && s->last_error && s->last_error->starts_with("commit: ");
  }));
  std::this_thread::sleep_for(1500ms);  // many quiet periods and ticks
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("vault-sync: cannot commit — ") != std::string::npos;
                          }),
            1);
  const std::string before = head();
  fs::remove(vault / ".git/index.lock");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(head(), before);  // still backing off
}

TEST_F(VaultSyncWorkerTest, SyncNowPullsPushesAndReportsAPushRefusedTwice) {
  set_switches(false, true);
  RunningWorker worker(inputs());
  const fs::path other = clone(remote, root() / "other");
  write(other / "Notes/a.md", "other\n");
  commit_and_push(other, "other");
  auto answer = vault_sync::sync_now(120s);
  ASSERT_EQ(answer.status, 200);
  // Committing is off: the default .gitignore and the attributes block wait.
  EXPECT_EQ(
      answer.body.outcome,
      "Synced: this vault and the remote are at the same commit; 2 file(s) left uncommitted.");
  EXPECT_EQ(read(vault / "Notes/a.md"), "other\n");
  // A remote that refuses every push: a hook rejects it.
  write(remote / "hooks/pre-receive", "#!/bin/sh\necho 'non-fast-forward' >&2\nexit 1\n");
  fs::permissions(remote / "hooks/pre-receive", fs::perms::owner_all);
  write(vault / "Notes/c.md", "c\n");
  git(vault, {"add", "-A"});
  git(vault, {"commit", "-qm", "c"});
  answer = vault_sync::sync_now(120s);
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body.outcome.starts_with("Not synced: push: ")) << answer.body.outcome;
}

// Both machines rewrote the same note beyond what a rule settles: the answer
// and the published state name the copy saved in "Sync conflicts/", which
// stays out of the index.
TEST_F(VaultSyncWorkerTest, ASavedConflictCopyIsReportedAndNotIndexed) {
  set_switches(true, true);
  const fs::path registry = vault / "Registry";
  fs::create_directories(registry);
  auto index = registry::open(registry, root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  auto in = inputs();
  in.with_index = [&](const std::function<void(const RegistryIndex*)>& use) { use(&*index); };
  const fs::path other = clone(remote, root() / "other");
  const std::string photo = "Registry/me/media/2024/05/01/photo.md";
  // No rule settles a key of the person's own that both changed.
  auto note = [](std::string_view caption, std::string_view mood) {
    return "---\nstatus: done\nmedia_type: photo\ncaption: " + std::string(caption) +
           "\nmood: " + std::string(mood) + "\n---\n";
  };
  write(other / photo, note("a kite seen from there", "calm"));
  commit_and_push(other, "other");
  write(vault / photo, note("a kite seen from here", "busy"));
  git(vault, {"add", "-A"});
  git(vault, {"commit", "-qm", "here"});
  RunningWorker worker(std::move(in));
  ASSERT_TRUE(eventually([] { return vault_sync::status_snapshot().has_value(); }));
  auto answer = vault_sync::sync_now(120s);
  ASSERT_EQ(answer.status, 200);
  const std::string copy = "Sync conflicts/" + photo;
  EXPECT_EQ(read(vault / copy), note("a kite seen from there", "calm"));
  EXPECT_NE(answer.body.outcome.find(
                "Conflict copies saved, to compare with their notes: " + copy + " (of " + photo + ")."),
            std::string::npos)
      << answer.body.outcome;
  ASSERT_TRUE(answer.body.vault_sync);
  ASSERT_EQ(answer.body.vault_sync->conflict_copies.size(), 1u);
  EXPECT_EQ(answer.body.vault_sync->conflict_copies[0].note, photo);
  EXPECT_EQ(answer.body.vault_sync->conflict_copies[0].copy, copy);
  // The pulled paths are indexed on a task of their own: the copy never is.
  ASSERT_TRUE(eventually([&] {
    auto names = events->names();
    return std::find(names.begin(), names.end(), "vault-sync-pulled") != names.end();
  }));
  EXPECT_TRUE(registry::search_text(*index, "there")->empty());
  // Removed by the person: no longer reported.
  fs::remove_all(vault / "Sync conflicts");
  write(vault / "Notes/after.md", "after\n");
  ASSERT_TRUE(eventually([] {
    auto s = vault_sync::status_snapshot();
    return s && s->conflict_copies.empty();
  }));
}

TEST_F(VaultSyncWorkerTest, PulledNotesAreIndexedAndDeletedOnesLeaveTheIndex) {
  const fs::path registry = vault / "Registry";
  fs::create_directories(registry);
  auto index = registry::open(registry, root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  const fs::path note = vault / "Registry/me/media/2024/05/01/photo.md";
  write(
      note,
      "---\nstatus: done\nmedia_type: photo\ncaptured_at: 2024-05-01T10:00:00Z\ncaption: a red kite\n---\n");
  ASSERT_TRUE(registry::upsert_item(*index, note));
  auto count = [&] { return registry::count_items(*index).value_or(99); };
  ASSERT_EQ(count(), 1u);
  fs::remove(note);
  vault_sync::WithIndex with_index = [&](const std::function<void(const RegistryIndex*)>& use) {
    use(&*index);
  };
  auto job = vault_sync::spawn_index_pulled(
      {"Registry/me/media/2024/05/01/photo.md", "Media/x.jpg"}, vault, with_index, events, 1ms);
  auto done = job.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->changed, 2u);
  EXPECT_EQ(done->removed, 1u);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(events->events().back().first, "vault-sync-pulled");
  EXPECT_EQ(events->events().back().second, (nlohmann::json{{"changed", 2}, {"indexed", 0}}));
}

// ---- the git command runner ----------------------------------------------------------

class GitRunnerTest : public test::TempEnvTest {
 protected:
  fs::path script(const std::string& body) {
    const fs::path file = root() / "fake-git";
    write(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
};

TEST_F(GitRunnerTest, NoPromptNoTerminalEnglishMessages) {
  auto fake = script(
      "echo \"LC_ALL=$LC_ALL PROMPT=$GIT_TERMINAL_PROMPT SSH=$GIT_SSH_COMMAND\"\n"
      "if read line; then echo stdin-had-data; fi\n"
      "if (exec 3</dev/tty) 2>/dev/null; then echo has-tty; else echo no-tty; fi\n");
  auto out = git_runner::run(fake, root(), {"x"});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "LC_ALL=C PROMPT=0 SSH=ssh -o BatchMode=yes\nno-tty\n");
}

TEST_F(GitRunnerTest, FailuresAndLimits) {
  EXPECT_EQ(git_runner::run(std::nullopt, root(), {"status"}).error().display(),
            "no git command on this Mac");
  auto loud = script("head -c 200000 /dev/zero | tr '\\0' x >&2\nexit 0\n");
  EXPECT_TRUE(git_runner::run(loud, root(), {"x"}));
  auto quiet_failure = script("exit 3\n");
  EXPECT_EQ(git_runner::run(quiet_failure, root(), {"push", "origin"}).error().display(),
            "git push origin: ");
  auto slow = script("sleep 30\n");
  auto stopped = git_runner::run(slow, root(), {"fetch"}, 300ms);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "git fetch took longer than 0s and was stopped");
}

TEST_F(GitRunnerTest, CredentialsComeFromGitsHelpers) {
  const fs::path dir = root() / "repo";
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  git(dir, {"config", "credential.helper", "!f() { echo username=ann; echo password=secret; }; f"});
  auto filled = git_runner::credential_fill(git_runner::installed_git(), dir,
                                            "https://example.invalid/v.git", std::nullopt);
  ASSERT_TRUE(filled) << filled.error().display();
  EXPECT_EQ(filled->username, "ann");
  EXPECT_EQ(filled->password, "secret");
  git(dir, {"config", "--unset", "credential.helper"});
  EXPECT_FALSE(git_runner::credential_fill(git_runner::installed_git(), dir,
                                           "https://example.invalid/v.git", std::nullopt));
}

// ---- a file the daemon's user cannot read ------------------------------------------------

constexpr const char* kChildVault = "QM_TEST_UNREADABLE_VAULT";

TEST(VaultRepoUnreadable, CommitLeavesItOutAndWarnsOnce) {
  if (const char* dir = std::getenv(kChildVault)) {
    // The unprivileged side.
    test::LogCapture log("vault_repo");
    auto repo = vault_repo::open(dir, GitProgram::Never);
    ASSERT_TRUE(repo) << repo.error().display();
    auto first = vault_repo::commit_all(*repo, "first");
    ASSERT_TRUE(first && *first) << (first ? "nothing" : first.error().display());
    std::ofstream(fs::path(dir) / "more.md") << "more\n";
    auto second = vault_repo::commit_all(*repo, "second");
    ASSERT_TRUE(second && *second);
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("cannot read") != std::string::npos; }),
              1);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  auto setpriv = process::find_in_path("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv is not installed";
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "vault";
  fs::create_directories(dir);
  write(dir / "ok.md", "ok\n");
  write(dir / "secret.md", "secret\n");
  ::chmod((dir / "secret.md").c_str(), 0);
  ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
  for (auto& entry : fs::recursive_directory_iterator(tmp.path()))
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  ::chmod(tmp.path().c_str(), 0755);
  fs::permissions(fs::temp_directory_path(), fs::perms::others_exec, fs::perm_options::add);
  char self[4096];
  auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  process::RunOptions options;
  options.env.set = {{kChildVault, dir.string()},
                     {"HOME", tmp.path().string()},
                     {"QM_CONFIG_DIR", tmp.path().string()}};
  auto ran = process::run(setpriv->string(),
                          {"--reuid=65534", "--regid=65534", "--clear-groups", self,
                           "--gtest_filter=VaultRepoUnreadable.CommitLeavesItOutAndWarnsOnce"},
                          options);
  ASSERT_TRUE(ran);
  if (ran->stderr_text.find("Permission denied") != std::string::npos && !ran->status.success() &&
      ran->stdout_text.find("[ RUN") == std::string::npos)
    GTEST_SKIP() << "the test program cannot run as another user here: " << ran->stderr_text;
  EXPECT_TRUE(ran->status.success()) << ran->stdout_text << ran->stderr_text;
  EXPECT_EQ(git(dir, {"-c", "safe.directory=*", "ls-files"}, true), "more.md\nok.md\n");
}

}  // namespace
}  // namespace qm
