// Every record of the HTTP API, written, read back and written again: the
// same bytes in both key orders, and the sorted order equal to what a value
// tree prints.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/dreamer_records.hpp"
#include "records/gpu_queue_records.hpp"
#include "records/listen_records.hpp"
#include "records/local_model_records.hpp"
#include "records/migration_records.hpp"
#include "records/obsidian_records.hpp"
#include "records/phone_health_records.hpp"
#include "records/photo_probe_records.hpp"
#include "records/small_body_records.hpp"
#include "records/transcription_records.hpp"
#include "records/vault_sync_records.hpp"
#include "records/verify_records.hpp"
#include "records/vocari_event.hpp"

namespace qm {
namespace {

using namespace vault_sync_records;
using namespace transcription_records;
using namespace local_model_records;
using namespace obsidian_records;
using namespace photo_probe_records;
using namespace gpu_queue_records;
using namespace verify_records;
using namespace dreamer_records;
using namespace listen_records;
using namespace migration_records;
using namespace phone_health_records;
using namespace small_body_records;

template <class T>
void expect_round_trip(const T& value) {
  SCOPED_TRACE(codec::Describe<T>::name);
  for (auto order : {codec::KeyOrder::Declared, codec::KeyOrder::Sorted}) {
    for (auto style : {codec::JsonStyle::Compact, codec::JsonStyle::Pretty}) {
      const std::string text = codec::to_json(value, style, order);
      auto back = codec::from_json<T>(text);
      ASSERT_TRUE(back) << back.error().display() << "\n" << text;
      EXPECT_EQ(*back, value) << text;
      EXPECT_EQ(codec::to_json(*back, style, order), text);
    }
  }
  // Sorted keys without a tree are exactly what the tree prints.
  EXPECT_EQ(api_records_test::sorted(value), codec::write_json_value(codec::to_value(value)));
  auto from_tree = codec::from_value<T>(codec::to_value(value));
  ASSERT_TRUE(from_tree) << from_tree.error().display();
  EXPECT_EQ(*from_tree, value);
}

// A fully set and a minimal value of every record.
template <class T>
void expect_round_trips(const T& full) {
  expect_round_trip(full);
  expect_round_trip(T{});
}

VaultSyncSnapshot snapshot() {
  return VaultSyncSnapshot{true,
                           false,
                           VaultRepoStatus{"main", "git@x:v.git", 3, 1, 2, 1, std::string(40, 'a')},
                           "2025-01-01T00:00:00Z",
                           std::nullopt,
                           "2025-01-02T00:00:00Z",
                           "push refused"};
}

SyncPlan merge_plan() {
  return SyncPlan{SyncPlanKind::Merge,
                  true,
                  std::string(40, 'b'),
                  std::string(40, 'c'),
                  {PlanEntry{"Notes/a.md", PlanAction::Conflict, "both changed the same lines"},
                   PlanEntry{"Notes/b.md", PlanAction::KeptBothCopies, "the other Mac's copy"}},
                  1,
                  false};
}

TEST(ApiRecordsRoundTrip, VaultSync) {
  expect_round_trips(merge_plan());
  expect_round_trips(PlanEntry{"(branch main)", PlanAction::TakenFromTheirs, "adopt"});
  expect_round_trips(plan_made(merge_plan()));
  expect_round_trip(plan_without_vault());
  expect_round_trips(SyncNowAnswer{"Not synced: boom", snapshot()});
  expect_round_trips(SyncPullAnswer{true, "read /status.vault_sync.last_pull_at", snapshot()});
}

TEST(ApiRecordsRoundTrip, Transcription) {
  expect_round_trips(ImportFileBody{"/tmp/a.m4a", "sv"});
  expect_round_trips(TranscribeFileBody{"/tmp/a.m4a", "en"});
  expect_round_trips(ForceRetranscribeBody{"Notes/a.md", "auto"});
  expect_round_trips(OpenTranscriptionBody{"/tmp/a.txt"});
  expect_round_trips(TranscriptionPathBody{"Notes/a.md"});
  expect_round_trips(RetryBody{"AUDIO", "Notes/a.md"});
  const TranscriptionEntry entry{"Notes/v.md",  "2025-01-01T10:00:00Z",
                                 "hej \"där\"", "done",
                                 "done",        "phone",
                                 true,          false,
                                 "/a/v.m4a",    12.5,
                                 std::nullopt,  "Morning"};
  expect_round_trips(entry);
  expect_round_trips(TranscriptionListAnswer{true, {entry, TranscriptionEntry{}}, std::nullopt});
  expect_round_trip(TranscriptionListAnswer{true, {}, "Registry index not ready"});
  expect_round_trips(
      AssetProgress{"Notes/v.md", "processing", "processing", "segment_3", 42.5f, 10.25, "so far"});
}

TEST(ApiRecordsRoundTrip, LocalModels) {
  expect_round_trips(GenerateRequest{"llava", "Describe", {"aGVq"}, false, false});
  expect_round_trips(GenerateResponse{"A dog."});
  expect_round_trips(TagsResponse{{ModelInfo{"llava:7b"}, ModelInfo{"qwen"}}});
  expect_round_trips(PsResponse{{PsModelInfo{"llava", 5'000'000'000, 4'000'000'000}}});
  expect_round_trips(PullResponse{"downloading", 100, 40});
  expect_round_trips(LocalLlmUnloadBody{"heavy job", 30});
  expect_round_trips(LoadedModelItem{"llava", 1});
}

TEST(ApiRecordsRoundTrip, ObsidianPhotosGpuAndChecks) {
  expect_round_trips(
      ObsidianPluginStatus{true, "/v/.obsidian/plugins/quillmere-ai", "1.2.0", "1.1.0"});
  expect_round_trips(install_succeeded("/v/p", false, true, "1.2.0"));
  expect_round_trip(install_failed("disk full", std::nullopt));

  const PhotoAccessView view{"authorized", true, 1234, std::nullopt};
  expect_round_trips(view);
  expect_round_trips(GrantProbe{42, unsupported_view("windows"), view, std::nullopt});
  expect_round_trips(
      PhotoProbeAnswer{true, GrantProbe{42, view, std::nullopt, "spawn x: gone"}, std::nullopt});

  expect_round_trips(
      QueueSnapshotItem{"/v/a.m4a", GpuJobKind::Vlm, Priority::Immediate, 1500, "llava"});
  expect_round_trips(GpuCompletion{GpuJobKind::Whisper, "large-v3", "/v/a.m4a",
                                   "2025-01-01T10:00:00.123+00:00", 950, GpuOutcome::Failed,
                                   "timeout", "hej", "uuid-1", "audio"});

  VerifyResult check{true,
                     false,
                     "A dog.",
                     "Caption works",
                     "llava",
                     812,
                     "none",
                     "verify_photos_read_text",
                     {{"found", "3"}, {"count", "10"}}};
  expect_round_trips(check);
  EngineVerifyResult engine;
  static_cast<VerifyResult&>(engine) = check;
  engine.account_email = "me@example.com";
  engine.account_plan = "paid";
  expect_round_trips(engine);
  expect_round_trips(BrowserVerifyProgress{
      "Starting", "verify_stage_starting", "qm-setup", "ready", true, {{"port", "9222"}}});
}

TEST(ApiRecordsRoundTrip, DreamerAndListening) {
  const EraRef era{"oslo", "Oslo", "2015", "2019", {"Oslo"}, {"Ann", "Bo"}};
  expect_round_trips(era);
  expect_round_trips(DreamerTriggerBody{"monthly", era, "2026-03", "main", "note", "north-shop",
                                        "Notes/a.md", true, true});
  expect_round_trips(DreamerMessageBody{"hello", "studio", "north-shop"});
  expect_round_trips(SessionLimit{"qm-a", "limit", "3pm", "2025-01-01T10:00:00+01:00"});
  expect_round_trips(CompletedSession{"qm-a", "done", "2025-01-01T10:00:00+01:00"});
  expect_round_trips(SessionNoteItem{"m", "s"});
  expect_round_trips(WaitingSessionItem{"s", "t"});
  expect_round_trips(PaneQuery{"qm-yours-v0f3a9c21-1"});
  expect_round_trips(DreamerKillBody{"qm-yours-v0f3a9c21-1"});

  expect_round_trips(ListenCreateBody{"Why?", "qm-a", "sv", false, 5});
  ListenRequest request;
  request.id = "l1";
  request.prompt = "Why?";
  request.max_secs = 300;
  request.created_at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} +
                       std::chrono::nanoseconds{123'456'789};
  request.state = ListenState::Done;
  request.text = "Because.";
  request.duration_secs = 3.5;
  request.reason = "r";
  expect_round_trips(request);
  expect_round_trips(ListenReply{true, std::nullopt, request, 2});
}

TEST(ApiRecordsRoundTrip, SmallBodiesMigrationsAndHealth) {
  expect_round_trips(VlmModelPullConsentBody{true});
  expect_round_trips(ToggleBody{true});
  expect_round_trips(FilmsSettingBody{true});
  expect_round_trips(MediaFoldersBody{{"/a", "/b"}});
  expect_round_trips(CaptionAssetsBody{{"u1"}});
  expect_round_trips(DemoProvisionRequest{true, true});
  expect_round_trips(RoundPermissionRemoveBody{"card.md"});
  expect_round_trips(AddSetBody{"Books", "team"});
  expect_round_trips(HelpListSaveBody{{EditLine{"a", true}, EditLine{"b", false}}, "words"});

  const OldFolderInfo folder{"photos", 10, 4, 75, 50, 0, 20, 47};
  expect_round_trips(folder);
  expect_round_trips(LegacyDirInfo{"old", 3});
  expect_round_trips(V4MigrationPreview{true, {folder}, {{"old", 3}}, 0, "me", "Me", true});
  expect_round_trips(V4RunBody{"me", "Me", "photos"});

  Span span{"workout",    "s",  "e",      "Run",    1200, 300, std::array<double, 2>{59.3, 18.1},
            std::nullopt, -0.3, {"calm"}, {"work"}, true, 2.5};
  expect_round_trips(span);
  expect_round_trips(PhoneHealthWorkout{"Run", "s", "e", 5000, 400});
  PhoneHealthDay day;
  day.v = 2;
  day.date = "2026-03-01";
  day.tz = "+0100";
  day.steps = 1234;
  day.sleep_start = "s";
  day.workouts = {PhoneHealthWorkout{"Run", "s", "e", std::nullopt, std::nullopt}};
  day.sums = {{"steps", {{0, 1.5}, {1, 2}}}};
  day.levels = {{"hr", {{0, 60, 70}}}};
  day.spans = {span};
  expect_round_trips(day);
  expect_round_trips(PhoneHealthBody{{day, PhoneHealthDay{}}});
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A tagged variant's tag takes its sorted place among the fields.
TEST(ApiRecordsRoundTrip, SortedKeysPlaceTheTag) {
  const VocariEvent segment = VocariSegment{0.5, 1.25, "hej", 2};
  EXPECT_EQ(api_records_test::sorted(segment),
            R"j({"end":1.25,"speaker":2,"start":0.5,"text":"hej","type":"segment"})j");
  EXPECT_EQ(api_records_test::sorted(segment), codec::write_json_value(codec::to_value(segment)));
  EXPECT_EQ(api_records_test::sorted(std::vector<VocariEvent>{VocariProgress{5}}),
            R"j([{"progress":5,"type":"progress"}])j");
}

}  // namespace
}  // namespace qm
