// The reconciler over notes made here: stale asset locks and the statuses
// they leave, a changed voice-memo recording, an edited photo, the quick
// sweep's skip of unchanged notes, the depth of the folder walk, and the
// release of stale rollup locks with every other key and the body kept.

#include "workers/reconciler.hpp"

#include <gtest/gtest.h>

#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_lock.hpp"
#include "utils/xxhash.hpp"

namespace qm::reconciler {
namespace {
namespace fs = std::filesystem;

// Whole Unix seconds, the unit of the last field of a lock.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A lock whose holder on this machine is gone.
std::string dead_lock() { return fmt::format("{}:999999999:{}", note_lock::host_name().value_or(""), now_secs()); }

// Each test gets its own stats, event recorder and cache, as GoogleTest builds a new fixture
// object for each one. Within a test they add up over the calls, so a test that needs single
// counts uses separate stats or clears the events.
class ReconcilerTest : public test::TempEnvTest {
 protected:
  // The fixed body after the blank line lets a test see that rewriting the front matter leaves the
  // text below it alone.
  fs::path note(const std::string& rel, const std::string& yaml) {
    return write_file("Registry/me/" + rel, "---\n" + yaml + "---\n\nBody text\n");
  }
  AssetFrontmatter read(const fs::path& p) { return frontmatter::parse_asset_note(test::read_file(p)).value(); }
  ReconcileStats stats;
  test::EventRecorder events;
  NoteModifiedCache cache;
};

// The distance in time decides, not the written seconds: 12:00:00.900 and 12:00:01.100 are 0.2 s
// apart and count as equal, while a full second counts as a change. A date that cannot be read
// counts as different.
TEST(ReconcilerDates, ModificationDatesDifferBySecondsNotByHowTheyAreWritten) {
  struct Case {
    const char *stored, *current;
    bool differ;
  } cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z", false},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00.400+00:00", false},
      {"2024-05-01T12:00:00.900Z", "2024-05-01T12:00:01.100Z", false},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:01Z", true},
      {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z", false},
      {"yesterday", "2024-05-01T12:00:00Z", true},
  };
  for (const auto& c : cases) EXPECT_EQ(modification_dates_differ(c.stored, c.current), c.differ) << c.stored << " " << c.current;
}

// Once the lock is gone, a status of processing is worked out anew from the parts. With both parts
// done the note is done; otherwise it goes back to pending.
TEST_F(ReconcilerTest, AStaleLockIsReleasedAndStuckStatusesGoBack) {
  // The last case has failed as its status: the lock is released, but audio_status stays at
  // processing, because the statuses go back only from a status of processing.
  struct Case {
    std::string statuses;
    AssetStatus status;
    std::optional<AudioStatus> audio;
  } cases[] = {
      {"status: processing\nvisual_status: done\naudio_status: done\n", AssetStatus::Done, AudioStatus::Done},
      {"status: processing\nvisual_status: done\n", AssetStatus::Pending, std::nullopt},
      {"status: processing\naudio_status: processing\n", AssetStatus::Pending, AudioStatus::Pending},
      {"status: failed\naudio_status: processing\n", AssetStatus::Failed, AudioStatus::Processing},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statuses);
    // The tags key has no part in the repair and is there to show that other keys survive the
    // rewrite.
    const fs::path p = note(fmt::format("voice/a/{}.md", n++), c.statuses + "lock: " + dead_lock() + "\ntags: [x]\n");
    ReconcileStats s;
    ASSERT_TRUE(reset_stuck_statuses(p, s, events, std::nullopt, nullptr, true, cache));
    const auto fm = read(p);
    EXPECT_FALSE(fm.lock);
    EXPECT_EQ(fm.status, c.status);
    EXPECT_EQ(fm.audio_status, c.audio);
    EXPECT_EQ(s.stale_found, 1u);
    // Releasing the lock alone counts as a reset too, as in the failed case, where no status
    // changes.
    EXPECT_EQ(s.reset, 1u);
    const std::string text = test::read_file(p);
    EXPECT_TRUE(text.find("tags: [x]") != std::string::npos && text.ends_with("\nBody text\n")) << text;
  }
  // A photo: no audio status, its status pending, its visual status done.
  const fs::path photo = note("photos/a/p.md", "status: processing\nvisual_status: done\nlock: " + dead_lock() + "\n");
  // The loop above used the same recorder, so its events have to go before this photo's single
  // event is counted.
  events.clear();
  ASSERT_TRUE(reset_stuck_statuses(photo, stats, events, std::nullopt, nullptr, true, cache));
  ASSERT_EQ(events.named("asset-status-updated").size(), 1u);
  // The event writes the statuses with a capital letter, unlike the note, and gives null for an
  // audio status the note lacks. A visual status of done does not make the photo done; its status
  // is pending.
  EXPECT_EQ(events.named("asset-status-updated")[0].second.dump(),
            fmt::format(R"({{"audio_status":null,"file_path":"{}","status":"Pending","visual_status":"Done"}})",
                        photo.string()));
  // A lock held by this very process stays, and the note is looked at again next time.
  const std::string own = note_lock::new_lock_text();
  const fs::path held = note("voice/a/held.md", "status: processing\nlock: " + own + "\n");
  ASSERT_TRUE(reset_stuck_statuses(held, stats, events, std::nullopt, nullptr, true, cache));
  EXPECT_EQ(read(held).lock, own);
  // A note with a live lock must not enter the cache, or a quick sweep would skip it as unchanged
  // after its holder had died.
  EXPECT_FALSE(cache.contains(held.string()));
}

// The recording's hash is compared with the one stored in the note. A difference sends the note
// back to pending, but a recording that cannot be found proves no change.
TEST_F(ReconcilerTest, AChangedRecordingIsQueuedAgainAndAMissingOneIsLeftAlone) {
  const fs::path recordings = root() / "recordings";
  write_file("recordings/memo.m4a", "new sound");
  // The real hash of the file, so that the note same.md matches while '0000' stands for an earlier
  // recording.
  const std::string hash = xxhash::file_hex(recordings / "memo.m4a").value();
  const std::string done = "status: done\naudio_status: done\ntranscription: hello\ntranscribed_at: 2024-05-01T12:00:00Z\n";
  const fs::path changed = note("voice/a/changed.md", done + "source_file: memo.m4a\nsource_file_xxhash: '0000'\n");
  const fs::path same = note("voice/a/same.md", done + "source_file: memo.m4a\nsource_file_xxhash: '" + hash + "'\n");
  const fs::path missing = note("voice/a/missing.md", done + "source_file: gone.m4a\nsource_file_xxhash: '0000'\n");
  // The source is given as a full path here, while the other notes name a file within the
  // recordings folder. Both forms have to lead to the same file.
  const fs::path elsewhere = note("voice/a/elsewhere.md", done + "source_file: " + (recordings / "memo.m4a").string() +
                                                              "\nvoice_source: app_recorded\nsource_file_xxhash: '0000'\n");
  for (const auto& p : {changed, same, missing, elsewhere})
    ASSERT_TRUE(reset_stuck_statuses(p, stats, events, recordings, nullptr, true, cache));
  EXPECT_EQ(stats.source_changed, 2u);
  for (const auto& p : {changed, elsewhere}) {
    const auto fm = read(p);
    EXPECT_EQ(fm.status, AssetStatus::Pending);
    EXPECT_EQ(fm.audio_status, AudioStatus::Pending);
    // The old transcription, its time and the stored hash all go, so nothing of the earlier
    // recording remains beside the pending status.
    EXPECT_FALSE(fm.transcription || fm.transcribed_at || fm.source_file_xxhash);
  }
  for (const auto& p : {same, missing}) EXPECT_EQ(read(p).status, AssetStatus::Done);
}

// A real edit drops the caption and queues the photo again. A date that merely reads differently
// replaces the stored text and leaves the status as it is.
TEST_F(ReconcilerTest, AnEditedPhotoIsCaptionedAgainAndARewrittenDateOnlyRestated) {
  const std::string done = "status: done\nvisual_status: done\ncaption: a dog\nphoto_uuid: ";
  const fs::path edited = note("photos/a/edited.md", done + "P1\nphoto_modification_date: '2024-05-01T12:00:00Z'\n");
  const fs::path restated = note("photos/a/restated.md", done + "P2\nphoto_modification_date: '2024-05-01T12:00:00Z'\n");
  const fs::path unknown = note("photos/a/unknown.md", done + "P3\nphoto_modification_date: '2024-05-01T12:00:00Z'\n");
  // Answers by photo: P1 was changed a month later, P2 differs by 0.25 s, which is less than the
  // one second that counts, and for any other photo the lookup fails.
  PhotoModificationDate library = [](std::string_view uuid) -> Result<std::optional<std::string>> {
    if (uuid == "P1") return std::optional<std::string>("2024-06-01T08:00:00Z");
    if (uuid == "P2") return std::optional<std::string>("2024-05-01T12:00:00.250+00:00");
    return fail("no such photo");
  };
  for (const auto& p : {edited, restated, unknown})
    ASSERT_TRUE(reset_stuck_statuses(p, stats, events, std::nullopt, &library, true, cache));
  EXPECT_EQ(stats.photo_hash_changed, 1u);
  auto fm = read(edited);
  EXPECT_EQ(fm.status, AssetStatus::Pending);
  EXPECT_EQ(fm.visual_status, VisualStatus::Pending);
  EXPECT_FALSE(fm.caption || fm.photo_modification_date);
  fm = read(restated);
  EXPECT_EQ(fm.status, AssetStatus::Done);
  EXPECT_EQ(fm.photo_modification_date, "2024-05-01T12:00:00.250+00:00");
  // A failed lookup is no sign of an edit, so the note keeps its date and the call still succeeds.
  EXPECT_EQ(read(unknown).photo_modification_date, "2024-05-01T12:00:00Z");
}

TEST_F(ReconcilerTest, AQuickSweepSkipsUnchangedNotesAndTheWalkKeepsToItsDepth) {
  // The four notes lie none, one, three and four folders below voice, and two of them are to be
  // checked.
  note("voice/top.md", "status: done\n");
  note("voice/a/one.md", "status: done\n");
  note("voice/a/b/c/three.md", "status: done\n");
  note("voice/a/b/c/d/four.md", "status: done\n");
  // The link leads back to a folder above it. If it were followed, one.md would be met again as
  // a/b/loop/one.md, three folders down like three.md, and the count would rise.
  fs::create_directory_symlink(root() / "Registry/me/voice/a", root() / "Registry/me/voice/a/b/loop");
  const fs::path voice = root() / "Registry/me/voice";
  // The cache is still empty, so even a quick sweep reads each note it finds; this call fills it
  // for the next.
  ASSERT_TRUE(reconcile_folder(voice, stats, events, std::nullopt, nullptr, false, cache));
  EXPECT_EQ(stats.checked, 2u);
  EXPECT_EQ(stats.skipped_unchanged, 0u);
  ReconcileStats quick;
  ASSERT_TRUE(reconcile_folder(voice, quick, events, std::nullopt, nullptr, false, cache));
  EXPECT_EQ(quick.checked, 2u);
  // Skipped notes still count as checked, so both numbers are 2. New stats are used because the
  // counts add up.
  EXPECT_EQ(quick.skipped_unchanged, 2u);
  ReconcileStats full;
  // A full sweep looks at each note again, although the cache knows them all by now.
  ASSERT_TRUE(reconcile_folder(voice, full, events, std::nullopt, nullptr, true, cache));
  EXPECT_EQ(full.skipped_unchanged, 0u);
  EXPECT_TRUE(reconcile_folder(root() / "nowhere", full, events, std::nullopt, nullptr, true, cache));
}

TEST_F(ReconcilerTest, StaleRollupLocksAreReleasedWithTheOtherKeysAndTheBodyKept) {
  // The keys are written in another order than the repair leaves them in: type, rollup_status and
  // lock come first afterwards, lock_acquired_at is dropped, and the rest keep their order.
  auto rollup = [&](const std::string& name, const std::string& status, const std::string& lock) {
    return write_file("life/days/2024/05/" + name,
                      "---\nperiod: day\ntype: daily-rollup\ndate: '2024-05-14'\nrollup_status: " + status +
                          "\nlock: " + lock + "\nlock_acquired_at: '2024-05-15T04:00:00+00:00'\n"
                          "created_at: '2024-05-15T04:00:00+00:00'\n---\n\n# Body\n\nkept --- as is\n");
  };
  // Taken once, so that the ages of all the locks are counted from the same second.
  const std::int64_t now = now_secs();
  // At 590 s this lock is kept, and the next one, at 601 s, is released. The ten seconds of room
  // keep a slow run from making the fresh lock stale.
  const fs::path fresh = rollup("a.md", "processing", fmt::format("'h:1:{}'", now - 590));
  const fs::path old = rollup("b.md", "processing", fmt::format("'h:1:{}'", now - 601));
  // A lock taken an hour in the future can have no valid age and is released as well, since it
  // would otherwise hold for a long time.
  const fs::path future = rollup("c.md", "processing", fmt::format("'h:1:{}'", now + 3600));
  // Without a time the lock cannot be judged by age and is released. Its status goes back to
  // pending even though it was done.
  const fs::path malformed = rollup("d.md", "done", "'h:1'");
  const fs::path finished = rollup("e.md", "done", "null");
  // This file has no type key and the next has an upper-case extension. Both carry a very old
  // lock, yet neither adds to the three released ones, which are b, c and d.
  write_file("life/days/2024/05/f.md", "---\nrollup_status: processing\nlock: 'h:1:1'\n---\n");
  write_file("life/days/2024/05/g.MD", "---\ntype: daily-rollup\nrollup_status: processing\nlock: 'h:1:1'\n---\n");
  ASSERT_TRUE(repair_rollup_lock(root() / "life/days", stats, events));
  // Seven files lie in the folder, so one of them is not even counted as checked.
  EXPECT_EQ(stats.checked, 6u);
  EXPECT_EQ(stats.stale_found, 3u);
  EXPECT_EQ(stats.reset, 3u);
  EXPECT_EQ(events.named("rollup-updated").size(), 3u);
  for (const auto& p : {old, future, malformed})
    EXPECT_EQ(test::read_file(p),
              "---\ntype: daily-rollup\nrollup_status: pending\nlock: null\nperiod: day\ndate: '2024-05-14'\n"
              "created_at: '2024-05-15T04:00:00+00:00'\n---\n\n# Body\n\nkept --- as is\n");
  EXPECT_NE(test::read_file(fresh).find("rollup_status: processing"), std::string::npos);
  EXPECT_NE(test::read_file(finished).find("rollup_status: done"), std::string::npos);
  // The folder was never made: a missing one is no error, just as with reconcile_folder.
  EXPECT_TRUE(repair_rollup_lock(root() / "life/weeks", stats, events));
}

}  // namespace
}  // namespace qm::reconciler
