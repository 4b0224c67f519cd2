/*
 * Builds and drives real git repositories by running the git program, reporting failures as test
 * expectations. make_remote seeds a bare repository, clone copies it, and commit_and_push sends a
 * clone's changes back to main; all of them go through git(). open_repo instead opens a folder
 * through vault_repo::open.
 */
#include "core-lib/services/git_world.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm::git_world {
namespace fs = std::filesystem;

std::string git(const fs::path& dir, const std::vector<std::string>& args, bool may_fail) {
  std::vector<std::string> full{"-C", dir.string(),
                                "-c", "user.name=Test",
                                "-c", "user.email=t@example.com",
                                "-c", "init.defaultBranch=main",
                                "-c", "commit.gpgsign=false"};
  full.insert(full.end(), args.begin(), args.end());
  process::RunOptions options;
  // With prompts off, git fails instead of waiting for credentials.
  options.env.set = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}};
  auto ran = process::run("git", full, options);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
  if (!ran) return {};
  // may_fail forgives a non-zero exit only; a git that could not be run has already failed the
  // test above.
  if (!may_fail) {
    EXPECT_TRUE(ran->status.success()) << args[0] << ": " << ran->stderr_text;
  }
  return ran->stdout_text;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr) << file;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string read(const fs::path& file) {
  return test::read_file(file);
}

fs::path make_remote(const fs::path& at,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path remote = at / "remote.git";
  const fs::path seed = at / "seed";
  fs::create_directories(remote);
  fs::create_directories(seed);
  git(remote, {"init", "--bare", "-q", "-b", "main"});
  git(seed, {"init", "-q", "-b", "main"});
  for (const auto& [path, text] : files)
    write(seed / path, text);
  git(seed, {"add", "-A"});
  // --allow-empty gives the remote its commit on main even when `files` is empty, so the push has
  // a branch to send.
  git(seed, {"commit", "-q", "-m", "seed", "--allow-empty"});
  git(seed, {"remote", "add", "origin", remote.string()});
  git(seed, {"push", "-q", "origin", "main"});
  fs::remove_all(seed);
  return remote;
}

fs::path clone(const fs::path& remote, const fs::path& at) {
  // git starts in the parent of `at`, so that folder must exist.
  git(at.parent_path(), {"clone", "-q", remote.string(), at.string()});
  return at;
}

void commit_and_push(const fs::path& clone, const std::string& message) {
  git(clone, {"add", "-A"});
  // Without --allow-empty, a clone with nothing changed fails the test here.
  git(clone, {"commit", "-q", "-m", message});
  git(clone, {"push", "-q", "origin", "main"});
}

VaultRepo open_repo(const fs::path& dir, GitProgram program) {
  auto repo = vault_repo::open(dir, program);
  EXPECT_TRUE(repo) << (repo ? "" : repo.error().display());
  return std::move(*repo);
}

}  // namespace qm::git_world
