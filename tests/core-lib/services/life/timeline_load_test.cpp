// The timeline load over an index made here: counters by kind and voice
// source, hidden photos, identities, newest first, paging with the page's
// time entries and breadcrumbs, the time-entry and breadcrumb modes, the
// fallback scan of an empty index, the JSON form with every key present,
// and the parsed logs read in place of the index.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>

#include "codec/codec.hpp"
#include "registry/index.hpp"
#include "services/time_logs/time_entry_scan.hpp"
#include "services/life/timeline_service.hpp"
#include "support/test_env.hpp"

namespace qm::timeline_service {
namespace {
namespace fs = std::filesystem;
using timeline_data::TimelineData;

constexpr std::int64_t kMay14 = 1715644800;  // 2024-05-14 00:00 UTC

// Opens a real index on an empty registry, then fills it with rows through a second connection.
// Tests call vault_rows when they want data, so one can also look at the empty index first.
class TimelineLoadTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(registry_dir());
    db_path = root() / "index.sqlite";
    auto opened = registry::open(registry_dir(), db_path);
    ASSERT_TRUE(opened) << opened.error().display();
    index.emplace(std::move(*opened));
  }
  fs::path registry_dir() const { return root() / "vault/Registry"; }
  // The values are SQL text and must follow the column list exactly, ten in all. The database is
  // opened without the create flag, so SetUp must have made the file. The 5000 milliseconds let
  // the insert wait for a lock held by the index connection.
  void row(const std::string& values) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
    db.exec("INSERT INTO registry_items (file_path, item_type, captured_at, status, visual_status, audio_status, "
            "is_hidden, voice_source, identity_id, time_log_name) VALUES (" + values + ")");
  }
  // Beside two visible photos, a hidden one, a video and three memos there are two time entries
  // and a breadcrumb. The dates spread over 12, 13 and 14 May, with one time entry 30 days
  // earlier, on 14 April, to fall outside every page.
  void vault_rows() {
    const std::string reg = registry_dir().string();
    row(fmt::format("'{}/me/photos/a.md', 'photo', {}, 'done', 'done', NULL, 0, NULL, 'me', NULL", reg, kMay14 + 100));
    row(fmt::format("'{}/me/photos/h.md', 'photo', {}, 'done', 'done', NULL, 1, NULL, 'me', NULL", reg, kMay14 + 200));
    row(fmt::format("'{}/other/photos/b.md', 'photo', {}, 'pending', 'failed', NULL, 0, NULL, 'other', NULL", reg, kMay14 + 300));
    row(fmt::format("'{}/me/media/v.md', 'video', {}, 'pending', 'done', 'failed', 0, NULL, 'me', NULL", reg, kMay14 - 86400));
    row(fmt::format("'{}/me/voice/r.md', 'voice_memo', {}, 'pending', NULL, 'pending', 0, 'AppRecorded', 'me', NULL", reg, kMay14 + 100));
    row(fmt::format("'{}/me/voice/m.md', 'voice_memo', {}, 'done', NULL, 'failed', 0, 'MediaFolder', 'me', NULL", reg, kMay14 + 50));
    row(fmt::format("'{}/me/voice/c.md', 'voice_memo', {}, 'pending', NULL, NULL, 0, 'CliImported', NULL, NULL", reg, kMay14 - 2 * 86400));
    row(fmt::format("'t.json#1', 'time_entry', {}, 'done', NULL, NULL, 0, NULL, NULL, 'acme'", kMay14 + 3600));
    row(fmt::format("'t.json#2', 'time_entry', {}, 'done', NULL, NULL, 0, NULL, NULL, 'acme'", kMay14 - 30 * 86400));
    row(fmt::format("'b.json#1', 'breadcrumb', {}, 'done', NULL, NULL, 0, NULL, NULL, NULL", kMay14 + 7200));
  }
  // The query is taken by value, so switching the four kinds on does not touch the caller's copy.
  // Breadcrumbs are left as the caller set them.
  TimelineData load(TimelineQuery q) {
    q.include_photos = q.include_voice_memos = q.include_videos = q.include_time_entries = true;
    return get_timeline_data({registry_dir(), root() / "vault/Notes", &*index, std::nullopt, std::string("me")}, q);
  }
  // Items are named by the last part of their path, which is dereferenced unchecked, so each item
  // must have one. "t.json#1" has no folder and stays as it is.
  std::vector<std::string> ids(const TimelineData& d) {
    std::vector<std::string> out;
    for (const auto& i : d.items) out.push_back(fs::path(*i.file_path).filename().string());
    return out;
  }
  test::ScopedTimeZone utc{"UTC"};
  fs::path db_path;
  std::optional<RegistryIndex> index;
};

TEST_F(TimelineLoadTest, CountsEachKindAndSortsNewestFirst) {
  vault_rows();
  TimelineQuery q;
  q.include_breadcrumbs = true;
  auto data = load(q);
  const auto& s = data.stats;
  // The hidden photo is missing from the total. b.md is still pending overall but counts as failed
  // because its visual step failed.
  EXPECT_EQ(std::tuple(s.photos_total, s.photos_processed, s.photos_failed), std::tuple(2u, 1u, 1u));
  // The video's visual step is done, but its failed audio makes it failed, and it is then not
  // counted as pending although its status says so.
  EXPECT_EQ(std::tuple(s.videos_total, s.videos_processed, s.videos_failed, s.videos_pending), std::tuple(1u, 0u, 1u, 0u));
  // For memos the counters may overlap: m.md has status done and failed audio, so it is both the
  // one processed and the one failed.
  EXPECT_EQ(std::tuple(s.voice_memos_total, s.voice_memos_processed, s.voice_memos_failed), std::tuple(3u, 1u, 1u));
  // The memo with source CliImported is the one counted under apple_voice_memos, since no row here
  // carries that source itself.
  EXPECT_EQ(std::tuple(s.app_recorded_total, s.app_recorded_pending, s.media_folder_failed, s.apple_voice_memos_total,
                       s.apple_voice_memos_pending),
            std::tuple(1u, 1u, 1u, 1u, 1u));
  // Both time entries are counted, including the one from April that the page does not show.
  EXPECT_EQ(std::tuple(s.time_sessions_total, s.breadcrumbs_total), std::tuple(2u, 1u));
  // The index keeps no review status: every entry of it counts as not reviewed.
  EXPECT_EQ(std::tuple(s.reviewed_count, s.skipped_count, s.unreviewed_count), std::tuple(0u, 0u, 6u));
  // Two photos, one video and three memos make six. Time entries and breadcrumbs are not part of
  // this count.
  EXPECT_EQ(data.total_count, 6u);
  // The page's days (12 May to 14 May) bring the day's time entry and breadcrumb.
  EXPECT_EQ(ids(data), (std::vector<std::string>{"b.json#1", "t.json#1", "b.md", "a.md", "r.md", "m.md", "v.md", "c.md"}));

  // Four items belong to "me": a.md, r.md, m.md and v.md. Skipping one and taking two leaves r.md
  // and m.md. The time entry of 14 May is added on top, so a page can hold more items than its
  // limit.
  TimelineQuery paged;
  paged.limit = 2;
  paged.offset = 1;
  paged.identity_id = "me";
  auto page = load(paged);
  EXPECT_EQ(page.total_count, 4u);  // the other identity's photo and the memo without one are gone
  EXPECT_EQ(ids(page), (std::vector<std::string>{"t.json#1", "r.md", "m.md"}));
}

TEST_F(TimelineLoadTest, TypeModesAndTheFallbackOfAnEmptyIndex) {
  TimelineQuery q;
  // With no rows in the index the load scans the note files instead, and the registry folder holds
  // none. The year bands are then an empty list in the JSON, not a missing key.
  auto empty = load(q);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(codec::to_json(empty.stats).find(R"("year_bands":[])") != std::string::npos, true);

  vault_rows();
  // In this mode the time entries are the paged items themselves, so they make up total_count. The
  // start date removes the April one.
  q.asset_type = "time_entry";
  q.date_from = "2024-05-01";
  q.limit = 5;
  auto entries = load(q);
  EXPECT_EQ(ids(entries), std::vector<std::string>{"t.json#1"});
  EXPECT_EQ(entries.total_count, 1u);
  TimelineQuery photos;
  // Asking for one type also drops the time entries, although load switches them on. The hidden
  // photo now appears, sorted by its time between the other two.
  photos.asset_type = "photo";
  photos.include_hidden = true;
  auto only = load(photos);
  EXPECT_EQ(ids(only), (std::vector<std::string>{"b.md", "h.md", "a.md"}));
  // The type alone is enough to get breadcrumbs; the include flag is not set here.
  TimelineQuery crumbs;
  crumbs.asset_type = "breadcrumb";
  EXPECT_EQ(ids(load(crumbs)), std::vector<std::string>{"b.json#1"});

  TimelineQuery banded;
  banded.include_year_bands = true;
  const std::string json = codec::to_json(load(banded));
  EXPECT_NE(json.find(R"("year_bands":[{"year":2024,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("caption":null,)"), std::string::npos);
  // The later optional keys are left out when absent, never written as null.
  EXPECT_EQ(json.find(R"("people":null)"), std::string::npos) << json;
}

}  // namespace
}  // namespace qm::timeline_service

namespace qm::time_entry_scan {
namespace {
namespace fs = std::filesystem;

// Writes parsed logs into a folder of their own and reads them without an index. The files differ
// in where they lie and in what is wrong with them, so the expected list also shows what gets
// skipped.
TEST(TimeEntryScan, ParsedLogsStandInForTheIndex) {
  test::TempDir dir;
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the scan starts.
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((dir.path() / rel).parent_path());
    std::ofstream(dir.path() / rel) << text;
  };
  write("parsed-time-logs/Acme/data.json",
        R"({"metadata": {}, "entries": [)"
        R"({"gmtTimestamp": "2024-05-01 10:30", "hours": 1.5, "category": ".:: Acme / Website"},)"
        R"({"gmtTimestamp": "2024-05-01T12:00:00", "hours": 0.25, "client": "Acme", "comment": "call"},)"
        R"({"hours": 3},)"
        R"({"gmtTimestamp": "2024-05-02T10:30:00+02:00", "hours": 0.999, "category": ".::"}]})");
  // A folder that is itself called "data" yields no item, while the data.json directly under
  // parsed-time-logs does.
  write("parsed-time-logs/data/data.json", R"({"entries": [{"gmtTimestamp": "2024-05-01 10:30", "hours": 1}]})");
  write("parsed-time-logs/data.json", R"({"entries": [{"gmtTimestamp": "2024-04-30 23:30", "hours": 1}]})");
  write("parsed-time-logs/bad/data.json", R"({"entries": [{"hours": "two"}]})");
  // The count is higher than the four items below: an entry without a timestamp cannot be placed
  // on a day and never becomes an item.
  EXPECT_EQ(count_time_entries(dir.path()), 5u);
  auto items = time_session_items(dir.path(), std::nullopt, std::nullopt);
  std::vector<std::string> seen;
  for (const auto& i : items)
    seen.push_back(fmt::format("{} {} {} {} {}", i.id, i.title, i.date, *i.description, i.detected_origin.value_or("-")));
  // The texts are sorted first so that the test does not depend on the order in which files are
  // found.
  std::sort(seen.begin(), seen.end());
  // The timestamp marks the end, so the start is that minus the hours: 10:30 less 1.5 hours is
  // 09:00. For the last entry 10:30+02:00 is 08:30 UTC, and 0.999 hours is cut to 59 minutes for
  // the start, 07:31, but rounded to 1h in the text. The title is the folder's name. The number in
  // the id is the entry's position in its file, so skipped entries leave a gap.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "time-entry-data-0 Acme 2024-05-01 09:00 \u00b7 1h30m Acme / Website",
                      "time-entry-data-0 parsed-time-logs 2024-04-30 22:30 \u00b7 1h -",
                      "time-entry-data-1 Acme 2024-05-01 11:45 \u00b7 15m \u00b7 call -",
                      "time-entry-data-3 Acme 2024-05-02 07:31 \u00b7 1h ",
                  }));
  // Both ends of the range are inclusive, so one day given twice returns that day's two entries.
  EXPECT_EQ(time_session_items(dir.path(), "2024-05-01", "2024-05-01").size(), 2u);
  // An end date that cannot be read switches the whole range off: even the entry of 30 April,
  // before the start, comes back.
  EXPECT_EQ(time_session_items(dir.path(), "2024-05-01", "later").size(), 4u);
}

}  // namespace
}  // namespace qm::time_entry_scan
