// The rollup processor over notes and an index made here: the day body hour
// by hour, the order in which pending notes are taken, a claim that keeps
// keys it does not own, an unreadable note passed over, and a failed body
// held back with a growing delay.

#include "workers/rollup_processor.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "registry/index.hpp"
#include "registry/slot.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"

namespace qm::rollup_processor {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// 2024-05-14 00:00 UTC, a Tuesday.
constexpr std::int64_t kMay14 = 1715644800;

// Each test gets a vault with a Registry folder, an index file opened over it and published in the
// slot, and a recorder for events. Tests put rows in the index and pending notes under Notes, then
// call the processor directly or tick by tick. The time zone is held at UTC because the day body
// shows local times.
class RollupProcessorTest : public test::TempEnvTest {
 protected:
  // The Registry folder must exist before the index is opened over it. A failed assertion here
  // makes GoogleTest skip the test body, so no test runs with an empty slot.
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(root() / "vault/Registry");
    db_path = root() / "index.sqlite";
    auto opened = registry::open(root() / "vault/Registry", db_path);
    ASSERT_TRUE(opened) << opened.error().display();
    slot.publish(std::move(*opened));
  }
  fs::path notes() const { return root() / "vault/Notes"; }
  // Rows go in through a second connection to the same file while the slot holds its own, hence
  // the 5000 ms wait on a locked database. Each insert commits by itself, so the slot's connection
  // sees it at its next read.
  void row(const std::string& columns, const std::string& values) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
    db.exec("INSERT INTO registry_items (" + columns + ") VALUES (" + values + ")");
  }
  // The caller's column list must begin with path, type, time and status, and end with the four
  // columns that rest fills. The values are pasted in as SQL, so text in rest brings its own
  // quotes and may not contain a single one.
  std::string capture(const std::string& path, const char* type, std::int64_t at, const std::string& rest = "NULL, NULL, NULL, NULL") {
    return fmt::format("'{}', '{}', {}, 'done', {}", path, type, at, rest);
  }
  // The keys passed in must end with a line feed, as more keys follow directly. "mood" is a key
  // the processor does not own, and the placeholder body shows later whether the note was really
  // rewritten.
  void pending_note(const std::string& rel, const std::string& keys) {
    write_file("vault/Notes/" + rel, "---\n" + keys +
                                         "rollup_status: pending\nrollup_version: static-v1\nlock: null\n"
                                         "created_at: '2024-05-15T04:00:00+00:00'\nmood: calm\n---\n\n# Placeholder\n");
  }
  RollupFrontmatter front(const std::string& rel) {
    auto parts = frontmatter::split(test::read_file(notes() / rel)).value();
    return rollup_frontmatter::parse(parts.yaml).value();
  }
  fs::path db_path;
  RegistrySlot slot;
  test::EventRecorder events;
  test::ScopedTimeZone utc{"UTC"};
};

TEST(RollupDayPieces, SnippetsLinksAndTimes) {
  // Each line break character becomes one space, so \r\n leaves two, and the ends are trimmed.
  EXPECT_EQ(snippet("  line one\r\nline two  ", 50), "line one  line two");
  // The limit counts bytes: 59 letters and a two-byte é make 61. A cut at 60 would split the é, so
  // it goes back to 59 and adds the dots.
  EXPECT_EQ(snippet(std::string(59, 'a') + "é", 60), std::string(59, 'a') + "...");
  EXPECT_EQ(snippet(" \n ", 5), "");
  EXPECT_EQ(relative_link("/v/Notes/a/b.md", "/v/Notes"), "a/b.md");
  // Registry lies beside Notes, so the link climbs one folder. A path that does not share the
  // vault, below, stays absolute.
  EXPECT_EQ(relative_link("/v/Registry/me/photos/p.md", "/v/Notes"), "../Registry/me/photos/p.md");
  EXPECT_EQ(relative_link("/elsewhere/p.md", "/v/Notes"), "/elsewhere/p.md");
  test::ScopedTimeZone zone("Europe/Stockholm");
  // The label takes milliseconds and shows local time: midnight UTC in May is 02:00 in Stockholm,
  // on summer time.
  EXPECT_EQ(local_time_label(kMay14 * 1000), "02:00");
}

// The body has an hourly timeline in ascending order, then the captures by type, then people,
// places and totals. Photos in the type list run the other way, newest first.
TEST_F(RollupProcessorTest, ADayIsLaidOutHourByHourFromTheIndex) {
  const std::string cols = "file_path, item_type, captured_at, status, caption, transcription, people, location_name";
  const std::string reg = (root() / "vault/Registry/me").string();
  const std::string long_caption = "A long caption about the harbour at dawn, with boats and gulls all around";
  // The later photo is inserted first, so the order in the body must come from the capture times
  // and not from the rows.
  row(cols, capture(reg + "/photos/late.md", "photo", kMay14 + 9 * 3600 + 59 * 60,
                    "'Late one', NULL, 'Ann, Bo', 'Harbour'"));
  row(cols, capture(reg + "/photos/early.md", "photo", kMay14 + 9 * 3600 + 5 * 60,
                    "'" + long_caption + "', NULL, 'Ann', 'Harbour'"));
  // Without a caption the transcription is the text, with its line break turned into a space. This
  // memo has the same minute as the early photo and comes before it in the timeline.
  row(cols, capture(reg + "/voice/memo.md", "voice_memo", kMay14 + 9 * 3600 + 5 * 60,
                    "NULL, 'Remember the\nkeys', NULL, NULL"));
  row(cols, capture(reg + "/media/clip.md", "video", kMay14 + 14 * 3600, "NULL, NULL, 'Ann', NULL"));
  // A document falls within the day but is of a type the body does not show: no 15:00 hour appears
  // for it.
  row(cols, capture(reg + "/other/x.md", "document", kMay14 + 15 * 3600));
  // One minute past the next midnight is outside the day; if it were counted, Ann would have four.
  row(cols, capture(reg + "/photos/next.md", "photo", kMay14 + 86400 + 60, "NULL, NULL, 'Ann', NULL"));
  const std::string tcols = "file_path, item_type, captured_at, time_hours, time_log_name";
  // Both halves round to the even digit: 1.25 is shown as 1.2h in the timeline, and the sum 1.25 +
  // 0.5 = 1.75 as 1.8 hours.
  row(tcols, fmt::format("'t#1', 'time_entry', {}, 1.25, 'acme'", kMay14 + 11 * 3600));
  row(tcols, fmt::format("'t#2', 'time_entry', {}, 0.5, 'acme'", kMay14 + 12 * 3600));
  // An entry with neither hours nor a name is called Time Entry; its timeline line has no figure,
  // and the list by type gives 0.0 hours.
  row(tcols, fmt::format("'t#3', 'time_entry', {}, NULL, NULL", kMay14 + 13 * 3600));

  auto body = slot.with_index([&](const RegistryIndex* index) {
    return hour_timeline(index, notes(), year(2024) / May / 14);
  });
  ASSERT_TRUE(body) << body.error().display();
  // The long caption is cut to 60 bytes in the timeline and whole in the list by type. Image links
  // point at a .jpg beside the capture's note. Ann's three come from the two photos and the clip.
  EXPECT_EQ(*body,
            "# Daily Entry - Tuesday, May 14, 2024\n\n"
            "## Hour by Hour Timeline\n\n*Use this timeline to reconstruct your day's activities.*\n\n"
            "### 09:00 - 09:59\n"
            "- \U0001F399\uFE0F **09:05** - Remember the keys\n"
            "- \U0001F4F7 **09:05** - " + long_caption.substr(0, 60) + "...\n"
            "  ![](../Registry/me/photos/early.jpg)\n"
            "- \U0001F4F7 **09:59** - Late one\n"
            "  ![](../Registry/me/photos/late.jpg)\n\n"
            "### 11:00 - 11:59\n- \u23F1\uFE0F **11:00** - acme (1.2h)\n\n"
            "### 12:00 - 12:59\n- \u23F1\uFE0F **12:00** - acme (0.5h)\n\n"
            "### 13:00 - 13:59\n- \u23F1\uFE0F **13:00** - Time Entry\n\n"
            "### 14:00 - 14:59\n- \U0001F3AC **14:00** - Video\n  ![](../Registry/me/media/clip.jpg)\n\n"
            "## Captures by Type\n\n"
            "### Voice Memos (1)\n- [09:05 - Remember the keys](../Registry/me/voice/memo.md)\n\n"
            "### Photos (2)\n- 09:59 - Late one\n  ![](../Registry/me/photos/late.jpg)\n"
            "- 09:05 - " + long_caption + "\n  ![](../Registry/me/photos/early.jpg)\n\n"
            "### Videos (1)\n- [14:00 - Video](../Registry/me/media/clip.md)\n\n"
            "### Time Entries (3)\n- acme - 1.8 hours\n- Time Entry - 0.0 hours\n\n"
            "## People\n- Ann (3 photos)\n- Bo (1 photo)\n\n"
            "## Locations\n- Harbour (2 photos)\n\n"
            "## Stats\n- Voice memos: 1\n- Photos: 2\n- Videos: 1\n- Time entries: 3\n- Time logged: 1.8 hours\n");

  auto empty = slot.with_index([&](const RegistryIndex* index) {
    return hour_timeline(index, notes(), year(2024) / May / 20);
  });
  EXPECT_EQ(empty.value(), "# Daily Entry - Monday, May 20, 2024\n\n*No captures recorded for this day.*\n");
  // A null index is an error, not an empty day: otherwise a finished note would claim that nothing
  // was captured.
  auto closed = hour_timeline(nullptr, notes(), year(2024) / May / 20);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "Failed to open registry index - ensure index is built");
}

TEST_F(RollupProcessorTest, DaysGoFirstOneATickAndTheClaimKeepsForeignKeys) {
  // The week is written first, yet the day must be taken first, as the week lists only finished
  // days.
  pending_note("life/weeks/2024/W20.md", "type: weekly-rollup\nweek: 20\nyear: 2024\nperiod: week\n");
  pending_note("life/days/2024/05/14.md", "type: daily-rollup\ndate: '2024-05-14'\nperiod: day\n");
  // A note is judged by its folder and its type together; this one says weekly but lies among the
  // days.
  pending_note("life/days/2024/05/15.md", "type: weekly-rollup\nweek: 20\nyear: 2024\nperiod: week\n");
  write_file("vault/Notes/life/days/2024/05/16.MD", "---\ntype: daily-rollup\n---\n");
  TickMemory memory;
  auto first = tick(notes(), slot, events, memory);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, "daily-rollup");
  auto fm = front("life/days/2024/05/14.md");
  EXPECT_EQ(fm.rollup_status, "done");
  EXPECT_FALSE(fm.lock);
  EXPECT_FALSE(fm.lock_acquired_at);
  EXPECT_TRUE(fm.updated_at);
  EXPECT_EQ(fm.created_at, "2024-05-15T04:00:00+00:00");
  const std::string day = test::read_file(notes() / "life/days/2024/05/14.md");
  // Once done, the lock key is set back to null and stays in the note.
  EXPECT_NE(day.find("\nlock: null\n"), std::string::npos) << day;
  // The foreign key survives both the claim and the final write, while the placeholder body is
  // replaced.
  EXPECT_NE(day.find("\nmood: calm\n---\n\n# Daily Entry - Tuesday, May 14, 2024\n\n*No captures"), std::string::npos)
      << day;
  // The claim sends no event of its own: there is one for the whole tick, with the note's full
  // path.
  ASSERT_EQ(events.named("rollup-updated").size(), 1u);
  EXPECT_EQ(events.named("rollup-updated")[0].second, (notes() / "life/days/2024/05/14.md").string());

  EXPECT_EQ(tick(notes(), slot, events, memory).value(), "weekly-rollup");
  EXPECT_NE(test::read_file(notes() / "life/weeks/2024/W20.md").find("## Daily Rollups\n- [Tuesday, May 14]"),
            std::string::npos);
  // The week note filed among the days, and the capitalised extension, wait for ever.
  EXPECT_EQ(tick(notes(), slot, events, memory).value(), std::nullopt);
  EXPECT_EQ(front("life/days/2024/05/15.md").rollup_status, "pending");
}

// A day written again after its week (a capture came in, a stale claim was
// released), and a new day of a week already written: the week, and what
// lists it, are written again; a parent whose body would not change is left
// as it is.
TEST_F(RollupProcessorTest, AWeekFollowsItsDaysWrittenAfterIt) {
  pending_note("life/days/2024/05/14.md", "type: daily-rollup\ndate: '2024-05-14'\nperiod: day\n");
  pending_note("life/weeks/2024/W20.md", "type: weekly-rollup\nweek: 20\nyear: 2024\nperiod: week\n");
  pending_note("life/months/2024/05.md", "type: monthly-rollup\nmonth: 5\nyear: 2024\nperiod: month\n");
  TickMemory memory;
  // Ticks until one finds nothing to do. The bound of 20 turns a parent and child that keep
  // rewriting each other into a failed test instead of an endless loop.
  const auto settle = [&] {
    for (int i = 0; i < 20; ++i)
      if (!tick(notes(), slot, events, memory).value()) return;
    ADD_FAILURE() << "the rollups never settled";
  };
  settle();
  const std::string week_before = test::read_file(notes() / "life/weeks/2024/W20.md");
  EXPECT_NE(week_before.find("- [Tuesday, May 14](life/days/2024/05/14.md) - 0 captures\n"), std::string::npos)
      << week_before;
  // The whole text is kept, front matter included, so even a rewrite that changed only updated_at
  // would show.
  const std::string month_before = test::read_file(notes() / "life/months/2024/05.md");

  const std::string cols = "file_path, item_type, captured_at, status, caption, transcription, people, location_name";
  const std::string reg = (root() / "vault/Registry/me").string();
  // One photo on May 14, whose note is already done, and one on May 15, which has no note yet.
  row(cols, capture(reg + "/photos/a.md", "photo", kMay14 + 9 * 3600));
  row(cols, capture(reg + "/photos/b.md", "photo", kMay14 + 86400 + 9 * 3600));
  const fs::path day = notes() / "life/days/2024/05/14.md";
  std::string text = test::read_file(day);
  // The 19 characters are the length of "rollup_status: done"; the rest of the note stays, as
  // after a released claim.
  text.replace(text.find("rollup_status: done"), 19, "rollup_status: pending");
  write_file("vault/Notes/life/days/2024/05/14.md", text);
  pending_note("life/days/2024/05/15.md", "type: daily-rollup\ndate: '2024-05-15'\nperiod: day\n");
  settle();
  const std::string week = test::read_file(notes() / "life/weeks/2024/W20.md");
  // Nothing here set the week back to pending. It was done, and the ticks wrote it again because
  // its days had changed: May 14 goes from 0 to 1, and May 15 is new.
  EXPECT_NE(week.find("- [Tuesday, May 14](life/days/2024/05/14.md) - 1 captures\n"
                      "- [Wednesday, May 15](life/days/2024/05/15.md) - 1 captures\n"),
            std::string::npos)
      << week;
  EXPECT_NE(week.find("- Total captures: 2\n- Days with captures: 2\n"), std::string::npos) << week;
  EXPECT_EQ(front("life/weeks/2024/W20.md").rollup_status, "done");
  // The month lists the same weeks: its note is as it was.
  EXPECT_EQ(test::read_file(notes() / "life/months/2024/05.md"), month_before);
}

TEST_F(RollupProcessorTest, AnUnreadableNoteIsPassedOverAndAFailedBodyWaitsLongerEachTime) {
  // The bytes ff and fe cannot occur in UTF-8, so this note cannot be read as text. It must
  // neither end the tick nor appear among the errors.
  write_file("vault/Notes/life/days/2024/05/01.md", std::string("---\ntype: daily-rollup\n\xff\xfe---\n"));
  pending_note("life/days/2024/05/02.md", "type: daily-rollup\nperiod: day\n");  // no date: its body fails
  pending_note("life/days/2024/05/03.md", "type: daily-rollup\ndate: '2024-05-03'\nperiod: day\n");
  // The first delay is 10 minutes and the longest 40.
  TickMemory memory(minutes(10), minutes(40));
  // The note without a date comes first in some listing orders; tick until
  // both pending notes have been taken once.
  std::vector<std::string> errors;
  // Two ticks take the two pending notes in either order. The third must find nothing: if the
  // failed note were taken again, a second "Missing date" would be recorded.
  for (int i = 0; i < 3; ++i) {
    auto r = tick(notes(), slot, events, memory);
    if (!r) errors.push_back(r.error().display());
  }
  EXPECT_EQ(front("life/days/2024/05/03.md").rollup_status, "done");
  EXPECT_EQ(errors, std::vector<std::string>{"Missing date"});
  // The claim is written before the body is made, so a failure leaves the note in processing with
  // its lock, and the delay is kept in memory rather than in the note.
  auto claimed = front("life/days/2024/05/02.md");
  EXPECT_EQ(claimed.rollup_status, "processing");
  EXPECT_TRUE(claimed.lock && claimed.lock_acquired_at);

  // Released (as the reconciler does), it is held back for 10, then 20, then
  // at most 40 minutes after each failure.
  const fs::path note = notes() / "life/days/2024/05/02.md";
  // The failure happened shortly before this moment, so its 10 minutes end a little before t0 +
  // 10; checking at 9 and 11 leaves room for that.
  const auto t0 = TickMemory::Clock::now();
  EXPECT_FALSE(memory.may_take(note, t0 + minutes(9)));
  EXPECT_TRUE(memory.may_take(note, t0 + minutes(11)));
  // The second failure doubles the delay to 20 minutes, counted from the time passed in.
  memory.failed(note, t0);
  EXPECT_FALSE(memory.may_take(note, t0 + minutes(19)));
  EXPECT_TRUE(memory.may_take(note, t0 + minutes(21)));
  memory.failed(note, t0);
  // This is the fourth failure. Doubling would give 80 minutes, but the cap holds it at 40.
  memory.failed(note, t0);
  EXPECT_FALSE(memory.may_take(note, t0 + minutes(39)));
  EXPECT_TRUE(memory.may_take(note, t0 + minutes(41)));
  // Success forgets the failures, so the note may be taken even at t0, well within the old delay.
  memory.succeeded(note);
  EXPECT_TRUE(memory.may_take(note, t0));
}

}  // namespace
}  // namespace qm::rollup_processor
