// The day summaries of the month timeline stay what the rows say: after a
// note is written, moved to another day (by its time or its offset) and
// deleted, after rows written by another program, and after a full rebuild;
// and they are what the month is read from.

#include "registry/month_days.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "registry/index.hpp"
#include "support/test_env.hpp"

namespace qm::registry {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t kMay1 = 19844;  // 2024-05-01, in days since 1970-01-01
constexpr std::int64_t kDays = 31;

class MonthDaysTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    db = root() / "cache/registry_index.sqlite";
    auto opened = open(registry(), db);
    ASSERT_TRUE(opened) << opened.error().display();
    index.emplace(*opened);
  }
  fs::path registry() const { return root() / "vault/Registry"; }
  fs::path photo(const std::string& name, const std::string& captured, int offset, const std::string& place) {
    auto note = write_file(registry() / "me/photos" / (name + ".md"),
                           fmt::format("---\nstatus: done\ncaptured_at: {}\nutc_offset: {}\nlocation_name: {}\n---\n",
                                       captured, offset, place));
    EXPECT_TRUE(upsert_item(*index, note));
    return note;
  }
  std::int64_t count(const std::string& sql) {
    SQLite::Database file(db.string(), SQLite::OPEN_READONLY);
    return file.execAndGet(sql).getInt64();
  }
  /// The month as read, after checking that it comes from summaries alone
  /// (no day left marked) and that they hold what the rows say.
  std::vector<std::optional<timeline_records::Day>> may() {
    auto reader = open_read_only(db);
    EXPECT_TRUE(reader);
    EXPECT_EQ(count("SELECT COUNT(*) FROM month_days_marked"), 0);
    auto read = month_days(*reader, kMay1, kDays);
    auto rows = month_days_from_rows(*reader, kMay1, kDays);
    EXPECT_TRUE(read && rows);
    EXPECT_EQ(*read, *rows);
    return read.value_or(std::vector<std::optional<timeline_records::Day>>(kDays));
  }
  fs::path db;
  std::optional<RegistryIndex> index;
};

std::uint64_t photos_on(const std::vector<std::optional<timeline_records::Day>>& days, int day) {
  const auto& d = days.at(static_cast<std::size_t>(day - 1));
  return d ? d->photos : 0;
}

TEST_F(MonthDaysTest, AWriteAMoveAndADeleteKeepTheDaysRight) {
  const auto a = photo("a", "2024-05-14T09:00:00Z", 0, "Harbour");
  const auto b = photo("b", "2024-05-14T10:00:00Z", 0, "Home");
  photo("c", "2024-05-14T23:30:00Z", 0, "Home");
  auto days = may();
  EXPECT_EQ(photos_on(days, 14), 3u);
  ASSERT_TRUE(days[13]);
  EXPECT_EQ(days[13]->places, (std::vector<std::string>{"Home", "Harbour"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM month_days"), 1);

  // Another time, and another offset: both move a photo to another day.
  photo("a", "2024-05-20T09:00:00Z", 0, "Harbour");
  photo("c", "2024-05-14T23:30:00Z", 3600, "Home");
  days = may();
  EXPECT_EQ(std::make_tuple(photos_on(days, 14), photos_on(days, 15), photos_on(days, 20)), std::make_tuple(1u, 1u, 1u));
  ASSERT_TRUE(days[13]);
  EXPECT_EQ(days[13]->places, std::vector<std::string>{"Home"});

  // The last photo of a day deleted: the day is empty again.
  ASSERT_TRUE(delete_item(*index, b));
  ASSERT_TRUE(delete_item(*index, a));
  days = may();
  EXPECT_FALSE(days[13]);
  EXPECT_FALSE(days[19]);
  EXPECT_EQ(photos_on(days, 15), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM month_days"), 1);
}

TEST_F(MonthDaysTest, RowsWrittenElsewhereShowAtOnceAndAreSummedUpAtTheNextOpening) {
  photo("a", "2024-05-03T12:00:00Z", 7200, "Home");
  {
    SQLite::Database file(db.string(), SQLite::OPEN_READWRITE, 5000);
    file.exec(fmt::format("INSERT INTO registry_items (file_path, item_type, captured_at, utc_offset, time_client, "
                          "time_text) VALUES ('x#entry-0', 'breadcrumb', {}, NULL, 'git', 'commit')",
                          (kMay1 + 2) * 86400 + 13 * 3600));
  }
  EXPECT_GT(count("SELECT COUNT(*) FROM month_days_marked"), 0);
  {
    auto reader = open_read_only(db);
    ASSERT_TRUE(reader);
    auto read = month_days(*reader, kMay1, kDays);
    ASSERT_TRUE(read && (*read)[2]);
    EXPECT_EQ((*read)[2]->breadcrumbs, (std::map<std::string, std::uint64_t>{{"git", 1}}));
    EXPECT_EQ((*read)[2]->photos, 1u);
  }
  index.reset();
  auto reopened = open(registry(), db);
  ASSERT_TRUE(reopened) << reopened.error().display();
  index.emplace(*reopened);
  auto days = may();
  ASSERT_TRUE(days[2]);
  EXPECT_EQ(days[2]->breadcrumbs.size(), 1u);
}

// Every kind of row and value a day shows (stated and missing offsets,
// durations below zero, day-level breadcrumbs, places, long labels, rows
// near the month's ends), summed up and read back: the same days as from the
// rows, field for field.
TEST_F(MonthDaysTest, SummedUpDaysReadBackAsTheirRowsSay) {
  test::ScopedTimeZone zone("America/New_York");
  const char* kinds[] = {"photo", "video", "voice_memo", "time_entry", "breadcrumb", "photo", "other"};
  const char* texts[] = {nullptr, "", "Home", "Harbour", "Caf\xC3\xA9 \xC3\x96", "steps \xC2\xB7 day"};
  {
    SQLite::Database file(db.string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Transaction tx(file);
    SQLite::Statement insert(file,
                             "INSERT INTO registry_items (file_path, item_type, captured_at, utc_offset, duration_secs, "
                             "time_hours, time_client, time_project, time_text, location_name, locality) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::uint64_t seed = 11;
    const auto next = [&](std::uint64_t n) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % n;
    };
    for (int i = 0; i < 600; ++i) {
      insert.reset();
      insert.clearBindings();
      insert.bind(1, fmt::format("r{}", i));
      insert.bind(2, kinds[next(7)]);
      insert.bind(3, (kMay1 - 2) * 86400 + static_cast<std::int64_t>(next(35 * 86400)));
      if (next(3) != 0) insert.bind(4, static_cast<std::int64_t>(next(9)) * 3600 - 4 * 3600);
      if (next(2) != 0) insert.bind(5, static_cast<double>(next(9000)) - 600.5);
      if (next(2) != 0) insert.bind(6, static_cast<double>(next(40)) / 8 - 0.25);
      for (int column = 7; column <= 11; ++column)
        if (const char* text = texts[next(6)]) insert.bind(column, column == 9 ? fmt::format("{} {}", text, std::string(next(120), 'x')) : std::string(text));
      insert.exec();
    }
    tx.commit();
  }
  ASSERT_TRUE(summarise_marked_days(*index));
  const auto days = may();
  EXPECT_TRUE(std::any_of(days.begin(), days.end(), [](const auto& d) { return d && !d->gaps.empty(); }));
  EXPECT_TRUE(std::any_of(days.begin(), days.end(), [](const auto& d) { return d && !d->breadcrumbs.empty(); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM month_days WHERE day >= 19844 AND day < 19875"), 31);
}

// A row that does not read leaves its days to their rows (its month answers
// the row's error, as it always did); the other days are summed up and
// writes go on.
TEST_F(MonthDaysTest, ARowThatDoesNotReadLeavesItsDaysMarked) {
  {
    SQLite::Database file(db.string(), SQLite::OPEN_READWRITE, 5000);
    file.exec(fmt::format("INSERT INTO registry_items (file_path, item_type, captured_at, utc_offset, duration_secs) "
                          "VALUES ('bad', 'voice_memo', {}, 0, 'long')",
                          (kMay1 + 4) * 86400 + 3600));
  }
  photo("a", "2024-06-20T09:00:00Z", 0, "Home");
  EXPECT_EQ(count("SELECT COUNT(*) FROM month_days WHERE day = 19894"), 1);  // 2024-06-20
  EXPECT_EQ(count("SELECT COUNT(*) FROM month_days_marked WHERE day = 19848"), 1);  // 2024-05-05
  auto reader = open_read_only(db);
  ASSERT_TRUE(reader);
  auto read = month_days(*reader, kMay1, kDays);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "column 3 is not a number");
}

TEST_F(MonthDaysTest, AFullRebuildSumsEveryDayUpAgain) {
  photo("a", "2024-05-07T08:00:00Z", 0, "Home");
  photo("b", "2024-05-09T08:00:00Z", -18000, "Harbour");
  {
    // A summary that no longer matches its rows, as if written by a fault.
    SQLite::Database file(db.string(), SQLite::OPEN_READWRITE, 5000);
    file.exec(fmt::format("INSERT OR REPLACE INTO month_days (day, body) VALUES ({}, '{{}}')", kMay1 + 20));
  }
  auto built = build_full_index(*index, [](std::uint32_t, const std::string&) {});
  ASSERT_TRUE(built) << built.error().display();
  const auto days = may();
  EXPECT_EQ(std::make_tuple(photos_on(days, 7), photos_on(days, 9), photos_on(days, 21)), std::make_tuple(1u, 1u, 0u));
  EXPECT_EQ(count("SELECT COUNT(*) FROM month_days"), 2);
}

}  // namespace
}  // namespace qm::registry
