// Notes queued for rounds that are not running.

#include "integrations/note_queue.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {

class NoteQueue : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    note_queue::use_file_for_tests(root() / "queued-notes.json");
  }
};

TEST_F(NoteQueue, EnqueuesCountsAheadAndSaves) {
  const std::int64_t now = 1767225600;
  auto [first, ahead0] = note_queue::enqueue_note({"map_scan", "look north", "trigger", " ", "north", {}, {}, {}}, now);
  EXPECT_EQ(ahead0, 0u);
  auto [second, ahead1] = note_queue::enqueue_note({"growth-round", "again", "message", {}, "north", {}, {}, "no session was running"}, now);
  EXPECT_EQ(ahead1, 1u);
  EXPECT_NE(first, second);
  auto [third, ahead2] = note_queue::enqueue_note({"weekly", "w", "message", {}, {}, {}, {}, {}}, now);
  EXPECT_EQ(ahead2, 0u);
  const auto notes = note_queue::queued_notes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].period, std::nullopt);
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
