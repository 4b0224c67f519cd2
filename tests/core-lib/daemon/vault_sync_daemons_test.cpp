// Two daemons on two clones of one bare remote converge on the same notes
// and the same index rows, through POST /vault-sync/now; /status shows the
// worker's snapshot, /vault-sync/pull answers at once and /vault-sync/plan
// previews without writing.

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core-lib/services/git_world.hpp"
#include "codec/codec.hpp"
#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "records/daemon_status.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace git_world;

// Sets up two machines that share one bare repository, lets each change its copy, and syncs them
// in turn over HTTP. Both daemons run on the same host and are kept apart by their configuration
// directories, from which their vaults and index paths follow. The results are read from the
// files, from git and straight from each index database. The note below is the one that the first
// machine adds.
constexpr std::string_view kNewNote =
    "---\nstatus: done\nmedia_type: photo\ncaptured_at: 2024-06-01T09:00:00Z\ncaption: a heron on the river\n---\n";

// One clone with its own configuration, index and daemon. The port stays 0 until start has run.
struct Machine {
  fs::path vault, config, index;
  std::unique_ptr<test::Daemon> daemon;
  std::uint16_t port = 0;
};

class VaultSyncDaemonsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    remote = make_remote(root(), {});
    // A bare remote has no working tree, so the fixture vault is committed through a throwaway
    // clone before the machines clone it.
    const fs::path seed = clone(remote, root() / "seed");
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", seed, fs::copy_options::recursive);
    commit_and_push(seed, "vault");
    for (auto* m : {&a, &b}) {
      const std::string name = m == &a ? "a" : "b";
      m->vault = clone(remote, root() / ("vault-" + name));
      m->config = root() / ("config-" + name);
      fs::create_directories(m->config);
      // Points this process at the machine's configuration for one round of the loop, so the file
      // is written there and the index path is worked out from it.
      test::ScopedEnv env("QM_CONFIG_DIR", m->config.string());
      auto config = app_config::default_app_config();
      config.quillmere_path = m->vault.string();
      config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
      config.active_identity_id = "me";
      config.vault_sync_commit = true;
      config.vault_sync_push = true;
      ASSERT_TRUE(config_service::write_config_file(config));
      // The cache is emptied before the index path is asked for, and again after it, so neither
      // machine is given the other's settings.
      config_service::invalidate_cache();
      m->index = registry::default_index_path();
      config_service::invalidate_cache();
    }
    config_service::invalidate_cache();
  }

  // The configuration directory is set for the child process alone, which lets both daemons run
  // side by side. The assertion leaves just this helper, not the calling test.
  void start(Machine& m) {
    m.daemon = std::make_unique<test::Daemon>(
        std::vector<std::string>{"daemon", "--port", "0"},
        process::Environment{{{"QM_CONFIG_DIR", m.config.string()}}, {}});
    m.port = m.daemon->port();
    ASSERT_NE(m.port, 0) << m.daemon->err();
  }

  test::HttpReply post(const Machine& m, const std::string& path) {
    return test::http_call(m.port, test::HttpCall{"POST", path, {}, {}});
  }

  // The notes the machine's index holds.
  std::set<std::string> indexed(const Machine& m) {
    std::set<std::string> out;
    // The daemon may be writing, so the database is opened read-only with a five-second busy
    // timeout. On an error the names read so far are returned, possibly none, and the caller's
    // polling tries again.
    try {
      SQLite::Database db(m.index.string(), SQLite::OPEN_READONLY, 5000);
      SQLite::Statement q(db, "SELECT file_path FROM registry_items");
      // The file name alone is kept, because the two vaults have different directories and full
      // paths could not be compared.
      while (q.executeStep())
        out.insert(fs::path(q.getColumn(0).getString()).filename().string());
    } catch (const std::exception&) {
    }
    return out;
  }

  fs::path remote;
  Machine a, b;
};

TEST_F(VaultSyncDaemonsTest, TwoDaemonsConvergeOnNotesAndIndexRows) {
  // Each machine changed its copy while no daemon ran (the index build at
  // start sees it).
  write(a.vault / "Registry/me/photos/2024/heron.md", std::string(kNewNote));
  fs::remove(b.vault / "Registry/me/photos/2024/beach.md");
  start(a);
  start(b);

  // Before anything synced, /status carries each worker's snapshot.
  auto status = test::http_get(a.port, "/status");
  auto record = codec::from_json<DaemonStatus>(status.body);
  ASSERT_TRUE(record) << status.body;
  EXPECT_NE(std::find(record->worker_names.begin(), record->worker_names.end(), "vault_sync"),
            record->worker_names.end());

  // The order matters: a publishes the heron, b takes it and publishes the removal of the beach,
  // and a needs its second sync to learn of that removal.
  auto first = post(a, "/vault-sync/now");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(
      first.body.find(R"("outcome":"Synced: this vault and the remote are at the same commit)"),
      std::string::npos)
      << first.body;
  auto second = post(b, "/vault-sync/now");
  ASSERT_EQ(second.status, 200) << second.body;
  auto third = post(a, "/vault-sync/now");
  ASSERT_EQ(third.status, 200) << third.body;

  for (const auto* m : {&a, &b}) {
    EXPECT_TRUE(fs::exists(m->vault / "Registry/me/photos/2024/heron.md"));
    EXPECT_FALSE(fs::exists(m->vault / "Registry/me/photos/2024/beach.md"));
  }
  // Equal commit ids show that the histories match too, not just the two files checked above.
  EXPECT_EQ(git(a.vault, {"rev-parse", "HEAD"}), git(b.vault, {"rev-parse", "HEAD"}));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The index may lag behind the files, hence the wait. Equality alone would not do, as two
  // unreadable indexes both give an empty set; the heron must be present as well.
  while (std::chrono::steady_clock::now() < deadline &&
         (indexed(a) != indexed(b) || !indexed(a).contains("heron.md") ||
          indexed(a).contains("beach.md")))
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(indexed(a), indexed(b));
  EXPECT_TRUE(indexed(b).contains("heron.md"));
  EXPECT_FALSE(indexed(a).contains("beach.md"));

  auto pull = post(b, "/vault-sync/pull");
  EXPECT_EQ(pull.status, 200);
  // The reply confirms acceptance and names the status field where the result can be read later.
  EXPECT_TRUE(pull.body.starts_with(
      R"({"accepted":true,"outcome":"read /status.vault_sync.last_pull_at","vault_sync":{"commit_enabled":true,)"))
      << pull.body;
  auto plan = post(b, "/vault-sync/plan");
  EXPECT_EQ(plan.status, 200);
  // Both vaults are already at the same commit, so the preview has nothing to propose.
  EXPECT_NE(plan.body.find(R"("kind":"up-to-date")"), std::string::npos) << plan.body;
}

}  // namespace
}  // namespace qm
