/*
 * Checks that FTS5 tables filled separately can be joined into one that answers like a table
 * written in one go. In-memory databases with the same declaration are given predictable rows,
 * `merge_tables` joins the parts into a target, and matches, ranks and snippets are compared with
 * those of the whole table. FTS5's integrity check then tests the stored index itself. The parts
 * hold ascending row ranges that do not overlap and are passed in that order. The remaining tests
 * cover input the join must refuse and the variable-length integers it reads and writes.
 */
#include "registry/fts_merge.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace qm::registry {
namespace {

// Shared by the whole table, the parts and the target, because the join refuses tables that are
// not declared alike. Removing diacritics is what lets `cafe` find `café`.
constexpr const char* kDeclaration =
    "CREATE VIRTUAL TABLE t USING fts5(path UNINDEXED, body, note, "
    "tokenize='unicode61 remove_diacritics 2')";

// Each `:memory:` connection has a database of its own, so parts cannot see each other's rows.
std::unique_ptr<SQLite::Database> memory_db() {
  auto db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
  db->exec(kDeclaration);
  return db;
}

// The text depends on the row number alone, so a row reads the same in its part and in the whole
// table. Row 9 gets 9 % 7 + 1 = 3 words starting at index 9 % 4 = 1: `row9 café market sunset `.
// The varying lengths make the ranks differ.
std::string body_of(int row) {
  std::string text = fmt::format("row{} ", row);
  for (int w = 0; w <= row % 7; ++w)
    text += std::vector<std::string>{"river ", "café ", "market ", "sunset "}[(row + w) % 4];
  return text;
}

/// Writes rows [from, to) into `db`, as the rebuild writes a part: in bulk,
/// then merged into one segment.
void fill(SQLite::Database& db, int from, int to, bool optimize = true) {
  // Lowers the amount of new index data FTS5 gathers in memory before writing it out.
  db.exec("INSERT INTO t (t, rank) VALUES ('hashsize', 4096)");
  SQLite::Statement put(db, "INSERT INTO t (rowid, path, body, note) VALUES (?1, ?2, ?3, ?4)");
  for (int row = from; row < to; ++row) {
    put.reset();
    put.bind(1, row);
    put.bind(2, fmt::format("/n/{}.md", row));
    put.bind(3, body_of(row));
    // The empty bind matters: reset() keeps earlier values, so without it row 4 would repeat the
    // note of row 3 instead of storing NULL.
    if (row % 3 == 0)
      put.bind(4, "a longer note about the river");
    else
      put.bind(4);
    put.exec();
  }
  // Merges what the inserts wrote into one segment; skipped when a test wants a part that is still
  // in pieces.
  if (optimize) db.exec("INSERT INTO t (t) VALUES ('optimize')");
}

/// What a query answers, row by row, with its rank: the same for a joined
/// table and for one written in one piece.
std::vector<std::string> answers(SQLite::Database& db, const std::string& match) {
  std::vector<std::string> out;
  // bm25 depends on the row count and the average lengths, so comparing it also tests the joined
  // table's totals. Six decimals give a fixed text form, and the rowid settles equal ranks so the
  // lists can be compared in order.
  SQLite::Statement q(db,
                      "SELECT rowid, printf('%.6f', bm25(t)), snippet(t, 1, '[', ']', '', 4) "
                      "FROM t WHERE t MATCH ?1 ORDER BY rank, rowid");
  q.bind(1, match);
  while (q.executeStep())
    out.push_back(fmt::format("{} {} {}", q.getColumn(0).getInt64(), q.getColumn(1).getString(),
                              q.getColumn(2).getString()));
  return out;
}

TEST(RegistryFtsMerge, JoinedPartsReadAsOneTableWrittenInOnePiece) {
  auto whole = memory_db();
  fill(*whole, 1, 1200);
  auto a = memory_db(), b = memory_db(), c = memory_db();
  fill(*a, 1, 400);
  // A part of a single row between two large ones. The query for row399, row400 and row401 takes
  // one row from each part and so crosses both joints.
  fill(*b, 400, 401);
  fill(*c, 401, 1200);
  auto joined = memory_db();
  // The target is not empty on purpose: joining must replace this row, so `stale` finds nothing,
  // as in the whole table.
  joined->exec("INSERT INTO t (path, body) VALUES ('/old.md', 'stale river')");
  std::vector<SQLite::Database*> parts{a.get(), b.get(), c.get()};
  ASSERT_TRUE(merge_tables(parts, *joined, "t"));
  // FTS5 fails this insert when index and content disagree, which SQLiteCpp throws as an
  // exception.
  EXPECT_NO_THROW(joined->exec("INSERT INTO t (t, rank) VALUES ('integrity-check', 0)"));
  for (const char* match : {"river", "cafe", "row399 OR row400 OR row401", "\"market sunset\"",
                            "note:river", "stale"})
    EXPECT_EQ(answers(*joined, match), answers(*whole, match)) << match;
  // Written to afterwards like any other table.
  joined->exec("INSERT INTO t (rowid, path, body) VALUES (5000, '/new.md', 'river again')");
  joined->exec("INSERT INTO t (t) VALUES ('optimize')");
  EXPECT_NO_THROW(joined->exec("INSERT INTO t (t, rank) VALUES ('integrity-check', 0)"));
  EXPECT_EQ(joined->execAndGet("SELECT count(*) FROM t WHERE t MATCH 'river'").getInt(),
            whole->execAndGet("SELECT count(*) FROM t WHERE t MATCH 'river'").getInt() + 1);
}

TEST(RegistryFtsMerge, PartsWithSeveralSegmentsOrEmptyJoinToo) {
  auto whole = memory_db();
  fill(*whole, 1, 300);
  // The empty part comes first, so the join has to start from a table without any rows.
  auto empty = memory_db(), unmerged = memory_db();
  fill(*unmerged, 1, 300, /*optimize=*/false);
  auto joined = memory_db();
  std::vector<SQLite::Database*> parts{empty.get(), unmerged.get()};
  ASSERT_TRUE(merge_tables(parts, *joined, "t"));
  EXPECT_NO_THROW(joined->exec("INSERT INTO t (t, rank) VALUES ('integrity-check', 0)"));
  EXPECT_EQ(answers(*joined, "river"), answers(*whole, "river"));
}

TEST(RegistryFtsMerge, RefusesWhatItDoesNotKnow) {
  auto joined = memory_db();
  auto other = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
  // Same table name and column names, but without stored content, the unindexed path or the
  // tokenizer setting.
  other->exec("CREATE VIRTUAL TABLE t USING fts5(path, body, note, content='')");
  std::vector<SQLite::Database*> unlike{other.get()};
  auto refused = merge_tables(unlike, *joined, "t");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("not declared alike"), std::string::npos);

  auto broken = memory_db();
  fill(*broken, 1, 50);
  // Overwrites a block of the table's own storage behind FTS5's back. The join has to return an
  // error for it, not throw.
  broken->exec("UPDATE t_data SET block = x'00000000ff' WHERE id = 10");
  std::vector<SQLite::Database*> parts{broken.get()};
  EXPECT_FALSE(merge_tables(parts, *joined, "t"));
  std::vector<SQLite::Database*> none;
  EXPECT_FALSE(merge_tables(none, *joined, "t"));
}

// Seven bits go in each byte, highest first, and a set top bit says another byte follows: 128 is 1
// * 128 + 0, so 0x81 0x00. A ninth byte carries eight full bits, which is why 2^56 - 1 fits in
// eight bytes and 2^56 takes nine.
TEST(RegistryFtsMerge, VarintsAsSqliteWritesThem) {
  struct Case {
    uint64_t value;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {0, {0x00}},
      {127, {0x7f}},
      {128, {0x81, 0x00}},
      {16383, {0xff, 0x7f}},
      {16384, {0x81, 0x80, 0x00}},
      {(uint64_t{1} << 56) - 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {uint64_t{1} << 56, {0x80, 0xc0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {std::numeric_limits<uint64_t>::max(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    std::string out;
    put_varint(out, c.value);
    EXPECT_EQ(out, std::string(c.bytes.begin(), c.bytes.end())) << c.value;
    uint64_t back = 0;
    auto p = reinterpret_cast<const unsigned char*>(out.data());
    EXPECT_EQ(get_varint(p, p + out.size(), back), out.size()) << c.value;
    EXPECT_EQ(back, c.value);
    // With the end moved one byte back the read reports 0 bytes used; for a one-byte value that is
    // an empty range.
    EXPECT_EQ(get_varint(p, p + out.size() - 1, back), 0u) << "cut short: " << c.value;
  }
}

}  // namespace
}  // namespace qm::registry
