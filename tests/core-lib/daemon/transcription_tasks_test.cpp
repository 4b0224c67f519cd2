// The transcription side of the GPU scheduler: the scanner's per-scan limit,
// its feature switches and priorities.

#include "daemon/transcription_tasks.hpp"

#include <gtest/gtest.h>

#include "../workers/transcription_fixture.hpp"

namespace qm::transcription_tasks {
namespace {
namespace fs = std::filesystem;
using gpu_scheduler::Priority;

// Scans are called by hand on a fresh queue, with no dispatch loop running, so requests stay
// queued until a test takes them and the counts are exact. Notes and feature switches come from
// the base fixture, and the tests read the queue back to see which notes were taken, with what
// model and priority.
class TranscriptionTasksTest : public test::PendingMemoTest {
 protected:
  RegistrySlot registry_slot;
};

TEST_F(TranscriptionTasksTest, AScanQueuesTenAndSkipsThoseStillWaiting) {
  for (int i = 0; i < 25; ++i)
    memo(fmt::format("memo-{:02}", i));
  auto queue = gpu_scheduler::create();
  // Of 25 pending memos each scan takes at most ten that are not queued yet, so 25 falls to 15,
  // then 5, then 0.
  EXPECT_EQ(scan_once(*queue, registry_slot), 10u);
  EXPECT_EQ(scan_once(*queue, registry_slot), 10u);
  EXPECT_EQ(scan_once(*queue, registry_slot), 5u);
  EXPECT_EQ(scan_once(*queue, registry_slot), 0u);
  EXPECT_EQ(queue->queue_summary().whisper, 25u);

  // The model name follows the configuration of the scan.
  set_features(true, true, "small");
  memo("later");
  EXPECT_EQ(scan_once(*queue, registry_slot), 1u);
  auto positions = queue->queue_positions(100);
  ASSERT_EQ(positions.size(), 26u);
  // The model name is fixed when a request is queued: the first 25 keep theirs, and just the memo
  // added after the switch gets the new one.
  EXPECT_EQ(positions.front().model_name, "whisper-test");
  EXPECT_EQ(positions.front().priority, Priority::High);
  EXPECT_EQ(positions.back().model_name, "whisper-small");

  // Nothing is queued while transcription is switched off.
  set_features(false, true);
  memo("another");
  EXPECT_EQ(scan_once(*queue, registry_slot), 0u);
}

TEST_F(TranscriptionTasksTest, WithoutVoiceMemoCaptureOnlyAppRecordingsAreQueuedAtOnce) {
  auto recording = write_file("vault/Media/rec.m4a", "x");
  memo("imported");
  memo("recorded", "source_file: " + recording.string() + "\nvoice_source: app_recorded\n");
  set_features(true, false);
  auto queue = gpu_scheduler::create();
  // The imported memo is passed over because it is not marked app_recorded. The recorded one gets
  // Immediate, above the High seen in the other test.
  EXPECT_EQ(scan_once(*queue, registry_slot), 1u);
  auto only = queue->next_request();
  ASSERT_TRUE(only);
  EXPECT_EQ(only->asset_path.filename(), "recorded.md");
  EXPECT_EQ(only->priority, Priority::Immediate);
}

}  // namespace
}  // namespace qm::transcription_tasks
