/*
 * Runs the registry's read queries against a real SQLite index and compares whole answers,
 * including their order. The fixture opens an index below a temporary root; a test then writes
 * markdown notes, indexes them, and changes single rows through a second connection where a note
 * cannot express the value. Queries go through the first connection, so direct edits must be
 * committed before a query runs. Tests whose answers depend on calendar days also set the process
 * time zone, which must happen before the query is called.
 */
#include "registry/queries.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <ctime>
#include <set>

#include "registry/read.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"

namespace qm::registry {
namespace {
using namespace registry;
namespace fs = std::filesystem;

/// The process's local time zone for one test.
class LocalZone {
 public:
  // Setting TZ alone is not enough: tzset makes the C library read the variable again, so local
  // time conversions follow the new zone.
  explicit LocalZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~LocalZone() {
    // The guard has to go before tzset. Members are destroyed only after the destructor body, so
    // without this reset tzset would still read the test's zone and carry it into the next test.
    env_.reset();
    tzset();
  }

 private:
  // Optional only so that the destructor can end the override early, at a chosen point.
  std::optional<test::ScopedEnv> env_;
};

// The parse result is dereferenced unchecked, so pass only well-formed literals with a zone, such
// as 2024-01-02T00:00:00Z.
int64_t utc(const char* rfc3339) {
  return *frontmatter::parse_utc_seconds(rfc3339);
}

// Gives each test its own vault folder and index file below the temporary root, so rows never
// carry over from one test to another.
class RegistryQueriesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    registry = root() / "vault" / "Registry";
    fs::create_directories(registry);
    db_path = root() / "cache" / "registry_index.sqlite";
    auto idx = open(registry, db_path);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences an
    // empty index.
    ASSERT_TRUE(idx) << idx.error().display();
    index.emplace(*idx);
  }
  /// Writes an asset note below the "me" identity and indexes it.
  std::string add(const std::string& rel, const std::string& yaml) {
    // Every asset note carries a status; "pending" unless the case sets one.
    std::string fm = yaml.find("status: ") == 0 || yaml.find("\nstatus: ") != std::string::npos
                         ? yaml
                         : "status: pending\n" + yaml;
    // The yaml text must end with a newline, because the closing dashes are appended directly and
    // have to stand on a line of their own.
    fs::path note = write_file(registry / "me" / rel, "---\n" + fm + "---\n");
    auto st = upsert_item(*index, note);
    // EXPECT rather than ASSERT, since the fatal macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(st) << st.error().display();
    return note.string();
  }
  /// Fixed test statements on a second connection (rows the note writer cannot make).
  void sql(const std::string& text) {
    // The index's own connection stays open meanwhile, so this one waits up to 5000 ms for a lock
    // instead of failing at once. It closes on return, before the next query.
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
    db.exec(text);
  }
  // Built from the same parts as the path in add, so the strings compare equal to the stored
  // file_path.
  std::string path(const std::string& rel) { return (registry / "me" / rel).string(); }

  fs::path registry, db_path;
  // Empty until SetUp has opened the index, which needs the temporary root first.
  std::optional<RegistryIndex> index;
};

// Keeps the queue's order but drops the folders, so two notes with the same file name in different
// folders look alike here.
std::vector<std::string> paths_of(const std::vector<PendingItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(fs::path(i.file_path).filename().string());
  return out;
}

// ---- voice items ---------------------------------------------------------------------------

TEST_F(RegistryQueriesTest, VoiceItemsListEveryMemoNewestFirst) {
  // The overall status is done while the audio failed: the failure list below must go by
  // audio_status and not by status.
  add("voice/a.md",
      "captured_at: '2024-05-01T10:00:00Z'\nstatus: done\naudio_status: failed\nvoice_source: app_recorded\n"
      "duration_secs: 12\ntitle: Walk\ntranscript_only: true\n");
  add("voice/b.md", "audio_status: pending\n");
  add("photos/p.md", "captured_at: '2024-06-01T10:00:00Z'\nstatus: done\nvisual_status: failed\n");
  add("media/v.md", "media_type: video\naudio_status: failed\nvisual_status: failed\n");
  // 1714557600.7 is 0.7 seconds after a.md's 10:00:00, so b.md sorts first although both times
  // print the same once the fraction is cut. The inserted row is a voice memo with a NULL path.
  sql("UPDATE registry_items SET captured_at = 1714557600.7, status = NULL WHERE file_path LIKE '%/voice/b.md';"
      "INSERT INTO registry_items (file_path, item_type, captured_at) VALUES (NULL, 'voice_memo', 5)");

  auto memos = voice_items(*index);
  ASSERT_TRUE(memos) << memos.error().display();
  ASSERT_EQ(memos->size(), 2u);  // the row without a path is left out
  const VoiceMemo& a = (*memos)[1];
  const VoiceMemo& b = (*memos)[0];
  EXPECT_EQ(b.file_path, path("voice/b.md"));
  EXPECT_EQ(b.captured_at, "2024-05-01T10:00:00+00:00");  // fraction cut
  // The stored status is NULL here, and the reader fills in the default.
  EXPECT_EQ(b.status, "pending");
  EXPECT_EQ(a.captured_at, "2024-05-01T10:00:00+00:00");
  // The note says app_recorded; the answer uses the variant's spelling.
  EXPECT_EQ(a.voice_source, "AppRecorded");
  EXPECT_EQ(a.duration_secs, 12.0);
  EXPECT_EQ(a.title, "Walk");
  EXPECT_EQ(a.transcript_only, true);
  // A flag missing from the note stays unset and is not turned into false.
  EXPECT_EQ(a.transcription_accepted, std::nullopt);

  // A video can fail in both ways, so media/v.md belongs in both lists. It has no capture time and
  // comes after the dated item in each.
  auto audio = failed_audio_items(*index);
  auto visual = failed_visual_items(*index);
  ASSERT_TRUE(audio && visual);
  EXPECT_EQ(*audio, (std::vector<FailedItem>{{path("voice/a.md"), "voice_memo"},
                                             {path("media/v.md"), "video"}}));
  EXPECT_EQ(*visual, (std::vector<FailedItem>{{path("photos/p.md"), "photo"},
                                              {path("media/v.md"), "video"}}));
}

// No rows is a successful, empty answer and not an error. The window queries also get the full
// int64 range, so their bounds must cope with both extremes.
TEST_F(RegistryQueriesTest, EmptyIndexGivesEmptyAnswers) {
  EXPECT_TRUE(voice_items(*index)->empty());
  EXPECT_TRUE(pending_audio_items(*index, AudioQueue::All)->empty());
  auto pos = queue_positions(*index);
  ASSERT_TRUE(pos);
  EXPECT_TRUE(pos->audio.empty() && pos->visual.empty());
  EXPECT_TRUE(ocr_queue(*index, 10)->empty());
  EXPECT_TRUE(triage_queue(*index)->empty());
  EXPECT_TRUE(geocoding_batch(*index, 10, {})->empty());
  // The outer result says that the query worked; the inner optional says that no such note exists.
  EXPECT_EQ(*captured_at_of(*index, "nothing.md"), std::nullopt);
  EXPECT_TRUE(year_bands(*index, std::nullopt)->empty());
  EXPECT_TRUE(query_items(*index, {})->empty());
  EXPECT_TRUE(index_empty_or_unreadable(*index));
  EXPECT_EQ(*find_by_photo_uuid(*index, "x"), std::nullopt);
  EXPECT_TRUE(people_in_window(*index, INT64_MIN, INT64_MAX)->empty());
  EXPECT_TRUE(places_in_window(*index, INT64_MIN, INT64_MAX)->empty());
  EXPECT_EQ(photos_in_period(*index, INT64_MIN, INT64_MAX)->total, 0u);
  EXPECT_TRUE(breadcrumbs_in_range(*index, std::nullopt, std::nullopt)->empty());
}

// ---- work queues -----------------------------------------------------------------------------

TEST_F(RegistryQueriesTest, AudioQueueOrderAndPositions) {
  // App recordings go first whatever their age: this one is from 2019 and still leads the queue.
  add("voice/old-app.md",
      "captured_at: '2019-01-01T00:00:00Z'\naudio_status: pending\nvoice_source: app_recorded\n");
  // The folder is matched without regard to case, so Media ranks as the media folder, ahead of the
  // newer library memo.
  add("Media/today.md",
      "captured_at: '2024-06-01T00:00:00Z'\naudio_status: pending\nmedia_type: video\n"
      "visual_status: pending\n");
  // The folder name merely contains "media", so it gets no such rank: this clip ends up last,
  // behind even the undated memo.
  add("multimedia/clip.md",
      "captured_at: '2024-06-02T00:00:00Z'\naudio_status: pending\nmedia_type: video\n");
  add("voice/library.md",
      "captured_at: '2024-06-03T00:00:00Z'\naudio_status: pending\nvoice_source: apple_voice_memos\n");
  add("voice/undated.md", "audio_status: pending\n");
  add("voice/twin-a.md", "captured_at: '2020-01-01T00:00:00Z'\naudio_status: pending\n");
  add("voice/twin-b.md", "captured_at: '2020-01-01T00:00:00Z'\naudio_status: pending\n");
  add("voice/done.md", "captured_at: '2024-06-03T00:00:00Z'\naudio_status: done\n");
  // The twins share a capture time, so the index time decides between them, the later one first:
  // twin-b before twin-a.
  sql("UPDATE registry_items SET indexed_at = '2024-01-01 00:00:00' WHERE file_path LIKE '%twin-a.md';"
      "UPDATE registry_items SET indexed_at = '2024-01-02 00:00:00' WHERE file_path LIKE '%twin-b.md'");

  const std::vector<std::string> expected = {"old-app.md", "today.md",   "library.md", "twin-b.md",
                                             "twin-a.md",  "undated.md", "clip.md"};
  auto queue = pending_audio_items(*index, AudioQueue::All);
  ASSERT_TRUE(queue);
  EXPECT_EQ(paths_of(*queue), expected);
  // The restricted queue filters by voice source and leaves out the other pending memos, those
  // without a source included.
  EXPECT_EQ(paths_of(*pending_audio_items(*index, AudioQueue::AppRecordedOnly)),
            std::vector<std::string>{"old-app.md"});

  auto pos = queue_positions(*index);
  ASSERT_TRUE(pos);
  ASSERT_EQ(pos->audio.size(), expected.size());
  // The item is a reference into the vector, so its address minus the start gives its index;
  // adding one gives the 1-based position. A copied loop variable would break this sum.
  for (const auto& item : *queue)
    EXPECT_EQ(pos->audio.at(item.file_path), &item - queue->data() + 1) << item.file_path;
  // The media video waits for a caption too, with its own place there.
  EXPECT_EQ(pos->visual, (std::map<std::string, int64_t>{{path("Media/today.md"), 1}}));
}

TEST_F(RegistryQueriesTest, VisualQueueHoldsBackRetriesAndPutsMediaFirst) {
  // Expected order: the media folder first, then the other notes by capture time from new to old,
  // and undated ones last.
  add("photos/new.md", "captured_at: '2024-06-02T00:00:00Z'\nvisual_status: pending\n");
  add("photos/old.md", "captured_at: '2020-06-02T00:00:00Z'\nvisual_status: pending\n");
  add("photos/undated.md", "visual_status: pending\n");
  add("media/old.md", "captured_at: '2019-06-02T00:00:00Z'\nvisual_status: pending\n");
  add("photos/held.md", "captured_at: '2024-06-02T00:00:00Z'\nvisual_status: pending\n");
  add("photos/due.md", "captured_at: '2010-06-02T00:00:00Z'\nvisual_status: pending\n");
  add("photos/done.md", "captured_at: '2024-06-02T00:00:00Z'\nvisual_status: done\n");
  // A retry time in the future keeps a note out of the queue. One that has passed puts it back at
  // its normal place by date, so due.md from 2010 follows the 2020 photo. The 100 seconds leave
  // room for a slow run.
  sql("UPDATE registry_items SET caption_retry_after = unixepoch() + 100 WHERE file_path LIKE '%held.md';"
      "UPDATE registry_items SET caption_retry_after = unixepoch() - 1 WHERE file_path LIKE '%due.md'");
  auto items = pending_visual_items(*index);
  ASSERT_TRUE(items);
  EXPECT_EQ(paths_of(*items),
            (std::vector<std::string>{"old.md", "new.md", "old.md", "due.md", "undated.md"}));
  // Two notes are called old.md, so only the full path proves that the media one leads.
  EXPECT_EQ((*items)[0].file_path, path("media/old.md"));
  auto pos = queue_positions(*index);
  ASSERT_TRUE(pos);
  // Positions must be counted over the same filtered rows as the queue; counting held.md as well
  // would shift the numbers after it.
  for (const auto& item : *items)
    EXPECT_EQ(pos->visual.at(item.file_path), &item - items->data() + 1);
}

TEST_F(RegistryQueriesTest, OcrTriageAndLookUps) {
  // Captioned, without OCR text and not triaged, so it belongs in both queues. b.md already has
  // text and still waits for its caption, so it belongs in neither.
  add("photos/a.md",
      "captured_at: '2024-01-02T00:00:00Z'\nphoto_uuid: A\nvisual_status: done\nsource_file: /s/x.jpg\n");
  add("photos/b.md",
      "captured_at: '2024-01-01T00:00:00Z'\nphoto_uuid: B\nocr_text: words\nvisual_status: pending\n");
  add("photos/c.md",
      "captured_at: '2024-01-03T00:00:00Z'\nphoto_uuid: C\nvisual_status: done\ntriage_status: done\n");
  add("media/v.md", "media_type: video\nphoto_uuid: V\naudio_status: done\n");
  // Six notes share one source file, one more than the five that the lookup returns.
  for (int i = 0; i < 6; ++i)
    add(fmt::format("voice/copy{}.md", i), "source_file: /s/shared.jpg\n");

  // c.md is triaged but still has no text, so it stays in the OCR queue; the newer capture comes
  // first.
  EXPECT_EQ(*ocr_queue(*index, 10),
            (std::vector<OcrQueueEntry>{{path("photos/c.md"), "C"}, {path("photos/a.md"), "A"}}));
  EXPECT_EQ(ocr_queue(*index, 1)->size(), 1u);
  EXPECT_TRUE(ocr_queue(*index, 0)->empty());
  // A finished step of either kind qualifies: the caption for a.md, the audio for the video. c.md
  // is out because its triage is done.
  EXPECT_EQ(*triage_queue(*index),
            (std::vector<std::string>{path("photos/a.md"), path("media/v.md")}));

  EXPECT_EQ(find_by_source_file(*index, "/s/shared.jpg")->size(), 5u);
  EXPECT_EQ(*find_by_source_file(*index, "/s/x.jpg"),
            std::vector<std::string>{path("photos/a.md")});
  // The source path is compared as exact text: percent and underscore are no wildcards, and upper
  // case does not match lower case.
  for (const char* pattern : {"%", "/s/%", "/S/X.JPG", "/s/_.jpg"})
    EXPECT_TRUE(find_by_source_file(*index, pattern)->empty()) << pattern;

  EXPECT_EQ(*captured_at_of(*index, path("photos/a.md")), utc("2024-01-02T00:00:00Z"));
  EXPECT_EQ(*captured_at_of(*index, path("media/v.md")), std::nullopt);
  // Stores a fractional capture time, which the strict reader must refuse, whereas voice_items
  // cuts the fraction.
  sql("UPDATE registry_items SET captured_at = 1.5 WHERE file_path LIKE '%/b.md'");
  EXPECT_FALSE(
      captured_at_of(*index, path("photos/b.md")));  // not an integer: an error, not a guess
}

TEST_F(RegistryQueriesTest, GeocodingBatch) {
  add("photos/stockholm.md",
      "captured_at: '2024-01-05T00:00:00Z'\nlatitude: 59.3293\nlongitude: 18.0686\n");
  // Latitude 90 is the edge of the valid range and must still be accepted.
  add("photos/pole.md", "captured_at: '2024-01-04T00:00:00Z'\nlatitude: 90.0\nlongitude: 10.0\n");
  add("photos/named.md",
      "captured_at: '2024-01-03T00:00:00Z'\nlatitude: 1.0\nlongitude: 1.0\nlocality: Town\n");
  add("photos/island.md", "captured_at: '2024-01-02T00:00:00Z'\nlatitude: 2.0\nlongitude: 2.0\n");
  add("voice/memo.md", "captured_at: '2024-01-06T00:00:00Z'\nlatitude: 3.0\nlongitude: 3.0\n");
  // A row at exactly 0,0 is left out of the batch, as is the one that already has a locality and
  // the voice memo.
  sql("UPDATE registry_items SET latitude = 0.0, longitude = 0.0 WHERE file_path LIKE '%island.md'");

  auto names = [&](const std::vector<std::string>& excluded) {
    std::vector<std::string> out;
    auto batch = geocoding_batch(*index, 10, excluded);
    EXPECT_TRUE(batch);
    for (const auto& e : *batch)
      out.push_back(fs::path(e.file_path).stem().string());
    return out;
  };
  EXPECT_EQ(names({}), (std::vector<std::string>{"stockholm", "pole"}));
  EXPECT_EQ(geocoding_batch(*index, 1, {})->size(), 1u);
  // Exclusion keys are the coordinates in thousandths of a degree, rounded to the nearest: 59.3293
  // gives 59329 and 18.0686 gives 18069, not 18068. The 4999 fillers match no expected item and
  // only bring the list up to its limit.
  std::vector<std::string> keys(4999, "0,0");
  keys.push_back("59329,18069");
  EXPECT_EQ(names(keys), std::vector<std::string>{"pole"});  // 5000 keys still apply
  // One key past the limit drops the whole list, so Stockholm comes back although its key is still
  // in it.
  keys.push_back("1,1");
  EXPECT_EQ(names(keys), (std::vector<std::string>{"stockholm", "pole"}));  // 5001: not applied
  auto first = (*geocoding_batch(*index, 1, {}))[0];
  EXPECT_DOUBLE_EQ(first.latitude, 59.3293);
  EXPECT_DOUBLE_EQ(first.longitude, 18.0686);
}

// ---- year bands and counts
// ------------------------------------------------------------------------

TEST_F(RegistryQueriesTest, YearBandsAreUtcYearsWithWeekSlots) {
  // Tokyo is nine hours ahead of UTC, so any use of local time would move items near New Year into
  // the wrong year.
  LocalZone tokyo("Asia/Tokyo");
  // 00:30 on New Year's Day in Tokyo is still the old year in UTC.
  add("photos/newyear.md",
      "captured_at: '2024-01-01T00:30:00+09:00'\nstatus: done\nidentity: me\n");
  add("photos/sunday.md",
      "captured_at: '2023-12-31T10:00:00Z'\nstatus: pending\nidentity: me\n");  // week 52
  add("photos/monday.md",
      "captured_at: '2023-01-02T10:00:00Z'\nstatus: done\nidentity: me\n");  // week 1
  add("voice/early.md",
      "captured_at: '2022-01-01T10:00:00Z'\nstatus: done\nidentity: me\n");  // week 0
  // An item without a capture time belongs to no year, yet count_items below still includes it.
  add("photos/undated.md", "status: done\nidentity: me\n");
  // 1700000000 lies in November 2023, so a time entry that was counted would raise that year's
  // totals. The other row lies before 1970 and has a negative time, a NULL status and another
  // identity.
  sql("INSERT INTO registry_items (file_path, item_type, captured_at, status, identity_id) VALUES "
      "('log#1', 'time_entry', 1700000000, 'done', 'me'), ('moon', 'video', -14182980, NULL, "
      "'other')");

  auto bands = year_bands(*index, std::nullopt);
  ASSERT_TRUE(bands) << bands.error().display();
  std::vector<int32_t> years;
  for (const auto& b : *bands)
    years.push_back(b.year);
  ASSERT_EQ(years, (std::vector<int32_t>{2023, 2022, 1969}));
  const YearBand& y2023 = (*bands)[0];
  EXPECT_EQ(y2023.total_assets, 3);
  // Of the three items in 2023 only the one from Sunday is still pending.
  EXPECT_EQ(y2023.processed_assets, 2);
  EXPECT_EQ(y2023.total_photos, 3);
  EXPECT_EQ(y2023.total_time_sessions, 0);
  EXPECT_EQ(y2023.earliest_date, "2023-01-02");
  EXPECT_EQ(y2023.latest_date, "2023-12-31");  // UTC, not Tokyo's 2024-01-01
  // The slots run from 0 to 51 and weeks start on Monday, the days before the first Monday being
  // week 0. 2023 began on a Sunday, so 2 January opens week 1 and 31 December falls in week 52,
  // past the last slot.
  ASSERT_EQ(y2023.weeks.size(), 52u);
  EXPECT_EQ(y2023.weeks[1], (WeekBand{1, 1, 0, 0, 0, 1}));
  int64_t in_slots = 0;
  for (const auto& w : y2023.weeks)
    in_slots += w.total;
  EXPECT_EQ(in_slots, 1);  // both 31 December items fall in week 52: counted, not slotted
  // 1 January 2022 was a Saturday, before the year's first Monday, so the memo sits in slot 0.
  EXPECT_EQ((*bands)[1].weeks[0], (WeekBand{1, 0, 0, 1, 0, 1}));
  EXPECT_EQ((*bands)[2].earliest_date, "1969-07-20");
  EXPECT_EQ((*bands)[2].total_videos, 1);
  EXPECT_FALSE((*bands)[0].currently_processing_month);

  // The identity filter removes the 1969 item, and a year left with no items gets no band at all.
  auto mine = year_bands(*index, std::string("me"));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 2u);
  EXPECT_TRUE(year_bands(*index, std::string("nobody"))->empty());

  // Five notes and two inserted rows: the plain count takes undated items and time entries too.
  EXPECT_EQ(*count_items(*index), 7u);
  EXPECT_EQ(*count_time_entries(*index), 1);
}

TEST_F(RegistryQueriesTest, BandDateText) {
  // Negative seconds must round down to the day before, so -1 is still 1969. 253402300799 is the
  // last second of year 9999; anything later has no four-digit year and gives empty text, as does
  // the lowest int64.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01"},          {-1, "1969-12-31"},
      {1709251199, "2024-02-29"}, {253402300799, "9999-12-31"},
      {253402300800, ""},         {INT64_MIN, ""}};
  for (auto [secs, text] : cases)
    EXPECT_EQ(band_date_text(secs), text) << secs;
}

TEST_F(RegistryQueriesTest, CountPhotosWithUuidLeavesOutHiddenOnes) {
  add("photos/a.md", "captured_at: '2024-02-01T00:00:00Z'\nphoto_uuid: A\n");
  add("photos/b.md", "captured_at: '2024-03-01T00:00:00Z'\nphoto_uuid: B\nis_hidden: true\n");
  add("photos/c.md", "captured_at: '2024-01-01T00:00:00Z'\nphoto_uuid: C\nis_hidden: false\n");
  // Has a uuid but is a video, so neither the count nor the list includes it.
  add("media/v.md", "photo_uuid: V\nmedia_type: video\n");
  EXPECT_EQ(*count_photos_with_uuid(*index), 2);
  // A note without the hidden key counts just like one that says false. The list runs from the
  // newest capture to the oldest.
  EXPECT_EQ(*photo_uuids(*index, 10), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(photo_uuids(*index, 1)->size(), 1u);
}

// ---- item listing
// ------------------------------------------------------------------------------------

TEST_F(RegistryQueriesTest, LocalMidnightFindsTheFirstSecondOfTheDay) {
  // Expected times are written in UTC, so they do not depend on the zone under test. Impossible or
  // loosely written dates must give no value; rolling 30 February over to 1 March would be wrong.
  struct Case {
    const char* zone;
    const char* date;
    int days_after;
    std::optional<int64_t> expected;
  } cases[] = {
      {"America/New_York", "2024-03-10", 0, utc("2024-03-10T05:00:00Z")},
      {"America/New_York", "2024-03-10", 1, utc("2024-03-11T04:00:00Z")},  // a 23-hour day
      {"America/Santiago", "2023-09-03", 0,
       utc("2023-09-03T04:00:00Z")},  // midnight skipped: 01:00
      {"Asia/Tokyo", "2024-12-31", 1, utc("2024-12-31T15:00:00Z")},
      {"UTC", "2024-02-30", 0, std::nullopt},
      {"UTC", "2024-2-3", 0, std::nullopt},
      {"UTC", "20x4-02-03", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the previous zone is restored before the next case sets
    // its own.
    LocalZone zone(c.zone);
    EXPECT_EQ(local_midnight(c.date, c.days_after), c.expected) << c.zone << " " << c.date;
  }
}

TEST_F(RegistryQueriesTest, QueryItemsFiltersPagesAndOrders) {
  // The clocks go forward in New York on 10 March 2024, so that day has only 23 hours. Adding
  // 86400 seconds to its midnight would let next.md slip into it.
  LocalZone zone("America/New_York");
  add("photos/late.md", "captured_at: '2024-03-10T23:59:59-04:00'\nstatus: done\nphoto_uuid: L\n");
  add("photos/next.md", "captured_at: '2024-03-11T00:00:00-04:00'\nstatus: pending\n");
  add("photos/early.md",
      "captured_at: '2024-03-09T12:00:00-05:00'\nstatus: done\npeople: [' Ann ', ' Bob']\n");
  add("voice/memo.md", "captured_at: '2024-03-10T12:00:00-04:00'\nstatus: done\n");
  add("photos/undated.md", "status: done\n");
  // 1710000000 is 9 March 2024, inside the ranges asked for below, so only their type keeps these
  // two rows out.
  sql("INSERT INTO registry_items (file_path, item_type, captured_at, status) VALUES "
      "('t#1', 'time_entry', 1710000000, 'done'), ('b#1', 'breadcrumb', 1710000000, 'done')");

  // Assumes that each listed item has a file path, since it is dereferenced unchecked.
  auto names = [&](ItemQuery q) {
    std::vector<std::string> out;
    auto items = query_items(*index, q);
    EXPECT_TRUE(items) << items.error().display();
    for (const auto& i : *items)
      out.push_back(fs::path(*i.file_path).stem().string());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({}), (V{"next", "late", "memo", "early", "undated"}));
  // The end date counts in full: late.md, in the day's last second, is in, and next.md, one second
  // later, is out. Any bound also removes undated items.
  EXPECT_EQ(names({.end_date = "2024-03-10"}), (V{"late", "memo", "early"}));
  EXPECT_EQ(names({.start_date = "2024-03-10", .end_date = "2024-03-10"}), (V{"late", "memo"}));
  // A date that cannot be parsed is ignored as a filter and does not empty the list.
  EXPECT_EQ(names({.start_date = "2024-02-30"}), names({}));
  EXPECT_EQ(names({.item_type = "photo", .status = "done"}), (V{"late", "early", "undated"}));
  EXPECT_EQ(names({.status = "done"}), (V{"late", "memo", "early", "undated"}));
  // Pages count from zero: page 1 with two per page skips next and late. Page 3 would start at row
  // six of five and is empty, not an error.
  EXPECT_EQ(names({.page = 1, .limit = 2}), (V{"memo", "early"}));
  EXPECT_EQ(names({.page = 3, .limit = 2}), V{});
  // The type is compared as one plain value, so wildcards and quotes inside it match nothing. The
  // two log types give nothing even when asked for by name.
  for (const char* type : {"time_entry", "breadcrumb", "%", "photo' OR '1'='1"})
    EXPECT_EQ(names({.item_type = type}), V{}) << type;

  auto items = *query_items(*index, {.item_type = "photo", .end_date = "2024-03-09"});
  ASSERT_EQ(items.size(), 1u);
  // early.md has no photo uuid, so its id falls back to a fixed word.
  EXPECT_EQ(items[0].id, "photo-unknown");
  EXPECT_EQ(items[0].date, "2024-03-09");
  EXPECT_EQ(items[0].people, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_FALSE(index_empty_or_unreadable(*index));

  auto found = find_by_photo_uuid(*index, "L");
  // Checks both layers: that the query worked and that it found a note.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->file_path, path("photos/late.md"));
  EXPECT_EQ((*found)->captured_at, utc("2024-03-11T03:59:59Z"));
}

// ---- photos, people, places
// ------------------------------------------------------------------------------

TEST_F(RegistryQueriesTest, PeoplePlacesAndPeriods) {
  add("photos/a.md",
      "captured_at: '2024-01-01T00:00:00Z'\nphoto_uuid: A\npeople: [Ann, Bob, '', 'Ann ']\n"
      "location_name: Beach\nvisual_status: pending\n");
  add("photos/b.md",
      "captured_at: '2024-01-01T12:00:00Z'\nphoto_uuid: B\npeople: [ann]\nlocality: Town\n"
      "latitude: 1.0\nlongitude: 1.0\nvisual_status: failed\n");
  add("media/c.md",
      "captured_at: '2024-01-01T18:00:00Z'\nmedia_type: video\nphoto_uuid: C\nlocality: Town\n"
      "no_location: true\nvisual_status: processing\n");
  add("photos/d.md",
      "captured_at: '2024-01-02T00:00:00Z'\nphoto_uuid: D\npeople: [Zed]\nlocation_name: Beach\n");
  add("voice/m.md", "captured_at: '2024-01-01T01:00:00Z'\npeople: [Ann]\n");
  // An empty location name, unlike a missing one, does not fall back to the locality: b.md is
  // counted under empty text and not under Town.
  sql("UPDATE registry_items SET location_name = '' WHERE file_path LIKE '%/b.md'");
  // The window includes its start and excludes its end: a.md lies exactly on the start and counts,
  // d.md lies exactly on the end and does not, so Zed is missing and Beach counts once.
  int64_t start = utc("2024-01-01T00:00:00Z"), end = utc("2024-01-02T00:00:00Z");

  // Names with equal counts come in no set order.
  auto people = *people_in_window(*index, start, end);
  // Sorting starts at the second entry, so the query itself must still put the highest count
  // first. Ann and ann stay separate names, and the empty one is dropped.
  std::sort(people.begin() + 1, people.end(),
            [](const NameCount& a, const NameCount& b) { return a.name < b.name; });
  EXPECT_EQ(people, (std::vector<NameCount>{{"Ann", 2}, {"Bob", 1}, {"ann", 1}}));
  auto places = *places_in_window(*index, start, end);
  std::map<std::string, uint64_t> by_name;
  for (const auto& p : places)
    by_name[p.name] = p.count;
  EXPECT_EQ(by_name, (std::map<std::string, uint64_t>{{"", 1}, {"Beach", 1}, {"Town", 1}}));

  auto scan = photos_in_period(*index, start, end);
  ASSERT_TRUE(scan);
  // The video counts as well, but the voice memo in the same window does not.
  EXPECT_EQ(scan->total, 3u);
  std::set<std::string> waiting;
  for (const auto& w : scan->waiting)
    waiting.insert(fs::path(w.file_path).filename().string());
  // Pending and processing both count as waiting; b.md has failed and does not.
  EXPECT_EQ(waiting, (std::set<std::string>{"a.md", "c.md"}));

  // Candidates: no people yet, or no latitude without a no-location mark.
  std::vector<std::string> candidates;
  auto found = people_location_candidates(*index, 10);
  ASSERT_TRUE(found);
  for (const auto& c : *found)
    candidates.push_back(*c.photo_uuid);
  // b.md has both people and a latitude, so it is no candidate. The others come newest first.
  EXPECT_EQ(candidates, (std::vector<std::string>{"D", "C", "A"}));
}

// ---- breadcrumbs
// ------------------------------------------------------------------------------------------

TEST_F(RegistryQueriesTest, BreadcrumbsOfARange) {
  // Berlin is one hour ahead of UTC in January. 1704063600 is 23:00 UTC on 31 December and so the
  // first second of 1 January there; 1704149999 is the last second of that day, and 1704150000
  // already belongs to 2 January.
  LocalZone zone("Europe/Berlin");
  fs::path data = write_file(
      "vault/Notes/parsed-time-logs/health/data.json",
      R"({"metadata": {"itemType": "breadcrumb"}, "entries": [)"
      R"({"ts": 1704063600, "source": "Steps", "source_detail": "Walk", "hours": 2.5, "text": "10k"},)"
      R"({"ts": 1704149999, "source": "", "source_detail": "", "hours": 3},)"
      R"({"ts": 1704150000, "hours": 0},)"
      R"({"source_detail": "P", "hours": -1}]})");
  ASSERT_TRUE(index_time_log_file(*index, data));
  // The first row holds text where hours should be a number, the second has a path without a hash
  // sign.
  sql("INSERT INTO registry_items (file_path, item_type, captured_at, time_hours) VALUES "
      "('odd', 'breadcrumb', 1704100000, 'lots'), ('nohash', 'breadcrumb', 1704100001, NULL)");

  auto all = breadcrumbs_in_range(*index, std::nullopt, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);  // the row with text hours is skipped
  const TimelineItem& walk = (*all)[3];
  // The id is made of the log's folder name and the entry's position in the file, counted from
  // zero.
  EXPECT_EQ(walk.id, "breadcrumb-health-entry-0");
  EXPECT_EQ(walk.title, "Steps");
  EXPECT_EQ(walk.description, "Walk / 2.5h");
  EXPECT_EQ(walk.transcription, "10k");
  EXPECT_EQ(walk.date, "2024-01-01");  // 00:00 in Berlin
  // Timestamps are in milliseconds, while the log stores seconds.
  EXPECT_EQ(walk.timestamp, 1704063600000);
  EXPECT_TRUE(walk.processed);
  // Without a hash sign in the path no log name can be read from it, so the id says unknown.
  EXPECT_EQ((*all)[2].id, "breadcrumb-unknown-nohash");
  EXPECT_EQ((*all)[2].title, "Breadcrumb");
  // An empty source is kept as the title; only a missing one gives the default word.
  EXPECT_EQ((*all)[1].title, "");
  EXPECT_EQ((*all)[1].description, "3.0h");
  // Hours show up in the description only above zero: 0 without a detail leaves no description,
  // and -1 with a detail leaves the detail alone.
  EXPECT_EQ((*all)[0].description, std::nullopt);
  // The entry without a time sorts last and gets timestamp 0.
  const TimelineItem& undated = all->back();
  EXPECT_EQ(undated.date, "unknown");
  EXPECT_EQ(undated.timestamp, 0);
  EXPECT_EQ(undated.description, "P");

  // Both dates are local and inclusive, so the entry in the first second of 2 January drops out,
  // and so does the undated one.
  auto day = breadcrumbs_in_range(*index, std::string("2024-01-01"), std::string("2024-01-01"));
  ASSERT_TRUE(day);
  std::vector<std::string> ids;
  for (const auto& i : *day)
    ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"breadcrumb-health-entry-1", "breadcrumb-unknown-nohash",
                                           "breadcrumb-health-entry-0"}));
}

// A byte that starts no well-formed character is text, even before a space:
// it was once decoded with the space as a no-break space and trimmed away.
TEST(RegistryListText, IllFormedBytesAreNeverWhiteSpace) {
  // C2 A0 is a no-break space and E2 80 83 an em space, so both are trimmed around Cy. A lone C2,
  // or E2 80 before a newline, is incomplete and stays. The literal is split before Cy because the
  // C would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(split_list_text("Ann ,\xC2 Bob,\xC2\xA0"
                            "Cy\xE2\x80\x83,\xE2\x80\nDee"),
            (std::vector<std::string>{"Ann", "\xC2 Bob", "Cy", "\xE2\x80\nDee"}));
}

}  // namespace
}  // namespace qm::registry
