// The rows the full rebuild takes from each parsed "data.json": the file's
// kind, and the fallbacks of entries whose values are missing or of another
// kind.

#include <gtest/gtest.h>

#include "registry/internal.hpp"
#include "support/test_env.hpp"

namespace qm::registry {
namespace {

// Turns one JSON text into rows through a real vault folder, so the tests cover finding the file
// as well as reading it.
class TimeLogRows : public test::TempEnvTest {
 protected:
  // Deletes the vault before writing, so a second call in the same test cannot pick up rows from
  // the first. The folder name "work" matters: it comes back as the row's time_log_name and in its
  // file_path.
  std::vector<TimeLogRow> rows_of(const std::string& json) {
    const auto folder = root() / "vault";
    std::filesystem::remove_all(folder);
    write_file("vault/logs/work/data.json", json);
    return read_time_logs(folder);
  }
};

TEST_F(TimeLogRows, KindDecidesWhichKeysAreRead) {
  auto crumbs = rows_of(R"({"metadata":{"itemType":"breadcrumb"},"entries":[)"
                        R"({"source":"git","source_detail":"repo","category":"c","ts":1700000000,)"
                        R"("hours":0.5,"text":"push"}]})");
  // For a breadcrumb, client is filled from source and project from source_detail. The entry's own
  // category "c" is not taken over, which is why category is expected empty.
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].item_type, "breadcrumb");
  EXPECT_EQ(crumbs[0].client, "git");
  EXPECT_EQ(crumbs[0].project, "repo");
  EXPECT_EQ(crumbs[0].category, "");
  EXPECT_EQ(crumbs[0].ts, 1700000000);
  EXPECT_EQ(crumbs[0].hours, 0.5);
  EXPECT_EQ(crumbs[0].text, "push");
  EXPECT_EQ(crumbs[0].time_log_name, "work");
  EXPECT_TRUE(crumbs[0].file_path.ends_with("work/data.json#entry-0")) << crumbs[0].file_path;

  // The kind is matched with its exact case. "Breadcrumb" falls back to time_entry, and source is
  // then not read, so client stays empty although the entry has "git". A kind that is a number
  // falls back the same way.
  auto capital = rows_of(R"({"metadata":{"itemType":"Breadcrumb"},"entries":[{"source":"git"}]})");
  ASSERT_EQ(capital.size(), 1u);
  EXPECT_EQ(capital[0].item_type, "time_entry");
  EXPECT_EQ(capital[0].client, "");
  EXPECT_EQ(rows_of(R"({"metadata":{"itemType":7},"entries":[{}]})").at(0).item_type, "time_entry");
}

TEST_F(TimeLogRows, WrongValuesFallBackAndEveryEntryKeepsItsPlace) {
  // A ts that is a string or a fraction gives no time, while -5 is kept; hours given as the string
  // "2" become 0.0. The bare 7 is no object but still yields a row, so the number after "#entry-"
  // stays equal to the position in the array.
  auto rows = rows_of(R"({"entries":[{"ts":"2024-05-01","hours":2},{"ts":1.5,"hours":"2"},)"
                      R"({"client":5,"project":"p","ts":-5},7]})");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].ts);
  EXPECT_EQ(rows[0].hours, 2.0);
  EXPECT_FALSE(rows[1].ts);
  EXPECT_EQ(rows[1].hours, 0.0);
  EXPECT_EQ(rows[2].ts, -5);
  EXPECT_EQ(rows[2].client, "");
  EXPECT_EQ(rows[2].project, "p");
  EXPECT_TRUE(rows[2].file_path.ends_with("#entry-2"));
  EXPECT_FALSE(rows[3].ts);
  EXPECT_TRUE(rows[3].file_path.ends_with("#entry-3"));

  // No rows and no failure when entries is an object, when it is absent, when the root is an
  // array, and when the text is cut off or empty.
  for (const char* none : {R"({"entries":{"a":{}}})", R"({"metadata":{}})", "[1,2]", "{", ""})
    EXPECT_TRUE(rows_of(none).empty()) << none;
}

}  // namespace
}  // namespace qm::registry
