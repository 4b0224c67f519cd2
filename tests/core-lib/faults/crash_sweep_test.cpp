// kill -9 at every step of a write: a child process runs one of the
// daemon's write paths and dies just before its Nth change to a file, for
// a sweep of N across the path. After each crash every note is whole (the
// text it had or the one it was getting, its front matter closed, valid
// UTF-8), no note that was there is lost, the index opens as start-up opens
// it and passes its checks, the next start-up pass leaves what a rebuild of
// the vault gives, and the path runs through once more.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>

#include "base/unicode.hpp"
#include "core-lib/faults/fault_vault.hpp"
#include "core-lib/faults/index_snapshot.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace qm {
namespace {
namespace fs = std::filesystem;

/// At most this many crash points per path, spread evenly over its changes.
constexpr int kMaxPoints = 12;

struct Child {
  int status = 0;
  std::string out;
  bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
  bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

Child run_child(const std::string& path, const fs::path& vault, const fs::path& db, int kill_at,
                const fs::path& out_file) {
  std::vector<std::string> args{QM_CRASH_CHILD, path, vault.string(), db.string(),
                                std::to_string(kill_at)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Child child;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return child;
  while (::waitpid(pid, &child.status, 0) < 0 && errno == EINTR) {
  }
  child.out = test::read_file(out_file);
  return child;
}

// The text of every file below the vault, by path relative to it.
std::map<std::string, std::string> files_of(const fs::path& vault) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(vault))
    if (e.is_regular_file()) out[fs::relative(e.path(), vault).string()] = test::read_file(e.path());
  return out;
}

// A note is whole: valid UTF-8, and front matter that opens is closed.
std::string torn(const std::string& text) {
  if (!unicode::is_valid_utf8(text)) return "not valid UTF-8";
  if (text.starts_with("---\n") && text.find("\n---", 3) == std::string::npos)
    return "front matter not closed";
  return {};
}

class CrashSweepTest : public test::TempEnvTest {};

TEST_F(CrashSweepTest, AKillAtAnyChangeLosesNothingAndTheNextPassMends) {
  const auto made = test::make_fault_vault(root());
  ASSERT_FALSE(HasFailure());
  const fs::path pristine = root() / "pristine";
  test::copy_tree(made.vault, pristine);
  const fs::path db = root() / "cache" / "registry_index.sqlite";
  const fs::path expected_db = root() / "expected" / "registry_index.sqlite";
  fs::create_directories(db.parent_path());
  fs::create_directories(expected_db.parent_path());
  auto reset = [&] {
    test::copy_tree(pristine, made.vault);
    test::remove_index_file(db);
    fs::copy_file(made.before_index, db);
  };
  const auto before = files_of(made.vault);

  int swept = 0;
  for (const char* path : {"rebuild", "update", "media-batch", "note-edits", "entity-writes"}) {
    const auto started = std::chrono::steady_clock::now();
    reset();
    auto counted = run_child(path, made.vault, db, 0, root() / "child.out");
    ASSERT_TRUE(counted.ok()) << path << ": " << counted.out;
    const int changes = std::atoi(counted.out.c_str() + counted.out.find(' ') + 1);
    ASSERT_GT(changes, 0) << path;
    const auto after = files_of(made.vault);
    const int points = std::min(changes, kMaxPoints);
    int killed = 0;
    for (int p = 0; p < points; ++p) {
      const int kill_at = 1 + static_cast<int>(static_cast<long>(p) * (changes - 1) / std::max(points - 1, 1));
      SCOPED_TRACE(fmt::format("{} killed before change {} of {}", path, kill_at, changes));
      reset();
      auto child = run_child(path, made.vault, db, kill_at, root() / "child.out");
      ASSERT_TRUE(child.killed() || child.ok()) << child.status << " " << child.out;
      killed += child.killed();
      ++swept;
      // Notes: whole, and each the text it had or the one it was getting.
      const auto now = files_of(made.vault);
      for (const auto& [rel, text] : before)
        EXPECT_TRUE(now.contains(rel)) << rel << " was lost";
      for (const auto& [rel, text] : now) {
        if (!rel.ends_with(".md")) continue;
        EXPECT_EQ(torn(text), "") << rel;
        const bool known = (before.contains(rel) && before.at(rel) == text) ||
                           (after.contains(rel) && after.at(rel) == text);
        EXPECT_TRUE(known) << rel << " holds neither its old text nor its new one:\n" << text;
      }
      // The index: opens, is sound, and the next start-up pass mends it.
      {
        auto index = registry::open(made.registry_dir, db);
        ASSERT_TRUE(index) << index.error().display();
        EXPECT_EQ(test::index_integrity(db), "ok");
        auto mended = test::startup_pass(*index);
        ASSERT_TRUE(mended) << mended.error().display();
      }
      test::remove_index_file(expected_db);
      {
        auto fresh = registry::open(made.registry_dir, expected_db);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(test::startup_pass(*fresh));
      }
      EXPECT_EQ(test::index_snapshot(db), test::index_snapshot(expected_db));
      // Nothing left behind blocks the path: it runs through again.
      auto again = run_child(path, made.vault, db, 0, root() / "child.out");
      EXPECT_TRUE(again.ok()) << again.out;
      if (HasFailure()) return;
    }
    const auto secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("crash sweep, %s: %d of %d changes swept, %d killed, %.1f s\n", path, points,
                changes, killed, secs);
  }
  std::printf("crash sweep: %d crashes\n", swept);
}

}  // namespace
}  // namespace qm
