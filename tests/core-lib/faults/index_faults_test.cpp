// The index on a failing disk: the Nth read, write, sync or lock under
// SQLite fails (an I/O error, a full disk, a short read) during a full
// rebuild, an update pass and a batch of media notes, for N spread from the
// pass's first call to its last. Each time the pass says what went wrong or
// did all its work; the file opens again as start-up opens it (a broken one
// set aside), passes its integrity checks, and the next start-up pass
// leaves exactly what a rebuild of the vault gives.

#include <gtest/gtest.h>

#include <chrono>

#include "core-lib/faults/fault_vault.hpp"
#include "core-lib/faults/index_snapshot.hpp"
#include "core-lib/faults/sqlite_faults.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::SqliteCall;
using test::SqliteFailure;
using test::SqliteFault;
using test::SqliteFaults;

registry::ProgressSink quiet() {
  return [](uint32_t, const std::string&) {};
}

/// At most this many failing calls of each kind and failure per pass,
/// spread evenly from the first call to the last (the suite's time bound).
constexpr int kMaxPoints = 6;

enum class Pass { Rebuild, Update, MediaBatch };

class IndexFaultsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    layer.emplace();  // every connection from here on goes through it
    auto made = test::make_fault_vault(root());
    ASSERT_FALSE(HasFailure());
    registry_dir = made.registry_dir;
    before = made.before_index;
    batch = made.batch;
    db = root() / "cache" / "registry_index.sqlite";
    fs::create_directories(db.parent_path());
    ASSERT_TRUE(run_on_fresh_index(Pass::Rebuild));
    expected = test::index_snapshot(db);
  }

  /// Puts the index the pass starts from in place and runs the pass on it.
  Status run_on_fresh_index(Pass pass) {
    test::remove_index_file(db);
    if (pass != Pass::Rebuild) fs::copy_file(before, db);
    auto index = QM_TRY(registry::open(registry_dir, db));
    // A file set aside on opening is made anew and rebuilt before any other
    // pass runs on it, as the daemon's start-up does.
    rebuilt_on_open = pass != Pass::Rebuild && registry::needs_full_rebuild(index);
    if (rebuilt_on_open) return test::startup_pass(index);
    switch (pass) {
      case Pass::Rebuild: return test::startup_pass(index);
      case Pass::Update: QM_TRY(registry::incremental_update(index, quiet())); return {};
      case Pass::MediaBatch: {
        auto each = QM_TRY(registry::upsert_items(index, batch));
        for (auto& one : each) QM_TRY(std::move(one));
        return {};
      }
    }
    return {};
  }

  std::optional<SqliteFaults> layer;
  fs::path registry_dir, before, db;
  std::vector<fs::path> batch;
  std::string expected;
  bool rebuilt_on_open = false;
};

TEST_F(IndexFaultsTest, EveryFailingCallLeavesAnIndexTheNextPassMends) {
  struct Family {
    const char* name;
    Pass pass;
  };
  const Family families[] = {
      {"full rebuild", Pass::Rebuild}, {"update pass", Pass::Update}, {"media batch", Pass::MediaBatch}};
  for (const auto& family : families) {
    const auto started = std::chrono::steady_clock::now();
    std::array<int, 4> calls{};
    {
      SqliteFaults counting;
      ASSERT_TRUE(run_on_fresh_index(family.pass)) << family.name;
      for (auto call : test::kSqliteCalls) calls[static_cast<int>(call)] = counting.count(call);
    }
    // What the pass leaves when it is done whole; a rebuild and an update
    // leave what a rebuild gives, a batch only writes its own notes.
    const std::string whole = test::index_snapshot(db);
    if (family.pass != Pass::MediaBatch) {
      EXPECT_EQ(whole, expected) << family.name << " without faults";
    }
    int cases = 0, injected = 0, failed = 0;
    for (auto call : test::kSqliteCalls) {
      std::vector<SqliteFailure> failures{SqliteFailure::IoError, SqliteFailure::Full};
      if (call == SqliteCall::Read) failures.push_back(SqliteFailure::ShortRead);
      if (call == SqliteCall::Lock) failures = {SqliteFailure::IoError};
      const int total = calls[static_cast<int>(call)];
      const int points = std::min(total, kMaxPoints);
      for (int p = 0; p < points; ++p) {
        const int nth = 1 + (total - 1) * p / std::max(points - 1, 1);
        for (auto failure : failures) {
          SCOPED_TRACE(fmt::format("{}: {} {} fails with {}", family.name, test::name_of(call),
                                   nth, test::name_of(failure)));
          ++cases;
          Status pass;
          {
            SqliteFaults faults(SqliteFault{call, nth, failure, false});
            pass = run_on_fresh_index(family.pass);
            injected += faults.injected();
          }
          if (pass) {
            // Done, though a call failed: then it was done whole.
            EXPECT_EQ(test::index_snapshot(db), rebuilt_on_open ? expected : whole);
          } else {
            ++failed;
            EXPECT_FALSE(pass.error().display().empty());
          }
          auto reopened = registry::open(registry_dir, db);
          ASSERT_TRUE(reopened) << reopened.error().display();
          EXPECT_EQ(test::index_integrity(db), "ok");
          auto mended = test::startup_pass(*reopened);
          ASSERT_TRUE(mended) << mended.error().display();
          EXPECT_EQ(test::index_snapshot(db), expected);
          if (HasFailure()) return;
        }
      }
    }
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("index faults, %s: %d cases (%d read, %d write, %d sync, %d lock calls), %d faults "
                "injected, %d passes failed, %.1f s\n",
                family.name, cases, calls[0], calls[1], calls[2], calls[3], injected, failed, secs);
  }
}

}  // namespace
}  // namespace qm
