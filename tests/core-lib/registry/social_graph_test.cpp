// The social-graph cache is replaced whole or not at all: a rebuild that
// fails part-way (a constraint of the index, the index turned read-only)
// leaves every table of the identity as it was, never a partial cache that
// the next run would take as full.

#include "registry/social_graph.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>

#include "registry/internal.hpp"
#include "support/test_env.hpp"

namespace qm::registry {
namespace {

class SocialGraphCacheTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    auto opened = open(root() / "vault/Registry", db_path());
    ASSERT_TRUE(opened) << opened.error().display();
    index_.emplace(std::move(*opened));
  }
  std::filesystem::path db_path() const { return root() / "cache/registry_index.sqlite"; }
  // Every cache row of every identity, table by table.
  std::string cache() {
    SQLite::Database db(db_path().string(), SQLite::OPEN_READONLY);
    std::string out;
    for (const char* table : {"social_graph_yearly_counts", "social_graph_cooccurrence",
                              "social_graph_places", "social_graph_place_countries"}) {
      out += std::string(table) + ":";
      SQLite::Statement q(db, std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3");
      while (q.executeStep()) {
        out += " ";
        for (int i = 0; i < q.getColumnCount(); ++i) out += (i ? "|" : "") + q.getColumn(i).getString();
      }
      out += "\n";
    }
    return out;
  }
  void exec(const std::string& sql) {
    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
    db.exec(sql);
  }

  std::optional<RegistryIndex> index_;
};

SocialGraphRows old_rows() {
  SocialGraphRows rows;
  rows.yearly = {{"Anna", 2022, 4}, {"Bo", 2022, 2}};
  rows.pairs = {{"Anna", "Bo", 2022, 2}};
  rows.places = {{"Berlin", "2022-05", 6}};
  rows.countries = {{"Berlin", "DE"}};
  return rows;
}

SocialGraphRows new_rows() {
  SocialGraphRows rows;
  rows.yearly = {{"Anna", 2023, 9}, {"Carl", 2023, 3}};
  rows.pairs = {{"Anna", "Carl", 2023, 3}};
  rows.places = {{"Lisbon", "2023-06", 7}, {"Porto", "2023-07", 5}};
  rows.countries = {{"Lisbon", "PT"}, {"Porto", "PT"}};
  return rows;
}

// A trigger refuses one insert of the new rows: each table in turn, so the
// failure comes after zero to three tables were already rewritten.
TEST_F(SocialGraphCacheTest, AFailedRebuildKeepsTheOldRowsOfEveryTable) {
  ASSERT_TRUE(replace_social_graph(*index_, "me", old_rows(), 0));
  ASSERT_TRUE(replace_social_graph(*index_, "you", old_rows(), 0));
  const std::string before = cache();

  struct Case {
    const char* table;
    const char* refused;  // a WHEN condition on the new row
  };
  for (const Case& c : {Case{"social_graph_yearly_counts", "NEW.person_name = 'Carl'"},
                        Case{"social_graph_cooccurrence", "NEW.person_b = 'Carl'"},
                        Case{"social_graph_places", "NEW.place_name = 'Porto'"},
                        Case{"social_graph_place_countries", "NEW.place_name = 'Porto'"}}) {
    SCOPED_TRACE(c.table);
    exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table + " WHEN " + c.refused +
         " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto replaced = replace_social_graph(*index_, "me", new_rows(), 0);
    ASSERT_FALSE(replaced);
    EXPECT_NE(replaced.error().display().find("refused by test"), std::string::npos)
        << replaced.error().display();
    EXPECT_EQ(cache(), before);
    auto yearly = social_graph_yearly_rows(*index_, "me");
    ASSERT_TRUE(yearly) << yearly.error().display();
    EXPECT_EQ(*yearly, 2);
    exec("DROP TRIGGER refuse");
  }

  // Without the trigger the same rows replace the identity's cache, and
  // only its own.
  ASSERT_TRUE(replace_social_graph(*index_, "me", new_rows(), 0));
  EXPECT_EQ(cache(),
            "social_graph_yearly_counts: me|Anna|2023|9 me|Carl|2023|3 you|Anna|2022|4 "
            "you|Bo|2022|2\n"
            "social_graph_cooccurrence: me|Anna|Carl|2023|3 you|Anna|Bo|2022|2\n"
            "social_graph_places: me|Lisbon|2023-06|7 me|Porto|2023-07|5 you|Berlin|2022-05|6\n"
            "social_graph_place_countries: me|Lisbon|PT me|Porto|PT you|Berlin|DE\n");
}

// The writer's connection turns read-only between two rebuilds: the
// rebuild is reported as failed, never as done, and the rows stay.
TEST_F(SocialGraphCacheTest, ARebuildOnAnIndexThatTurnedReadOnlyFailsAndKeepsTheRows) {
  ASSERT_TRUE(replace_social_graph(*index_, "me", old_rows(), 0));
  const std::string before = cache();
  {
    IndexConnection& s = index_->connection();
    WriterLock lock(s);
    s.db->exec("PRAGMA query_only = ON");
  }
  auto replaced = replace_social_graph(*index_, "me", new_rows(), 0);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(cache(), before);
  {
    IndexConnection& s = index_->connection();
    WriterLock lock(s);
    s.db->exec("PRAGMA query_only = OFF");
  }
  auto yearly = social_graph_yearly_rows(*index_, "me");
  ASSERT_TRUE(yearly) << yearly.error().display();
  EXPECT_EQ(*yearly, 2);
}

}  // namespace
}  // namespace qm::registry
