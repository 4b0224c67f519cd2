/*
 * Checks how bookkeeping notes become rows of the period-close tables, and the text rules behind
 * those rows. The fixture tests write a note into a temporary vault, pass it to the index and then
 * read the tables back through a separate database connection, so they judge what is stored and
 * not what the call reports. The remaining tests call the amount, books and period helpers
 * directly, with no database.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "registry/period_close.hpp"
#include "records/record_checks.hpp"
#include "registry/queries.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"

namespace qm::registry {
namespace {
using namespace registry;
namespace fs = std::filesystem;

// Gives each test its own index on a fresh database. A failed assertion in SetUp keeps the test
// body from running, so tests may dereference the index without checking it.
class PeriodCloseRowsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    db_path = root() / "cache" / "registry_index.sqlite";
    auto idx = open(root() / "vault" / "Registry", db_path);
    ASSERT_TRUE(idx) << idx.error().display();
    index.emplace(*idx);
  }
  // The folders in rel matter as much as the text, since books and period can be taken from them.
  // The yaml must end with a newline, or the closing fence would land on its last line.
  fs::path note(const std::string& rel, const std::string& yaml) {
    return write_file("vault/Notes/bookkeeping/" + rel, "---\n" + yaml + "---\nbody\n");
  }
  /// One row of a fixed test statement as texts ("<null>" for NULL).
  std::vector<std::string> row(const std::string& sql) {
    // A connection of its own sees only committed rows, and waits up to 5000 ms if the file is
    // locked.
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, 5000);
    SQLite::Statement q(db, sql);
    std::vector<std::string> out;
    // Reads the first row only, so a statement that can match several needs a WHERE clause. No
    // match gives an empty vector, which differs from a row of "<null>" texts.
    if (q.executeStep())
      for (int i = 0; i < q.getColumnCount(); ++i)
        out.push_back(q.getColumn(i).isNull() ? "<null>" : q.getColumn(i).getString());
    return out;
  }
  int64_t count(const char* table) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, 5000);
    return db.execAndGet(fmt::format("SELECT COUNT(*) FROM {}", table)).getInt64();
  }
  fs::path db_path;
  std::optional<RegistryIndex> index;
};

TEST_F(PeriodCloseRowsTest, RunNotesTakeBooksAndPeriodFromTheirFolders) {
  // A period folder directly under bookkeeping leaves books empty, as in the second case. In the
  // last case the folder x is no period, and the quoted text in the note supplies 2025-01.
  struct Case {
    std::string rel, yaml, books, period;
  } cases[] = {
      {"acme/2024-03/close.md", "kind: period_close_run\nphase: review\n", "acme", "2024-03"},
      {"2024-04/close.md", "kind: period_close_run\n", "", "2024-04"},
      {"acme/2024-Q2/close.md", "kind: period_close_run\nperiod: 2024\n", "acme",
       "2024-Q2"},  // a number is no text
      {"shop/x/close.md", "kind: period_close_run\nperiod: '2025-01'\n", "shop", "2025-01"},
  };
  for (const auto& c : cases) {
    fs::path p = note(c.rel, c.yaml);
    ASSERT_TRUE(index_period_close_file(*index, p)) << c.rel;
    auto r = row(
        fmt::format("SELECT books, period, file_path FROM period_close_runs WHERE file_path = '{}'",
                    p.string()));
    EXPECT_EQ(r, (std::vector<std::string>{c.books, c.period, p.string()})) << c.rel;
  }
  EXPECT_EQ(
      row("SELECT phase, status FROM period_close_runs WHERE books = 'acme' AND period = '2024-03'"),
      (std::vector<std::string>{"review", "<null>"}));
  // An empty period writes nothing; writing again replaces by key.
  ASSERT_TRUE(index_period_close_file(
      *index, note("2024-05/close.md", "kind: period_close_run\nperiod: ''\n")));
  ASSERT_TRUE(index_period_close_file(
      *index, note("acme/2024-03/close.md", "kind: period_close_run\nphase: done\n")));
  // The four cases left four rows. The note with the empty period added none, although its folder
  // is named 2024-05, and the second acme/2024-03 note took the place of the first.
  EXPECT_EQ(count("period_close_runs"), 4);
  EXPECT_EQ(row("SELECT phase FROM period_close_runs WHERE books = 'acme' AND period = '2024-03'"),
            std::vector<std::string>{"done"});
}

TEST_F(PeriodCloseRowsTest, MaterialNotesAndTheirDeletion) {
  fs::path p = note(
      "acme/2024-03/items/r1.md",
      "line_key: r1\nperiod: 2024-03\nkind: receipt\nsort_order: 3\nvendor: Café\namount: '€ 1.234,56'\n"
      "status: staged\n");
  ASSERT_TRUE(index_period_close_file(*index, p));
  EXPECT_EQ(
      row("SELECT line_key, books, period, kind, sort_order, vendor, amount, status, file_path FROM "
          "period_close_materials"),
      (std::vector<std::string>{"r1", "acme", "2024-03", "receipt", "3", "Café", "1234.56",
                                "staged", p.string()}));
  // Only a whole number counts as a sort order, so 3.0 is stored as 0. The period stays NULL
  // although the folder is 2024-03: unlike a run note, a material note does not take it from
  // there.
  ASSERT_TRUE(index_period_close_file(
      *index, note("acme/2024-03/items/r2.md", "line_key: r2\nsort_order: 3.0\n")));
  EXPECT_EQ(
      row("SELECT sort_order, amount, period FROM period_close_materials WHERE line_key = 'r2'"),
      (std::vector<std::string>{"0", "<null>", "<null>"}));
  // A line_key that is absent, a number or empty makes the note no material: the call succeeds and
  // writes no row.
  for (const char* yaml : {"vendor: x\n", "line_key: 42\n", "line_key: ''\n"})
    ASSERT_TRUE(index_period_close_file(*index, note("acme/2024-03/items/none.md", yaml))) << yaml;
  EXPECT_EQ(count("period_close_materials"), 2);

  // Rows are removed by the note's path, so r2 from the same folder stays. The note itself is
  // still on disk at this point.
  ASSERT_TRUE(delete_period_close_rows(*index, p));
  EXPECT_EQ(count("period_close_materials"), 1);
  EXPECT_TRUE(delete_period_close_rows(*index, p));  // no rows left: still fine
}

TEST_F(PeriodCloseRowsTest, UnreadableNotesFailAndWriteNothing) {
  EXPECT_EQ(index_period_close_file(*index, root() / "missing.md").error().message(),
            fmt::format("read period-close file {}", (root() / "missing.md").string()));
  fs::path bare = write_file("vault/Notes/bookkeeping/bare.md", "no front matter\n");
  EXPECT_EQ(index_period_close_file(*index, bare).error().display(),
            "No frontmatter found in markdown");
  // The unclosed bracket makes the YAML unparsable, so the line_key it names must not reach the
  // table.
  fs::path bad = note("acme/2024-03/bad.md", "line_key: [unclosed\n");
  auto err = index_period_close_file(*index, bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), fmt::format("parse frontmatter {}", bad.string()));
  EXPECT_EQ(count("period_close_materials"), 0);
}

// With both separators present, the later one marks the decimals. A separator that repeats groups
// thousands. A single one followed by exactly three digits also groups, so "1,234" is 1234, unless
// the whole part is 0, as in "0,125". A sign counts only once and in front of the digits, so "1-2"
// and "--5" give no amount.
TEST(PeriodCloseValues, Amounts) {
  const std::pair<const char*, std::optional<double>> texts[] = {
      {"€ 1.234,56", 1234.56},
      {"1,234.56", 1234.56},
      {"12,5", 12.5},
      {"1,234", 1234},
      {"1.234", 1234},
      {"1.5", 1.5},
      {"-7,00", -7},
      {"0.125", 0.125},
      {"0,125", 0.125},
      {"-0.125", -0.125},
      {"1,234,567", 1234567},
      {"12.345.678,9", 12345678.9},
      {"USD 40", 40},
      {"abc", std::nullopt},
      {"  ", std::nullopt},
      {"1-2", std::nullopt},
      {"--5", std::nullopt},
      {"+3", 3},
      {"\u00a012,50\u00a0", 12.5},
  };
  // The comparison is exact, with no tolerance, so parsing has to give the same double as the
  // literal.
  for (auto [text, expected] : texts)
    EXPECT_EQ(parse_amount_text(text), expected) << text;
}

TEST(PeriodCloseValues, BooksAndPeriodSlugs) {
  // Books is the path component after the last "bookkeeping", even when that is a file name such
  // as accountant.md. It is empty when that component is a period or when nothing follows.
  const std::pair<const char*, const char*> books[] = {
      {"/v/Notes/bookkeeping/acme/2024-03/close.md", "acme"},
      {"/v/Notes/bookkeeping/2024-Q1/close.md", ""},
      {"/v/Notes/bookkeeping/accountant.md", "accountant.md"},
      {"/v/Notes/bookkeeping", ""},
      {"/v/bookkeeping/a/bookkeeping/b/x.md", "b"},
      {"/v/Notes/other/x.md", ""},
  };
  for (auto [p, expected] : books)
    EXPECT_EQ(books_of_path(p), expected) << p;
  // Only the shape is checked, not the month's range, so 2024-99 passes. The quarter letter may be
  // in either case.
  for (const char* yes : {"2024", "2024-03", "2024-99", "2024-Q1", "2024-q4"})
    EXPECT_TRUE(record_checks::is_period_slug(yes)) << yes;
  // The whole text has to match, so a full date such as 2024-03-01 is refused although it begins
  // with a valid period.
  for (const char* no :
       {"", "202", "20245", "2024-3", "2024-Q", "2024-QQ", "2024/03", "abcd", "2024-03-01"})
    EXPECT_FALSE(record_checks::is_period_slug(no)) << no;
  EXPECT_EQ(parent_folder_name("/a/b/c.md"), "b");
  EXPECT_EQ(parent_folder_name("c.md"), "");
}

}  // namespace
}  // namespace qm::registry
