// Notes queued for rounds that are not running.

#include "integrations/note_queue.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {

// Checks the queue of waiting notes: what enqueueing reports, which notes fall due, how failures
// delay them, and what is kept in the JSON file. The queue is reached through free functions that
// share one state, so SetUp points it at a file under root() before a test makes its first call.
// Naming the same file again later makes the queue load from disk, which is how the tests stand in
// for a new process.
class NoteQueue : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    note_queue::use_file_for_tests(root() / "queued-notes.json");
  }
};

TEST_F(NoteQueue, EnqueuesCountsAheadAndSaves) {
  const std::int64_t now = 1767225600;
  // The fourth value is the period; a lone space there is stored as no period.
  auto [first, ahead0] = note_queue::enqueue_note({"map_scan", "look north", "trigger", " ", "north", {}, {}, {}}, now);
  EXPECT_EQ(ahead0, 0u);
  // The cadence differs from the first note's, but both carry "north", and the first counts as
  // ahead.
  auto [second, ahead1] = note_queue::enqueue_note({"growth-round", "again", "message", {}, "north", {}, {}, "no session was running"}, now);
  EXPECT_EQ(ahead1, 1u);
  EXPECT_NE(first, second);
  auto [third, ahead2] = note_queue::enqueue_note({"weekly", "w", "message", {}, {}, {}, {}, {}}, now);
  EXPECT_EQ(ahead2, 0u);
  const auto notes = note_queue::queued_notes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].period, std::nullopt);
  // A new note gets its first try 20 seconds after the time passed in.
  EXPECT_EQ(notes[0].next_try, now + 20);
  EXPECT_EQ(notes[1].last_error, "no session was running");
  // Read back by a new process, with every key of every note.
  const std::string file = test::read_file(root() / "queued-notes.json");
  EXPECT_NE(file.find("\"books\": null"), std::string::npos);
  note_queue::use_file_for_tests(root() / "queued-notes.json");
  EXPECT_EQ(note_queue::queued_notes(), notes);
}

TEST_F(NoteQueue, DescribesANote) {
  QueuedNote note;
  note.cadence = "weekly";
  note.period = "2026-03";
  note.queued_at = "2026-03-14T09:26:53+01:00";
  note.note = std::string(200, 'n');
  note.attempts = 2;
  note.last_error = "busy";
  EXPECT_EQ(note_queue::describe_note(note), "- weekly · period 2026-03 · queued 2026-03-14T09:26:53+01:00, tried 2× (busy) · \"" +
                                                 std::string(80, 'n') + "…\"");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST_F(NoteQueue, OnlyTheFirstNoteOfARoundIsDueAndFailuresPushItBack) {
  const std::int64_t now = 1767225600;
  // Queued at now - 100, the weekly notes may be tried from now - 80; the monthly one has to wait
  // until now + 20.
  auto [first, a] = note_queue::enqueue_note({"weekly", "one", "message", {}, {}, {}, {}, {}}, now - 100);
  auto [second, b] = note_queue::enqueue_note({"weekly", "two", "message", {}, {}, {}, {}, {}}, now - 100);
  auto [later, c] = note_queue::enqueue_note({"monthly", "m", "message", "2026-01", {}, {}, {}, {}}, now);
  (void)a, (void)b, (void)c;
  auto due = note_queue::due_notes(now);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, first);

  // Pauses after each failure: 20, 60, 60, 300, 300 s; the error cut to 200 characters.
  std::string error;
  // Each "é" is two bytes in UTF-8, so the limit of 200 characters is the 400 bytes compared
  // below.
  for (int i = 0; i < 250; ++i) error += "é";
  const std::int64_t pauses[] = {20, 60, 60, 300, 300};
  for (std::int64_t pause : pauses) {
    note_queue::record_failed_attempt(first, error, now);
    EXPECT_EQ(note_queue::queued_notes()[0].next_try, now + pause);
  }
  EXPECT_EQ(note_queue::queued_notes()[0].attempts, 5u);
  EXPECT_EQ(*note_queue::queued_notes()[0].last_error, error.substr(0, 400));
  // The first note waits, so the second of its round waits behind it.
  EXPECT_TRUE(note_queue::due_notes(now).empty());

  // With the first note gone, the second is due at once, and the monthly one is due exactly at its
  // next_try, so that bound is inclusive.
  note_queue::remove_note(first);
  due = note_queue::due_notes(now + 20);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, second);
  EXPECT_EQ(due[1].id, later);

  const auto written = std::filesystem::last_write_time(root() / "queued-notes.json");
  // An unknown id must leave the file unwritten, hence the unchanged write time.
  note_queue::remove_note("no-such-id");
  EXPECT_EQ(std::filesystem::last_write_time(root() / "queued-notes.json"), written);
}

TEST_F(NoteQueue, ABadRecordIsSetAsideAndTheOthersLoad) {
  // The middle record has a number as its id and lacks a note; the first lacks only optional keys
  // such as next_try.
  write_file("queued-notes.json", R"([
    {"id": "1", "cadence": "weekly", "note": "keep me", "from": "message", "queued_at": "x"},
    {"id": 2, "cadence": "weekly"},
    {"id": "3", "cadence": "monthly", "note": "me too", "from": "trigger", "queued_at": "y", "next_try": 5}
  ])");
  note_queue::use_file_for_tests(root() / "queued-notes.json");
  const auto notes = note_queue::queued_notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].note, "keep me");
  EXPECT_EQ(notes[1].next_try, 5);
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(root()))
    if (entry.path().filename().string().starts_with("queued-notes.json.set-aside-")) aside = test::read_file(entry);
  // The input has a space after the colon and this text has none: the record is written out anew,
  // not copied.
  EXPECT_NE(aside.find("\"id\":2"), std::string::npos) << aside;
}

}  // namespace
}  // namespace qm
