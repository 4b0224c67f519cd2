// Two machines editing one vault at random: a seeded sequence of creates,
// body and front-matter edits, renames, deletes, attachments and syncs on
// two clones of one bare remote, then both sync until nothing moves. Both
// vaults end identical, every note is whole, and every edit either side
// made is in the result or in a conflict copy a sync named. A failing seed
// prints itself; QM_SYNC_FUZZ_SEEDS sets how many run (CI runs the default).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "base/unicode.hpp"
#include "core-lib/services/git_world.hpp"
#include "services/vault/vault_repo.hpp"
#include "support/test_env.hpp"
#include "utils/vault_walk.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

constexpr int kDefaultSeeds = 3;
constexpr int kStepsPerSeed = 40;
const std::string kConflicts(vault_walk::kSyncConflictsFolder);

// The files of a vault below its root (no .git), by relative path.
std::map<std::string, std::string> tree_of(const fs::path& vault, bool with_conflicts) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(vault); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), vault).generic_string();
    if (it->is_directory() && (rel == ".git" || (!with_conflicts && rel == kConflicts))) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = test::read_file(it->path());
  }
  return out;
}

class Machine {
 public:
  Machine(std::string name, fs::path dir) : name_(std::move(name)), dir_(std::move(dir)) {}
  const std::string& name() const { return name_; }
  const fs::path& dir() const { return dir_; }

  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const auto& [rel, text] : tree_of(dir_, false))
      if (rel.starts_with("Notes/") && rel.ends_with(".md")) out.push_back(rel);
    return out;
  }

  /// Commits, fetches, pulls and pushes, again while the remote moved on
  /// meanwhile. Answers what went wrong, empty when it synced.
  std::string sync(std::set<std::string>& conflict_copies) {
    auto repo = vault_repo::open(dir_, GitProgram::WhenInstalled);
    if (!repo) return repo.error().display();
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (auto c = vault_repo::commit_all(*repo, "local"); !c) return c.error().display();
      if (auto f = vault_repo::fetch(*repo); !f) return f.error().display();
      auto pulled = vault_repo::pull(*repo, vault_repo::CommitBlocking::Allowed);
      if (!pulled) return pulled.error().display();
      if (auto* m = std::get_if<vault_repo::PullMerged>(&*pulled))
        conflict_copies.insert(m->conflict_copies.begin(), m->conflict_copies.end());
      if (auto* u = std::get_if<vault_repo::PullUpdated>(&*pulled))
        conflict_copies.insert(u->conflict_copies.begin(), u->conflict_copies.end());
      if (auto* c = std::get_if<vault_repo::PullConflicts>(&*pulled))
        return "the pull left conflicts: " + c->entries.front().first + " " + c->entries.front().second;
      if (auto c = vault_repo::commit_all(*repo, "after pull"); !c) return c.error().display();
      auto pushed = vault_repo::push(*repo);
      if (pushed) return {};
      if (!vault_repo::is_push_refused(pushed.error())) return pushed.error().display();
    }
    return "the push was refused three times";
  }

  std::optional<std::string> head() const {
    auto repo = vault_repo::open(dir_, GitProgram::WhenInstalled);
    return repo ? vault_repo::head_commit(*repo) : std::nullopt;
  }

 private:
  std::string name_;
  fs::path dir_;
};

struct FuzzRun {
  std::mt19937 random;
  int next = 0;
  // Every text an edit put in: it must survive somewhere.
  std::set<std::string> tokens;

  explicit FuzzRun(unsigned seed) : random(seed) {}
  int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }
  std::string token(const Machine& m) { return "t-" + m.name() + "-" + std::to_string(++next); }
};

std::string add_key(const std::string& text, const std::string& key, const std::string& value) {
  if (!text.starts_with("---\n")) return text;
  const auto close = text.find("\n---", 3);
  return text.substr(0, close + 1) + key + ": " + value + "\n" + text.substr(close + 1);
}

// One random step on one machine; answers a failed sync's error.
std::string step(FuzzRun& run, Machine& m, Machine& other, std::set<std::string>& copies) {
  auto notes = m.notes();
  const int op = run.pick(notes.empty() ? 1 : 9);
  const fs::path dir = m.dir();
  auto file = [&](const std::string& rel) { return dir / rel; };
  const std::string chosen = notes.empty() ? "" : notes[run.pick(static_cast<int>(notes.size()))];
  switch (op) {
    case 0: {  // create
      auto t = run.token(m);
      run.tokens.insert(t);
      git_world::write(file("Notes/" + t + ".md"),
                       "---\nstatus: pending\ncaptured_at: 2024-05-01T10:00:00Z\n---\n# " + t +
                           "\n\n" + t + "\n");
      return {};
    }
    case 1:
    case 2: {  // edit the body
      auto t = run.token(m);
      run.tokens.insert(t);
      git_world::write(file(chosen), test::read_file(file(chosen)) + t + "\n");
      return {};
    }
    case 3: {  // a front-matter key of its own
      auto t = run.token(m);
      run.tokens.insert(t);
      git_world::write(file(chosen), add_key(test::read_file(file(chosen)), "k_" + t.substr(2), t));
      return {};
    }
    case 4: {  // rename
      auto t = run.token(m);
      fs::rename(file(chosen), file("Notes/" + t + ".md"));
      return {};
    }
    case 5: {  // delete: what this machine sees in it may go
      const auto text = test::read_file(file(chosen));
      for (auto it = run.tokens.begin(); it != run.tokens.end();)
        it = text.find(*it + "\n") != std::string::npos ? run.tokens.erase(it) : std::next(it);
      fs::remove(file(chosen));
      return {};
    }
    case 6: {  // an attachment
      auto t = run.token(m);
      run.tokens.insert(t);
      git_world::write(file("Notes/attachments/" + t + ".bin"), t + "\n");
      return {};
    }
    case 7: return m.sync(copies);
    default: {
      if (auto e = m.sync(copies); !e.empty()) return e;
      return other.sync(copies);
    }
  }
}

class SyncFuzzTest : public test::TempEnvTest {};

TEST_F(SyncFuzzTest, TwoMachinesEditingAtRandomLoseNothing) {
  int seeds = kDefaultSeeds;
  if (const char* n = std::getenv("QM_SYNC_FUZZ_SEEDS")) seeds = std::atoi(n);
  unsigned first = 1;
  if (const char* s = std::getenv("QM_SYNC_FUZZ_SEED")) first = static_cast<unsigned>(std::atol(s)), seeds = 1;
  const auto started = std::chrono::steady_clock::now();
  int ran = 0;
  for (unsigned seed = first; seed < first + static_cast<unsigned>(seeds); ++seed) {
    SCOPED_TRACE(fmt::format("sync fuzz seed {} (replay: QM_SYNC_FUZZ_SEED={})", seed, seed));
    const fs::path at = root() / fmt::format("seed-{}", seed);
    fs::create_directories(at);
    auto remote = git_world::make_remote(
        at, {{"Notes/start.md", "---\nstatus: pending\ncaptured_at: 2024-05-01T10:00:00Z\n---\n# Start\n"}});
    Machine a("a", git_world::clone(remote, at / "a")), b("b", git_world::clone(remote, at / "b"));
    FuzzRun run(seed);
    std::set<std::string> copies;
    for (int i = 0; i < kStepsPerSeed; ++i) {
      const bool first_side = run.pick(2) == 0;
      auto error = step(run, first_side ? a : b, first_side ? b : a, copies);
      ASSERT_EQ(error, "") << "step " << i;
    }
    // Both sync until neither moves.
    for (int round = 0; round < 6 && !(a.head() == b.head() && tree_of(a.dir(), false) == tree_of(b.dir(), false)); ++round) {
      ASSERT_EQ(a.sync(copies), "");
      ASSERT_EQ(b.sync(copies), "");
    }
    const auto tree_a = tree_of(a.dir(), false);
    EXPECT_EQ(tree_a, tree_of(b.dir(), false));
    EXPECT_EQ(a.head(), b.head());
    // Every note whole; every edit in the result or a named conflict copy.
    std::string found;
    for (const auto& [rel, text] : tree_a) {
      if (!rel.ends_with(".md")) continue;
      EXPECT_TRUE(unicode::is_valid_utf8(text)) << rel;
      if (text.starts_with("---\n")) {
        EXPECT_NE(text.find("\n---", 3), std::string::npos) << rel;
      }
      found += text;
    }
    for (const auto& [rel, text] : tree_a) found += rel + "\n" + text;
    for (const auto& copy : copies)
      for (const auto* m : {&a, &b}) found += test::read_file(m->dir() / copy);
    for (const auto& t : run.tokens)
      EXPECT_NE(found.find(t + "\n"), std::string::npos) << t << " was lost";
    ++ran;
    if (HasFailure()) break;
    fs::remove_all(at);
  }
  std::printf("sync fuzz: %d seeds of %d steps, %.1f s\n", ran, kStepsPerSeed,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace qm
