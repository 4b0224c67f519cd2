// A full rebuild that does not get to its end, killed or failing, and the
// update pass that follows it: the index it leaves is the one a rebuild of
// the vault gives, with nothing of the unfinished rebuild kept in the file.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core-lib/faults/fault_vault.hpp"
#include "core-lib/faults/index_snapshot.hpp"
#include "registry/index.hpp"
#include "registry/internal.hpp"
#include "support/test_env.hpp"

namespace qm::registry {
namespace {
namespace fs = std::filesystem;

ProgressSink quiet() {
  return [](uint32_t, const std::string&) {};
}

class InterruptedRebuildTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault = root() / "vault";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault, fs::copy_options::recursive);
    registry_dir = vault / "Registry";
    db_path = root() / "cache" / "registry_index.sqlite";
    auto index = open(registry_dir, db_path);
    ASSERT_TRUE(index) << index.error().display();
    ASSERT_TRUE(test::startup_pass(*index));
  }

  /// What the file holds besides its rows: every table and index, by name
  /// and the table it belongs to.
  std::string schema() {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Statement q(db,
                        "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE "
                        "'sqlite_%' ORDER BY type, name");
    std::string out;
    while (q.executeStep())
      out += fmt::format("{} {} on {}\n", q.getColumn(0).getString(), q.getColumn(1).getString(),
                         q.getColumn(2).getString());
    return out;
  }

  /// The rows a clean rebuild of the vault as it is now gives.
  std::string rebuilt_rows() {
    const fs::path fresh = root() / "fresh" / "registry_index.sqlite";
    test::remove_index_file(fresh);
    auto index = open(registry_dir, fresh);
    EXPECT_TRUE(index) << index.error().display();
    if (!index) return {};
    EXPECT_TRUE(test::startup_pass(*index));
    return test::index_snapshot(fresh);
  }

  fs::path vault, registry_dir, db_path;
};

// What a rebuild killed at each of its stages leaves in the file, made by
// hand on the rebuild's own statements.
TEST_F(InterruptedRebuildTest, TheUpdatePassDropsWhatAKilledRebuildLeft) {
  const std::string clean_rows = test::index_snapshot(db_path);
  const std::string clean_schema = schema();
  struct Stage {
    const char* name;
    std::vector<std::string> sql;
    bool indexes_moved = false;  // the live table's index names went to the new table
  };
  const Stage stages[] = {
      {"before its rows were committed",
       {create_items_table_sql(kBuildTables.items, false), create_fts_sql(kBuildTables.fts, false)}},
      {"after its rows were committed, before the swap",
       {create_items_table_sql(kBuildTables.items, false), create_fts_sql(kBuildTables.fts, false),
        "INSERT INTO registry_items_new SELECT * FROM registry_items"},
       true},
      {"after the swap, before the old tables were dropped",
       {create_items_table_sql("registry_items_old", false), create_fts_sql("registry_fts_old", false),
        "INSERT INTO registry_items_old SELECT * FROM registry_items"}},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    {
      SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
      for (const auto& sql : stage.sql) db.exec(sql);
      if (stage.indexes_moved) {
        std::vector<std::string> names;
        SQLite::Statement q(db,
                            "SELECT name FROM sqlite_master WHERE type='index' AND "
                            "tbl_name='registry_items' AND sql IS NOT NULL");
        while (q.executeStep()) names.push_back(q.getColumn(0).getString());
        for (const auto& name : names) db.exec(fmt::format("DROP INDEX \"{}\"", name));
        db.exec(rebuild_indexes_sql(kBuildTables.items));
      }
    }
    auto index = open(registry_dir, db_path);
    ASSERT_TRUE(index) << index.error().display();
    ASSERT_FALSE(needs_full_rebuild(*index));
    auto pass = incremental_update(*index, quiet());
    ASSERT_TRUE(pass) << pass.error().display();
    EXPECT_EQ(schema(), clean_schema);
    EXPECT_EQ(test::index_snapshot(db_path), clean_rows);
    EXPECT_EQ(test::index_integrity(db_path), "ok");
  }
}

// A write of a bookkeeping or entity row that the index refuses (a trigger
// stands in for a full or failing disk): the pass says it failed instead of
// recording itself as done, and once the index takes writes again the next
// start-up pass leaves what a clean rebuild gives.
TEST_F(InterruptedRebuildTest, AFailedBookkeepingOrEntityWriteFailsThePassAndTheNextPassMends) {
  struct Case {
    const char* name;
    const char* table;
    const char* when;
    fs::path note;
  };
  const Case cases[] = {
      {"bookkeeping note", "period_close_materials", "NEW.line_key = 'r1'",
       vault / "Notes/bookkeeping/2024-03/items/r1.md"},
      {"entity note", "entities", "NEW.slug = 'ann'", registry_dir / "me/people/ann.md"},
  };
  enum class Failing { Rebuild, Update };
  for (const auto& c : cases) {
    for (Failing failing : {Failing::Rebuild, Failing::Update}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, failing == Failing::Rebuild ? "rebuild" : "update"));
      {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        db.exec(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON {} WHEN {} BEGIN SELECT "
                            "RAISE(ABORT, 'database or disk is full'); END",
                            c.table, c.when));
      }
      // Changed since it was indexed: the update pass writes it again.
      fs::last_write_time(c.note, fs::last_write_time(c.note) + std::chrono::seconds(3));
      {
        auto index = open(registry_dir, db_path);
        ASSERT_TRUE(index) << index.error().display();
        auto pass = failing == Failing::Rebuild ? build_full_index(*index, quiet())
                                                : incremental_update(*index, quiet());
        ASSERT_FALSE(pass) << "the pass recorded itself as done";
        EXPECT_NE(pass.error().display().find("database or disk is full"), std::string::npos)
            << pass.error().display();
      }
      {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
        db.exec("DROP TRIGGER refuse");
      }
      auto index = open(registry_dir, db_path);
      ASSERT_TRUE(index) << index.error().display();
      ASSERT_TRUE(test::startup_pass(*index));
      EXPECT_EQ(test::index_snapshot(db_path), rebuilt_rows());
    }
  }
}

}  // namespace
}  // namespace qm::registry
