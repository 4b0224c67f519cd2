// Every record of the HTTP API, written, read back and written again: the
// same bytes in both key orders, and the sorted order equal to what a value
// tree prints.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/breadcrumb_records.hpp"
#include "records/daemon_status.hpp"
#include "records/demo_records.hpp"
#include "records/round_records.hpp"
#include "records/entity_records.hpp"
#include "records/film_records.hpp"
#include "records/gpu_queue_records.hpp"
#include "records/life_records.hpp"
#include "records/listen_records.hpp"
#include "records/local_model_records.hpp"
#include "records/media_folder_records.hpp"
#include "records/migration_records.hpp"
#include "records/note_queue.hpp"
#include "records/obsidian_records.hpp"
#include "records/period_close_records.hpp"
#include "records/phone_health_records.hpp"
#include "records/photo_probe_records.hpp"
#include "records/revenue_map_records.hpp"
#include "records/round_permission_records.hpp"
#include "records/set_summary.hpp"
#include "records/speech_sidecar_event.hpp"
#include "records/support_records.hpp"
#include "records/system_records.hpp"
#include "records/timeline_records.hpp"
#include "records/transcription_records.hpp"
#include "records/vault_sync_records.hpp"
#include "records/verify_records.hpp"
#include "records/workspace_records.hpp"
#include "records/workstream_records.hpp"

namespace qm {
namespace {

using namespace vault_sync_records;
using namespace transcription_records;
using namespace local_model_records;
using namespace obsidian_records;
using namespace photo_probe_records;
using namespace gpu_queue_records;
using namespace verify_records;
using namespace round_records;
using namespace listen_records;
using namespace migration_records;
using namespace phone_health_records;
using demo_records::DemoProvisionRequest;
using film_records::FilmsSettingBody;
using media_folder_records::MediaFoldersBody;
using round_permission_records::RoundPermissionRemoveBody;
using workstream_records::EditLine;
using workstream_records::HelpListSaveBody;
using namespace breadcrumb_records;
using namespace entity_records;
using namespace life_records;
using namespace period_close_records;
using namespace revenue_map_records;
using namespace support_records;
using namespace system_records;
using namespace timeline_records;
using namespace workspace_records;

// Writes records of the HTTP API to JSON, reads them back and requires an equal value and
// identical text. expect_round_trip does this for one value in four forms, two key orders by two
// styles, and then checks the route through a value tree against the direct one.
// expect_round_trips adds a default-built value of the same type, so absent and empty fields are
// covered beside filled ones. The tests below mostly build filled records and pass them to these
// two helpers. A round trip cannot show a key misspelled alike in writing and reading; the tagged
// variant test at the end compares literal text instead.
template <class T>
void expect_round_trip(const T& value) {
  // Failures are reported from the shared lines below, so the trace is what tells which record
  // type was being checked.
  SCOPED_TRACE(codec::Describe<T>::name);
  for (auto order : {codec::KeyOrder::Declared, codec::KeyOrder::Sorted}) {
    for (auto style : {codec::JsonStyle::Compact, codec::JsonStyle::Pretty}) {
      const std::string text = codec::to_json(value, style, order);
      auto back = codec::from_json<T>(text);
      // Leaves only this call when reading fails, since dereferencing back would then be invalid;
      // the calling test goes on with its next record.
      ASSERT_TRUE(back) << back.error().display() << "\n" << text;
      EXPECT_EQ(*back, value) << text;
      // Equality alone would miss a difference that the record's comparison ignores, so the second
      // writing must match the first byte for byte.
      EXPECT_EQ(codec::to_json(*back, style, order), text);
    }
  }
  // Sorted keys without a tree are exactly what the tree prints.
  EXPECT_EQ(api_records_test::sorted(value), codec::write_json_value(codec::to_value(value)));
  // Reading from a tree is a separate entry point from reading text, so it gets its own check.
  auto from_tree = codec::from_value<T>(codec::to_value(value));
  ASSERT_TRUE(from_tree) << from_tree.error().display();
  EXPECT_EQ(*from_tree, value);
}

// A fully set and a minimal value of every record.
template <class T>
void expect_round_trips(const T& full) {
  expect_round_trip(full);
  // T{} needs each record to be default constructible, and its own defaults must survive the trip
  // as well.
  expect_round_trip(T{});
}

VaultSyncSnapshot snapshot() {
  // The members are filled by position, so a field added in the middle of the record shifts the
  // values after it. The nullopt between two set times covers an absent field with present
  // neighbours.
  return VaultSyncSnapshot{true,
                           false,
                           VaultRepoStatus{"main", "git@x:v.git", 3, 1, 2, 1, std::string(40, 'a')},
                           "2025-01-01T00:00:00Z",
                           std::nullopt,
                           "2025-01-02T00:00:00Z",
                           "push refused",
                           {{"Notes/a.md", "Sync conflicts/Notes/a.md", "2025-01-02T00:00:00Z"}}};
}

SyncPlan merge_plan() {
  // The entries differ in action, and one text holds an apostrophe, so the plan covers a nested
  // list of records with an enum in each.
  return SyncPlan{SyncPlanKind::Merge,
                  true,
                  std::string(40, 'b'),
                  std::string(40, 'c'),
                  {PlanEntry{"Notes/a.md", PlanAction::Conflict, "both changed the same lines"},
                   PlanEntry{"Notes/b.md", PlanAction::KeptBothCopies, "the other Mac's copy"}},
                  1,
                  false};
}

// The records of the answers that existed before these families.
TEST(ApiRecordsRoundTrip, StatusQueueAndSets) {
  // Filled by name, and members not assigned here keep their defaults. Only the single check is
  // used, so an entirely default status is not tried.
  DaemonStatus status;
  status.vault_sync = snapshot();
  status.worker_names = {"gpu", "sync"};
  status.version = "0.1.0";
  status.git_commit = "abcdef123";
  status.pid = 4242;
  status.whisper_backend = WhisperBackend::CpuFallback;
  status.session_host = "psmux";
  status.agent_harness = "claude-code";
  status.pending_items = 1;
  expect_round_trip(status);
  // Leaves three optional members empty among set ones, which complements the default-built value
  // that follows it.
  expect_round_trips(QueuedNote{"q1", "narrative", "2026-03", std::nullopt, "main", "note",
                                std::nullopt, "trigger", "2026-01-01T10:00:00+01:00", 0,
                                std::nullopt, 20});
  expect_round_trips(HeldRound{"monthly", "2026-03", std::nullopt, "captions",
                               "3 of 40 photos not described yet", "2026-01-01T10:00:00+01:00", 0,
                               5, 3, 40, 5});
  expect_round_trips(SetSummary{"main", "Main books", std::nullopt});
}

TEST(ApiRecordsRoundTrip, VaultSync) {
  expect_round_trips(merge_plan());
  expect_round_trips(PlanEntry{"(branch main)", PlanAction::TakenFromTheirs, "adopt"});
  // plan_made wraps the same plan that is checked bare above, so a failure only here points to the
  // wrapper.
  expect_round_trips(plan_made(merge_plan()));
  // This answer comes from its own function and is checked just as built.
  expect_round_trip(plan_without_vault());
  expect_round_trips(SyncNowReport{"Not synced: boom", snapshot()});
  expect_round_trips(SyncPullAnswer{true, "read /status.vault_sync.last_pull_at", snapshot()});
}

TEST(ApiRecordsRoundTrip, Transcription) {
  expect_round_trips(ImportFileBody{"/tmp/a.m4a", "sv"});
  expect_round_trips(TranscribeFileBody{"/tmp/a.m4a", "en"});
  expect_round_trips(ForceRetranscribeBody{"Notes/a.md", "auto"});
  expect_round_trips(OpenTranscriptionBody{"/tmp/a.txt"});
  expect_round_trips(TranscriptionPathBody{"Notes/a.md"});
  expect_round_trips(RetryBody{"AUDIO", "Notes/a.md"});
  // The text holds quotation marks and a letter outside ASCII, so both escaping and UTF-8 have to
  // survive. One optional near the end is left empty.
  const TranscriptionEntry entry{"Notes/v.md",  "2025-01-01T10:00:00Z",
                                 "hej \"där\"", "done",
                                 "done",        "phone",
                                 true,          false,
                                 "/a/v.m4a",    12.5,
                                 std::nullopt,  "Morning"};
  expect_round_trips(entry);
  // Puts a filled entry next to a default one, so the list must keep both its order and the sparse
  // element.
  expect_round_trips(TranscriptionListAnswer{true, {entry, TranscriptionEntry{}}, std::nullopt});
  // An empty list together with a message: the list must come back empty, and the text in the last
  // member must stay.
  expect_round_trip(TranscriptionListAnswer{true, {}, "Registry index not ready"});
  // 42.5 and 10.25 are exact in binary, so the float member prints no stray digits when it is
  // widened.
  expect_round_trips(
      AssetProgress{"Notes/v.md", "processing", "processing", "segment_3", 42.5f, 10.25, "so far"});
}

TEST(ApiRecordsRoundTrip, LocalModels) {
  expect_round_trips(GenerateRequest{"llava", "Describe", {"aGVq"}, false, false});
  expect_round_trips(GenerateResponse{"A dog."});
  expect_round_trips(TagsResponse{{ModelInfo{"llava:7b"}, ModelInfo{"qwen"}}});
  // 5,000,000,000 is above 4,294,967,295, so a byte count narrowed to 32 bits would come back
  // changed.
  expect_round_trips(PsResponse{{PsModelInfo{"llava", 5'000'000'000, 4'000'000'000}}});
  expect_round_trips(PullResponse{"downloading", 100, 40});
  expect_round_trips(LocalLlmUnloadBody{"heavy job", 30});
  expect_round_trips(LoadedModelItem{"llava", 1});
}

TEST(ApiRecordsRoundTrip, ObsidianPhotosGpuAndChecks) {
  expect_round_trips(
      ObsidianPluginStatus{true, "/v/.obsidian/plugins/quillmere-ai", "1.2.0", "1.1.0"});
  expect_round_trips(install_succeeded("/v/p", false, true, "1.2.0"));
  // The failed install leaves its second argument empty, a shape that the successful answer above
  // does not have.
  expect_round_trip(install_failed("disk full", std::nullopt));

  const PhotoAccessView view{"authorized", true, 1234, std::nullopt};
  expect_round_trips(view);
  // The two probes fill different members: this one has a second view and no error text, the next
  // one an error text and no second view.
  expect_round_trips(GrantProbe{42, unsupported_view("windows"), view, std::nullopt});
  expect_round_trips(
      PhotoProbeAnswer{true, GrantProbe{42, view, std::nullopt, "spawn x: gone"}, std::nullopt});

  expect_round_trips(
      QueueSnapshotItem{"/v/a.m4a", GpuJobKind::Vlm, Priority::Immediate, 1500, "llava"});
  // There is nothing to fill in, so both halves of the check see the same default value.
  expect_round_trips(GpuSchedulerOffAnswer{});
  // The two lists start empty here because nested braces in so long a positional list are easy to
  // misplace; the queue is assigned by name afterwards.
  GpuSchedulerAnswer scheduler{true, true, 2, 1, 1, 0, 1, 0, "/v/a.m4a", 9, 7, 1, 1, {}, {}};
  scheduler.queue_items = {
      QueueSnapshotItem{"/v/a.m4a", GpuJobKind::Vlm, Priority::Immediate, 1500, "llava"}};
  expect_round_trips(scheduler);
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
  // Copies only the VerifyResult part and leaves the members added by EngineVerifyResult to be set
  // below. This covers inherited fields, which have to be written and read along with the record's
  // own.
  static_cast<VerifyResult&>(engine) = check;
  engine.account_email = "me@example.com";
  engine.account_plan = "paid";
  expect_round_trips(engine);
  expect_round_trips(BrowserVerifyProgress{
      "Starting", "verify_stage_starting", "qm-setup", "ready", true, {{"port", "9222"}}});
}

TEST(ApiRecordsRoundTrip, DreamerAndListening) {
  // The era is checked alone first and then as a member of the trigger body, so a failure in both
  // places points to the era itself.
  const EraRef era{"oslo", "Oslo", "2015", "2019", {"Oslo"}, {"Ann", "Bo"}};
  expect_round_trips(era);
  expect_round_trips(RoundTriggerBody{"monthly", era, "2026-03", "main", "note", "north-shop",
                                        "Notes/a.md", true, true});
  expect_round_trips(RoundMessageBody{"hello", "studio", "north-shop"});
  expect_round_trips(SessionLimit{"qm-a", "limit", "3pm", "2025-01-01T10:00:00+01:00"});
  expect_round_trips(CompletedSession{"qm-a", "done", "2025-01-01T10:00:00+01:00"});
  expect_round_trips(SessionNoteItem{"m", "s"});
  expect_round_trips(WaitingSessionItem{"s", "t"});
  expect_round_trips(PaneQuery{"qm-yours-v0f3a9c21-1"});
  expect_round_trips(SessionKillBody{"qm-yours-v0f3a9c21-1"});

  expect_round_trips(ListenCreateBody{"Why?", "qm-a", "sv", false, 5});
  // Filled by name because the time has to be computed; the finished request is then used again
  // inside ListenReply.
  ListenRequest request;
  request.id = "l1";
  request.prompt = "Why?";
  request.max_secs = 300;
  // The 123,456,789 nanoseconds use all nine decimal places, so a writer that stops at
  // milliseconds or microseconds would fail the comparison.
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
  // One line is ticked and one is not, so the flag has to stay with its own text.
  expect_round_trips(HelpListSaveBody{{EditLine{"a", true}, EditLine{"b", false}}, "words"});

  const OldFolderInfo folder{"photos", 10, 4, 75, 50, 0, 20, 47};
  expect_round_trips(folder);
  expect_round_trips(LegacyDirInfo{"old", 3});
  // Uses the folder checked above inside a list, next to an older folder given as plain braces.
  expect_round_trips(V4MigrationPreview{true, {folder}, {{"old", 3}}, 0, "me", "Me", true});
  expect_round_trips(V4RunBody{"me", "Me", "photos"});

  // 59.3, 18.1 and -0.3 have no exact binary form, so the number writer must print enough digits
  // to read back the very same double. The pair is a fixed array of two, unlike the lists after
  // it.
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
  // This workout leaves its last two members empty, while the one checked above sets them.
  day.workouts = {PhoneHealthWorkout{"Run", "s", "e", std::nullopt, std::nullopt}};
  // Mixes 1.5 with the whole number 2 under one key, so a whole value must also read back into the
  // same member type.
  day.sums = {{"steps", {{0, 1.5}, {1, 2}}}};
  day.levels = {{"hr", {{0, 60, 70}}}};
  day.spans = {span};
  expect_round_trips(day);
  // A filled day stands beside a default one, so empty maps and lists are tried inside a list as
  // well.
  expect_round_trips(PhoneHealthBody{{day, PhoneHealthDay{}}});
}

TEST(ApiRecordsRoundTrip, LifeArchive) {
  const PeriodPerson ann{"Ann", "ann", "friend", true};
  // Built by name because it serves three times: as itself and as the base part of LifeYear and
  // LifeEntryView.
  LifeEntry entry;
  entry.period = "2019-03";
  entry.has_entry = true;
  entry.title = "March";
  entry.edited = true;
  entry.photos = {"p1"};
  entry.written_at = "2019-04-01";
  entry.people = {ann};
  expect_round_trips(ann);
  expect_round_trips(entry);
  LifeYear year;
  // Assigning through the base reference fills the inherited members without repeating them; the
  // months then hold plain entries, so the record nests its own base type.
  static_cast<LifeEntry&>(year) = entry;
  year.months = {entry};
  expect_round_trips(year);
  LifeEntryView view;
  // Fills the inherited part first; body and path belong to the view and are set after it.
  static_cast<LifeEntry&>(view) = entry;
  view.body = "text";
  view.path = "/v/m.md";
  expect_round_trips(view);
  expect_round_trips(LifeMonthsAnswer{{entry}, "/v/months"});
  expect_round_trips(LifeYearsAnswer{{year}});
  const LifePerson person{"Ann", "ann", "Child", 3, "2019", "2020", "p1", {"2019-03"}, "kid", true};
  expect_round_trips(person);
  expect_round_trips(LifePeopleAnswer{person, {person}});
  expect_round_trips(PersonLogEntry{"2026-01-01", "met", "coffee"});
  expect_round_trips(SayBody{"ann", RelationshipKind::Neighbour, "nice"});
  expect_round_trips(LifeMapViewQuery{"network", "sv", "ann", true});
  expect_round_trips(LifeMapPersonQuery{"ann"});
  expect_round_trips(PeriodQuery{"2019"});
  expect_round_trips(PieceCounts{3, 4});
  const LifePiece piece{"2019", "year", "2019", "The year", "2019-01-01", "2019-12-31",    "edited",
                        "t",    {"p1"}, {ann},  "First.",   {1, 2},       "/v/Notes/y.md", "y.md"};
  expect_round_trips(piece);
  expect_round_trips(TrailStep{"life", "Your life"});
  // A negative first member makes sure the sign is kept.
  expect_round_trips(TakenPhoto{-5, "IMG.JPG"});
  // The last three members are maps holding a string, a list and a record; the photo record in the
  // last map has no name, so an absent optional is tried inside a map value.
  expect_round_trips(LifePieceAnswer{piece,
                                     "story",
                                     {{"Outline", "- a"}},
                                     {{"life", "Your life"}},
                                     "life",
                                     {piece},
                                     {{"p1", "c1"}},
                                     {{"p1", {"c1", "c2"}}},
                                     {{"p1", TakenPhoto{1, std::nullopt}}}});
  expect_round_trips(TrailSource{"git", "Git", 3, 1});
  expect_round_trips(SinceItem{"new photos", "March"});
  expect_round_trips(BackRow{"Photos", "12", "2019-03"});
  expect_round_trips(PieceQuestion{"q", "Who?", "open"});
  // Here the nested source, item and row records each leave their last member empty, while the
  // same types are checked filled in above.
  expect_round_trips(LifePieceBackAnswer{"2019",
                                         "t",
                                         true,
                                         {{"git", "Git", 3, std::nullopt}},
                                         {{"x", std::nullopt}},
                                         {{"Photos", "1", std::nullopt}},
                                         "Rows",
                                         {{"Outline", "a"}},
                                         {{"q", "Who?", ""}},
                                         {"git"}});
  const NarrativeDoc doc{"text", "2026-01-01T00:00:00Z", "/v/life/eras.md"};
  expect_round_trips(doc);
  // Present and absent documents alternate, so one read into a neighbour's place would show at
  // once.
  expect_round_trips(HomeNarrative{doc, std::nullopt, doc, std::nullopt, doc, "/v/life"});
  expect_round_trips(KeepBody{"set", "film"});
  expect_round_trips(MonthEdit{"text"});
  expect_round_trips(ClueBody{"2019", "we moved"});

  const Moment moment{"2019-03-01 10:00", "2019-03-01", "photo", "u", "t", "Oslo", "c1"};
  expect_round_trips(moment);
  expect_round_trips(OnThisDayQuery{"03-01", "10:00", "1"});
  expect_round_trips(OnThisDayYear{2019, "2019-03-01", "1 March 2019", {1, 2}, {"p1"}, "March"});
  // The third member is left empty while the map gives a list of moments under a time key; the map
  // type is written out in full because the braces alone would be hard to read.
  expect_round_trips(
      OnThisDayAnswer{"03-01",
                      "10:00",
                      {},
                      {moment},
                      {{"p", "c"}},
                      std::map<std::string, std::vector<Moment>>{{"10:00", {moment}}}});
  expect_round_trips(MonthQuery{"2019-03"});
  const Gap gap{"10:00", "12:00", 120, {"git"}};
  expect_round_trips(gap);
  // The counts 1, 2, 3 and 4 all differ, so a value read into the wrong count breaks equality.
  const Day day{"2019-03-01", "Fri",    1,       2,       3,      4,
                {{"git", 3}}, {"Oslo"}, "08:00", "22:00", "8-22", {gap}};
  expect_round_trips(day);
  expect_round_trips(MonthTimeline{"2019-03", {day}, {"2019-03-02"}, {"git"}, {"telegram"}});

  // The source carries a BreadcrumbTelegram part with its own list, and is then nested in a Trail,
  // two levels above that list.
  BreadcrumbSource telegram{"t1",       "me",        "", true, BreadcrumbTelegram{{"Family"}},
                            "Telegram", std::nullopt};
  expect_round_trips(Trail{"telegram", "session", true, {telegram}});
  expect_round_trips(TrailKindQuery{"git"});
}

TEST(ApiRecordsRoundTrip, BookkeepingMapsAndSupport) {
  expect_round_trips(RunStatusBody{"2026-04", "sent", "Sent", "main"});
  expect_round_trips(CorrespondenceBody{"2026-04", "You said", "text", "main"});
  expect_round_trips(MaterialStatusBody{"2026-04", "line-1", "included", "main"});
  expect_round_trips(RunCloseBody{"2026-04", "done", "main"});
  // Checked alone and again inside FavourAskBody, which separates a fault in the facts from one in
  // the body around them.
  const Facts facts{3, 1, 40, 2, 1, 4, true};
  expect_round_trips(facts);
  expect_round_trips(FavourAskBody{"2026-04", facts, true, true});
  expect_round_trips(AskOutcomeBody{"2026-04", "went well"});
  expect_round_trips(AsksSilenceBody{true, "busy"});
  expect_round_trips(Interruption{"a", "b"});
  expect_round_trips(
      RunSummary{"2026-04", "main", "sent", "sent", "Waiting", "a", "b", "user", {{"a", "b"}}});
  // The same destination is checked bare and then as the single element of the list in
  // RoundSummary.
  const RoundDestination destination{"main", "2026-04", "open"};
  expect_round_trips(destination);
  expect_round_trips(RoundSummary{"running",
                                  "sweeping",
                                  "2026-04-01",
                                  "2026-04-30",
                                  "mail",
                                  "3 lines",
                                  {destination},
                                  "a",
                                  "b"});

  expect_round_trips(CreatedMap{"north", "North", "Notes/leadloom/maps/north", "Draw it", "Run"});
  expect_round_trips(MovedMap{"north", "North", "Notes/leadloom/archived-maps/north"});
  // Combines a number, an enum and plain date texts in one record; the dates must come back
  // exactly as written.
  expect_round_trips(NextAction{"acme", "Acme", 2, "Core", NextStepTiming::Dated, "Call", "2026-05-01",
                                "talk", "deal", "2026-04-01"});
  expect_round_trips(MapListItem{"North", "north"});
  expect_round_trips(CompanyQuery{"Acme", "acme.se", "556", "se", "62", "10-49", "1M", "active", 50,
                                  "c", true, "w"});
  expect_round_trips(Company{"Acme", "se", "556", "acme.se", "62", "10-49", "1M", "2025-12-31",
                             "active", false, "db:se/1", "b2b-db", "2026-01-01", "acme.se", "exact",
                             "LEI", "p", "u"});

  expect_round_trips(AddWorkspaceBody{"p", "n", "/f", true});
  expect_round_trips(AreaRunBody{"health"});
  expect_round_trips(StudiosMessageBody{"north", "hi", "north-shop", "app"});
  // Only these four members are set; the rest keep their defaults, so a partly filled record is
  // tried inside SetUp.
  Wakeup wakeup;
  wakeup.id = "week";
  wakeup.cadence = "workstream";
  wakeup.instruction = "Plan the week";
  wakeup.created_at = "2026-01-01T09:00:00+01:00";
  // The name needs its namespace here: a TEST body is a member function of a class derived from
  // testing::Test, where a bare SetUp finds the fixture's method before the record.
  expect_round_trips(workspace_records::SetUp{true, true, wakeup, true});
  expect_round_trips(SkillSeedEntry{"s", "T", "D", 10, true});
  expect_round_trips(ShapeBody{"s"});

  expect_round_trips(FollowUpBody{"broken", "r1", "home"});
  expect_round_trips(TroubleshootBody{"broken"});
  expect_round_trips(BugReportBody{"d", "me@example.com", "AAAA", "r1"});
  expect_round_trips(DefaultsRecommendBody{16, MachineArch::AppleSilicon});
  expect_round_trips(OpenBody{{"a.md"}, "t", "p"});
  expect_round_trips(ReviewRequest{1, "review", "t", {"a.md"}, "p", "2026-01-01T00:00:00Z"});

  // The sample starts with a negative number and mixes whole values with 2.5, three levels down in
  // maps and lists.
  expect_round_trips(ResourceHistory{60, {{"daemon", {{-5, 1, 2, 2.5}}}}, {{1, 512}}});
  expect_round_trips(PowerStateBody{PowerMode::BatteryLowPower});
  expect_round_trips(
      Prerequisite{"node", "Node", "/usr/bin/node", PrerequisiteStatus::Installed, "h", "n", "u"});
  expect_round_trips(ExploreQuery{"/tmp", 100, 2, true, 5, "t"});

  expect_round_trips(EntityFieldBody{"name", "Ann"});
  expect_round_trips(EntityNotesBody{"notes"});
  expect_round_trips(DocWriteBody{"a.md", "text"});
  expect_round_trips(AttachmentQuery{"q.md", "a.pdf"});
  expect_round_trips(RecordQuery{"wav", true, "c", "2026-01-01T00:00:00Z", "q.md", "sv"});
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A tagged variant's tag takes its sorted place among the fields.
TEST(ApiRecordsRoundTrip, SortedKeysPlaceTheTag) {
  // The variable must have the variant type. With auto it would be a plain SpeechSidecarSegment,
  // the helper would be instantiated for that type, and the tag under test would not come from the
  // variant.
  const SpeechSidecarEvent segment = SpeechSidecarSegment{0.5, 1.25, "hej", 2};
  // Sorting puts end before start, although start is given first in the initializer, and places
  // the tag by its key like an ordinary field; "type" comes last only because it sorts after
  // "text".
  EXPECT_EQ(api_records_test::sorted(segment),
            R"j({"end":1.25,"speaker":2,"start":0.5,"text":"hej","type":"segment"})j");
  // The tree has to place the tag at the same spot, or the two ways of writing would disagree for
  // variants alone.
  EXPECT_EQ(api_records_test::sorted(segment), codec::write_json_value(codec::to_value(segment)));
  // Inside a list each element still carries its own tag, and another alternative shows that the
  // rule is not tied to segments.
  EXPECT_EQ(api_records_test::sorted(std::vector<SpeechSidecarEvent>{SpeechSidecarProgress{5}}),
            R"j([{"progress":5,"type":"progress"}])j");
}

}  // namespace
}  // namespace qm
