// The small records: exact texts, absent-value rules, round trips.

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "codec/record_yaml.hpp"
#include "records/create_identity_params.hpp"
#include "records/daemon_status.hpp"
#include "records/logs_query.hpp"
#include "records/note_queue.hpp"
#include "records/place_entry.hpp"
#include "records/set_summary.hpp"
#include "records/speech_sidecar_event.hpp"
#include "records/suggested_action.hpp"
#include "records/time_log_entry.hpp"
#include "records/wakeup.hpp"

namespace qm {
namespace {

using namespace std::chrono;
using codec::from_json;
using codec::to_json;

// Gives a local time without a time zone. The parts are added up without a check of the date, so
// day 30 of February 2025 would silently become 2 March; callers have to pass real dates. Seconds
// are kept here, which the wakeup test needs.
MinuteTime at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return MinuteTime{local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}};
}

// A status with most of its groups filled, for the round trips and for the sorted tree further
// down. It mixes present and absent values inside the nested snapshot, so both must survive
// writing and reading.
DaemonStatus full_status() {
  DaemonStatus s;
  // Filled by position, with the repository's counts as 2 dirty, 0 ahead, 1 behind and 0
  // conflicts. The empty last member gets no key when written, as the sorted text in
  // DaemonStatusWritingRules shows.
  s.vault_sync = VaultSyncSnapshot{true,
                                   false,
                                   VaultRepoStatus{"main", std::nullopt, 2, 0, 1, 0, "abc"},
                                   "2025-01-01T00:00:00Z",
                                   std::nullopt,
                                   std::nullopt,
                                   "boom",
                                   {}};
  s.workers_running = true;
  s.worker_names = {"gpu", "sync"};
  s.version = "0.1.0";
  s.git_commit = "abcdef123";
  s.pid = 4242;
  s.binary_path = "/usr/bin/quillmere_daemon";
  // A negative time checks that the field is read and written as a signed number.
  s.binary_mtime = -5;
  s.whisper_backend = WhisperBackend::CpuFallback;
  s.whisper_backend_reason = "slow";
  s.session_host = "tmux";
  s.agent_harness = "claude-code";
  s.vault_path = "/home/me/vault";
  s.pending_items = 1;
  s.processing_active = true;
  return s;
}

// Write, read, write: the same bytes, compact and pretty, and the same record.
template <class T>
void expect_round_trip(const T& value) {
  for (auto style : {codec::JsonStyle::Compact, codec::JsonStyle::Pretty}) {
    const std::string text = to_json(value, style);
    auto back = from_json<T>(text);
    // Leaves just this helper, and only for the value at hand, so the round trips after it still
    // run. It also guards the use of *back below.
    ASSERT_TRUE(back) << back.error().display() << "\n" << text;
    EXPECT_EQ(*back, value) << text;
    EXPECT_EQ(to_json(*back, style), text);
    // The tree is a second way through the codec. Its objects are sorted, so the reader has to
    // find fields by name and cannot lean on the declared order.
    auto from_tree = codec::from_value<T>(codec::to_value(value));
    ASSERT_TRUE(from_tree) << from_tree.error().display();
    EXPECT_EQ(*from_tree, value);
  }
}

TEST(Records, RoundTrips) {
  // The quotes and the line break in the note have to be escaped and restored, and next_try is
  // negative to show that it is signed.
  expect_round_trip(QueuedNote{"q1", "narrative", std::nullopt, "m", std::nullopt, "note \"x\"\n",
                               std::nullopt, "agent", "2025-01-01T00:00:00Z", 3, "err", -7});
  // Both times fall on a full minute on purpose: the text has no seconds, so any others would be
  // lost and the records would differ.
  expect_round_trip(Wakeup{"w-1", at(2025, 3, 14, 9, 30), Repeat::Weekly, "narrative", "home",
                           "wake", "2025-03-01T08:00", std::nullopt, at(2025, 3, 7, 9, 30), "why",
                           true});
  // The counterpart with absent options and a false last flag, whose keys are left out and must
  // come back as the same defaults.
  expect_round_trip(Wakeup{"w-2", at(2025, 1, 1, 0, 0), Repeat::Once, "c", std::nullopt, "i", "t",
                           std::nullopt, std::nullopt, std::nullopt, false});
  expect_round_trip(full_status());
  expect_round_trip(DaemonStatus{});
  expect_round_trip(PlaceEntry{"Home", 59.3, 18.05, 150, {"Hemma"}, "2020", std::nullopt});
  expect_round_trip(TimeLogEntry{"2025-01-01T10:00:00Z", "client/proj", std::nullopt, 1.5, "c", "p",
                                 "2025-01-01"});
  expect_round_trip(CreateIdentityParams{"me", "Me", false, std::nullopt});
  expect_round_trip(SetSummary{"s", "Books", std::nullopt});
  // Wrapped in the event type by hand, so that T is the whole variant and the reader has to find
  // out which alternative the text holds.
  expect_round_trip(SpeechSidecarEvent(SpeechSidecarProgress{42}));
  expect_round_trip(SpeechSidecarEvent(SpeechSidecarSegment{0.5, 1.25, "hej", std::nullopt}));
  // One list with both forms of an action: a plain text and an object with its own answer.
  expect_round_trip(
      std::vector<SuggestedAction>{std::string("Yes"), ActionWithAnswer{"No", "not now"}});
  expect_round_trip(LogsQuery{200});
}

TEST(Records, QueuedNoteWritesAllTwelveKeys) {
  // Absent options are written as null here, so the queue's entries show the same twelve keys
  // whatever they hold.
  QueuedNote n{"q",          "c", std::nullopt, std::nullopt,
               std::nullopt, "n", std::nullopt, "f",
               "t",          0,   std::nullopt, 0};
  EXPECT_EQ(
      to_json(n),
      R"({"id":"q","cadence":"c","period":null,"map":null,"books":null,"note":"n","after":null,)"
      R"("from":"f","queued_at":"t","attempts":0,"last_error":null,"next_try":0})");
  // Reading is more lenient than writing: period, map, books, after and from are all missing, yet
  // the first complaint is about queued_at, so the ones declared before it have defaults.
  EXPECT_EQ(from_json<QueuedNote>(R"({"id":"q","cadence":"c","note":"n"})").error().display(),
            "missing field `queued_at` at line 1 column 35");
  EXPECT_EQ(from_json<QueuedNote>(R"(["q","c"])").error().display(),
            "invalid length 2, expected struct QueuedNote with 12 elements at line 1 column 9");
}

TEST(Records, WakeupMinuteTime) {
  // The 59 seconds are there to be dropped: the text ends at 09:30. Absent options and a false
  // auto get no key, unlike in QueuedNote.
  Wakeup w{"w",           at(2025, 3, 14, 9, 30, 59),
           Repeat::Daily, "c",
           std::nullopt,  "i",
           "t",           std::nullopt,
           std::nullopt,  std::nullopt,
           false};
  EXPECT_EQ(
      to_json(w),
      R"({"id":"w","at":"2025-03-14T09:30","repeat":"daily","cadence":"c","instruction":"i","created_at":"t"})");
  // Ends right after the key at, so each case adds its value and the closing brace. It is 81
  // characters long: a time of 18 characters with its quotes ends at column 99.
  const std::string base =
      R"({"id":"w","repeat":"daily","cadence":"c","instruction":"i","created_at":"t","at":)";
  // Seconds are refused on reading though the writer just drops them. A bare date ends too early,
  // and 30 February has the right form but is out of range, so the three messages differ.
  EXPECT_EQ(from_json<Wakeup>(base + R"("2025-03-14T09:30:59"})").error().display(),
            "trailing input at line 1 column 102");
  EXPECT_EQ(from_json<Wakeup>(base + R"("2025-03-14"})").error().display(),
            "premature end of input at line 1 column 93");
  EXPECT_EQ(from_json<Wakeup>(base + R"("2025-02-30T10:00"})").error().display(),
            "input is out of range at line 1 column 99");
  // The second repeat is refused at its key, before its value is looked at. That is why the wrong
  // capital in "Weekly" needs the body of its own below to be reported.
  auto weekly = from_json<Wakeup>(base + R"("2025-03-14T09:30","repeat":"Weekly"})");
  EXPECT_EQ(weekly.error().display(), "duplicate field `repeat` at line 1 column 108");
  auto cap = from_json<Wakeup>(R"({"repeat":"Weekly"})");
  EXPECT_EQ(
      cap.error().display(),
      "unknown variant `Weekly`, expected one of `once`, `daily`, `weekly`, `monthly` at line 1 column 18");
  auto ok = from_json<Wakeup>(base + R"("2025-03-14T09:30","last_fired":null,"auto":true})");
  ASSERT_TRUE(ok) << ok.error().display();
  // The key is auto, but the member has an underscore because auto is a C++ keyword. A null
  // last_fired reads the same as a missing one.
  EXPECT_TRUE(ok->auto_);
  EXPECT_FALSE(ok->last_fired.has_value());
}

TEST(Records, DaemonStatusReadingRules) {
  // A status as an array of 17 elements, the shortest that is read: agent_harness is the last
  // field without a default, and the nine after it may be absent.
  const std::string seventeen =
      R"([true,null,true,["a"],"1",null,null,7,null,null,false,null,null,null,null,"tmux","codex"])";
  auto s = from_json<DaemonStatus>(seventeen);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->agent_harness, "codex");
  EXPECT_FALSE(s->vault_path.has_value());
  EXPECT_EQ(s->pending_items, 0u);
  // Cuts the nine characters ,"codex"] and closes the array again, which leaves 16 elements and so
  // no agent_harness.
  EXPECT_EQ(
      from_json<DaemonStatus>(seventeen.substr(0, seventeen.size() - 9) + "]").error().display(),
      "invalid length 16, expected struct DaemonStatus with 26 elements at line 1 column 81");

  // The required fields apart from agent_harness, without braces, so that each case can add its
  // own keys. Changing its length moves the columns expected below.
  const std::string required =
      R"("running":true,"workers_running":false,"worker_names":[],"version":"v","pid":1,"vlm_circuit_open":false,"session_host":"h")";
  EXPECT_EQ(from_json<DaemonStatus>("{" + required + "}").error().display(),
            "missing field `agent_harness` at line 1 column 124");
  // A null build or vault_sync counts as absent, and an unknown key is skipped together with the
  // object it holds.
  auto r = from_json<DaemonStatus>(
      "{" + required + R"(,"agent_harness":"a","build":null,"vault_sync":null,"new_key":{"x":1}})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->vault_sync.has_value());
  // A field that may be missing need not accept null: dispatch_idle has a default, yet it wants a
  // boolean when its key is there.
  EXPECT_EQ(
      from_json<DaemonStatus>("{" + required + R"(,"agent_harness":"a","dispatch_idle":null})")
          .error()
          .display(),
      "invalid type: null, expected a boolean at line 1 column 164");
  EXPECT_EQ(
      from_json<DaemonStatus>("{" + required + R"(,"agent_harness":"a","whisper_backend":"gpu"})")
          .error()
          .display(),
      "unknown variant `gpu`, expected one of `metal`, `vulkan`, `cpu-build`, `cpu-by-config`, "
      "`cpu-fallback` at line 1 column 167");
  // The branch is missing as well, but the wrong type of dirty is met first. It is a count, so
  // true is no substitute, and the message has no path in front, unlike those of the request
  // bodies.
  EXPECT_EQ(
      from_json<DaemonStatus>(
          "{" + required +
          R"(,"agent_harness":"a","vault_sync":{"commit_enabled":true,"push_enabled":true,"repo":{"dirty":true}}})")
          .error()
          .display(),
      "invalid type: boolean `true`, expected usize at line 1 column 220");
}

TEST(Records, DaemonStatusWritingRules) {
  DaemonStatus s;
  s.version = "v";
  s.session_host = "tmux";
  s.agent_harness = "claude-code";
  // Two kinds of absent value stand side by side: build and git_commit are written as null, while
  // vault_sync, vault_path and the whisper fields have no key. The expected text also pins the
  // defaults, such as running being true.
  EXPECT_EQ(
      to_json(s),
      R"({"running":true,"workers_running":false,"worker_names":[],"version":"v","build":null,)"
      R"("git_commit":null,"pid":0,"vlm_circuit_open":false,"session_host":"tmux","agent_harness":"claude-code",)"
      R"("swiftlm_warming":false,"heartbeat_age_secs":0,"dispatch_idle":false,"transcription_active":false,)"
      R"("processing_active":false,"pending_items":0})");
  // As a value inside a handler-built answer, every object is sorted.
  nlohmann::json reply = {{"ok", true}, {"vault_sync", codec::to_value(*full_status().vault_sync)}};
  EXPECT_EQ(
      codec::write_json_value(reply),
      R"({"ok":true,"vault_sync":{"commit_enabled":true,"last_commit_at":"2025-01-01T00:00:00Z",)"
      R"("last_error":"boom","last_pull_at":null,"last_push_at":null,"push_enabled":false,)"
      R"("repo":{"ahead":0,"behind":1,"branch":"main","conflicts":0,"dirty":2,"head":"abc","remote_url":null}}})");
}

// The same record has two key orders: the tree sorts them, while writing the record directly keeps
// the order of the struct. Texts compared byte for byte depend on which way was taken.
TEST(Records, SetSummaryTreeIsSorted) {
  SetSummary s{"s", "n", std::nullopt};
  EXPECT_EQ(codec::write_json_value(codec::to_value(s)),
            R"({"name":"n","recipient":null,"slug":"s"})");
  EXPECT_EQ(to_json(s), R"({"slug":"s","name":"n","recipient":null})");
}

TEST(Records, PlaceEntryFromYaml) {
  // Covers the lenient side: whole numbers are read as doubles, ~ as absent, the unknown foo is
  // skipped with its list, and the missing radius becomes 200.
  auto p = codec::from_yaml<PlaceEntry>(
      "name: Home\nlatitude: 59\nlongitude: 18.5\naliases:\n- Hemma\nactive_from: ~\nfoo: [1, 2]\n");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->name, "Home");
  EXPECT_EQ(p->latitude, 59.0);
  EXPECT_EQ(p->radius_meters, 200.0);
  EXPECT_EQ(p->aliases, std::vector<std::string>{"Hemma"});
  EXPECT_FALSE(p->active_from.has_value());
  // In YAML the position is where the value starts, so the B after "name: " is at column 7. The
  // JSON errors above point to the end of what was read.
  EXPECT_EQ(codec::from_yaml<PlaceEntry>("name: A\nlatitude: 1\nname: B\n").error().display(),
            "duplicate field `name` at line 3 column 7");
  EXPECT_EQ(codec::from_yaml<PlaceEntry>("name: A\nlatitude: x\n").error().display(),
            "latitude: invalid type: string \"x\", expected f64 at line 2 column 11");
  // An empty text is taken as a record without fields, so the error is the first missing field and
  // not a syntax error.
  EXPECT_EQ(codec::from_yaml<PlaceEntry>("").error().display(),
            "missing field `name` at line 1 column 1");
  EXPECT_FALSE(codec::from_yaml<PlaceEntry>("- a\n").has_value());
  // Doubles keep a decimal point, so 59 comes back as 59.0. The default radius is written out, and
  // the absent active_from gets no key.
  EXPECT_EQ(
      codec::to_yaml(*p),
      "name: Home\nlatitude: 59.0\nlongitude: 18.5\nradius_meters: 200.0\naliases:\n- Hemma\n");

  // The direct reader and libyaml (which a closing comment line sends the
  // text to) give the same record or the same error.
  auto text_of = [](std::string_view yaml) {
    auto r = codec::from_yaml<PlaceEntry>(yaml);
    // Turns both outcomes into one string, so that records and errors, with their positions, can
    // be compared the same way.
    return r ? codec::to_yaml(*r) : "error: " + r.error().display();
  };
  // Chosen to need some care from a reader: a doubled quote inside single quotes, a |- block whose
  // last line break is dropped, skipped nested values, and errors in different places. Each text
  // ends with a line break, so the added comment starts on a line of its own.
  for (std::string_view yaml :
       {"name: Home\nlatitude: 59\nlongitude: 18.5\naliases:\n- Hemma\n- 'x''y'\n",
        "name: A\nlatitude: 1\nname: B\n", "name: A\nlatitude: x\n",
        "latitude: 1\nname: |-\n  two\n  lines\nfoo:\n  a: [1]\n  b: {}\n", "name: A\naliases: x\n",
        "name: A\naliases:\n- a: 1\n"}) {
    EXPECT_EQ(text_of(yaml), text_of(std::string(yaml) + "# end\n")) << yaml;
  }
}

}  // namespace
}  // namespace qm
