// GPU queue items and completions: sorted keys and the result preview.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/gpu_queue_records.hpp"

namespace qm::gpu_queue_records {
namespace {

using api_records_test::sorted;

// Compares the written form of GPU queue items, completions and scheduler answers with exact texts
// whose keys are sorted. It then runs completion_preview over texts around its limit of 160
// characters.
TEST(GpuQueueRecords, SortedKeys) {
  EXPECT_EQ(
      sorted(QueueSnapshotItem{"/v/a.m4a", GpuJobKind::Whisper, Priority::Immediate, 1500,
                               "large-v3"}),
      R"j({"asset_path":"/v/a.m4a","enqueued_at_ago_ms":1500,"model_name":"large-v3","priority":"immediate","work_type":"whisper"})j");
  // The unset reason, preview and photo_uuid are written as null, so the set of keys does not
  // depend on the outcome.
  EXPECT_EQ(
      sorted(GpuCompletion{GpuJobKind::Triage, "qwen", "/v/p.jpg", "2025-01-01T10:00:00+00:00", 12,
                           GpuOutcome::Success, std::nullopt, std::nullopt, std::nullopt, "photo"}),
      R"j({"asset_path":"/v/p.jpg","completed_at":"2025-01-01T10:00:00+00:00","media_type":"photo","model_name":"qwen","outcome":"success","photo_uuid":null,"preview":null,"reason":null,"wall_ms":12,"work_type":"triage"})j");
}

TEST(GpuQueueRecords, SchedulerAnswers) {
  // The message ends in a closing bracket followed by a quote, which would end a plain raw string
  // early. The j delimiter prevents that.
  EXPECT_EQ(
      sorted(GpuSchedulerOffAnswer{}),
      R"j({"message":"GPU scheduler not started (workers off or disabled features)","ok":true,"running":false})j");
  // Just two counters are set; the rest of the expected text, including running as true, comes
  // from the defaults.
  GpuSchedulerAnswer on;
  on.queue_size = 1;
  on.vlm_pending = 1;
  EXPECT_EQ(
      sorted(on),
      R"j({"currently_processing":null,"items_processed_session":0,"ok":true,"queue_items":[],"queue_size":1,"recent":[],"running":true,"session_failed":0,"session_skipped":0,"session_success":0,"triage_pending":0,"vlm_pending":1,"whisper_pending":0,"whisper_video_pending":0,"whisper_voice_pending":0})j");
}

TEST(GpuQueueRecords, Preview) {
  const std::string ellipsis = "…";
  const std::string a160(160, 'a');
  // "å" is two bytes but one character.
  std::string wide;
  // This makes 161 characters in 322 bytes. The expected preview keeps 320 bytes, which is 160
  // whole characters, so a limit counted in bytes would fail here.
  for (int i = 0; i < 161; ++i)
    wide += "å";
  // Runs of whitespace become one space and the ends are trimmed. Exactly 160 characters pass
  // unchanged, while one more brings the ellipsis. With two spaces before the b, the cut falls
  // before the collapsed space, so no blank precedes the ellipsis.
  struct Case {
    std::string text;
    std::string preview;
  } cases[] = {
      {"  one\n\ntwo  three\t", "one two three"},
      {a160, a160},
      {a160 + "b", a160 + ellipsis},
      {a160 + "  b", a160 + ellipsis},
      {wide, wide.substr(0, 320) + ellipsis},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(completion_preview(c.text), c.preview);
  }
}

}  // namespace
}  // namespace qm::gpu_queue_records
