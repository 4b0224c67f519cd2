/*
 * Plain value types come first, then the codec specializations that map them to and from their
 * written form. A record descriptor pairs each key with a pointer to a member, an enum descriptor
 * pairs each value with its text, and a variant descriptor lists the alternatives. The records
 * hold data and compare member by member; they check nothing themselves, so ranges and links
 * between fields are up to the code that fills them. A new member or enumerator needs its row in
 * the descriptor as well, because the compiler does not notice when one is left out.
 */
#pragma once
// Small records and value sets shared across the daemon: queued agent notes,
// held agent rounds, wake-ups and their minute times, the vault repository's state, known
// places, time-log entries, identity parameters, speech sidecar events,
// suggested actions, the GET /logs query and the daemon status record.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm {

// ---- value sets -----------------------------------------------------------

enum class Confidence { High, Medium, Low };
// The written text comes from DescribeEnum and not from the enumerator's number, so reordering
// does not change what is stored. The first enumerator is also the zero value, so a
// value-initialised Repeat is Once.
enum class Repeat { Once, Daily, Weekly, Monthly };
enum class When { Overdue, Dated, Undated, NoStep };
enum class GpuJobKind { Whisper, Vlm, Triage };
// Three separate values end on the processor, so a reader of the status can tell a build, a
// setting and a fallback apart without parsing the reason text.
enum class WhisperBackend { Metal, Vulkan, CpuBuild, CpuByConfig, CpuFallback };

/// A local date and time written to the minute ("%Y-%m-%dT%H:%M"); seconds
/// are dropped on writing, and a text with seconds does not read.
struct MinuteTime {
  // A local time carries no zone, so this names a wall-clock reading and not a fixed instant. The
  // member can hold seconds that the written form loses: 08:15:30 is written as 08:15 and reads
  // back as 08:15:00, which then compares unequal to the original. An unset value is midnight on 1
  // January 1970.
  std::chrono::local_seconds time{};
  friend bool operator==(const MinuteTime&, const MinuteTime&) = default;
};

namespace minute_time {
// The two functions signal differently: this one returns the text itself, while parse returns the
// error, so an empty optional from parse means success and the time is in `out`.
std::string format(const MinuteTime& t);
/// The exact form or an error ("premature end of input", "trailing input",
/// "input contains invalid characters", "input is out of range").
std::optional<std::string> parse(std::string_view text, MinuteTime& out);
}  // namespace minute_time

// ---- records --------------------------------------------------------------

/// A note waiting for a dreamer round ("queued-notes.json").
struct QueuedNote {
  std::string id;
  std::string cadence;
  std::optional<std::string> period;
  std::optional<std::string> map;
  std::optional<std::string> books;
  std::string note;
  std::optional<std::string> after;
  std::string from;
  std::string queued_at;
  // The retry state (attempts, last_error and next_try) is stored with the note, so it can outlive
  // the process that made the attempts. A fresh note starts at zero attempts, with no error and a
  // next_try of 0.
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  std::int64_t next_try = 0;
  friend bool operator==(const QueuedNote&, const QueuedNote&) = default;
};

/// An agent round held back instead of started ("held-rounds.json"), for
/// instance a monthly round whose photos still wait for captions.
struct HeldRound {
  std::string cadence;
  std::optional<std::string> period;
  std::optional<std::string> map;
  /// "captions", "signed_out" or "did_not_start".
  std::string reason;
  std::string line;
  /// Local time of the hold, RFC 3339 with a numeric offset.
  std::string since;
  std::uint32_t attempts = 0;
  /// Unix seconds when the round is next looked at.
  std::int64_t next_try = 0;
  /// Photos still without a caption and photos in all (captions holds only).
  std::optional<std::uint32_t> left;
  // Optional, so that a hold which counts no photos stays distinct from one that counted zero.
  // With 3 of 40 photos uncaptioned, `left` is 3 and `total` is 40; for a hold of another reason
  // both are empty and their keys are not written.
  std::optional<std::uint32_t> total;
  /// Unix seconds when `left` last went down.
  std::optional<std::int64_t> moved_at;
  // The comparison takes in attempts, next_try and the photo counts, so the same round held again
  // after one more try is unequal to its earlier record. Equality tells whether the record
  // changed, not whether it is about the same round.
  friend bool operator==(const HeldRound&, const HeldRound&) = default;
};

/// A scheduled wake-up (one "<id>.json" in the wakeups folder).
struct Wakeup {
  std::string id;
  // Written and read through the MinuteTime codec, so the moment is local and exact to the minute.
  // `last_fired` has the same form and therefore cannot tell two firings within one minute apart.
  MinuteTime at;
  Repeat repeat = Repeat::Once;
  std::string cadence;
  std::optional<std::string> map;
  std::string instruction;
  std::string created_at;
  std::optional<std::string> created_by;
  std::optional<MinuteTime> last_fired;
  std::optional<std::string> reason;
  // The trailing underscore is there because `auto` is a C++ keyword; the stored key is "auto". It
  // is left out when false, so a missing key and false mean the same.
  bool auto_ = false;
  friend bool operator==(const Wakeup&, const Wakeup&) = default;
};

struct VaultRepoStatus {
  std::optional<std::string> branch;
  std::optional<std::string> remote_url;
  // The four counts are unsigned and start at 0, so a status that was never filled in looks the
  // same as a repository with nothing to commit, push or pull. Only the optional texts can show
  // that something is unknown.
  std::uint64_t dirty = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  std::uint64_t conflicts = 0;
  std::optional<std::string> head;
  friend bool operator==(const VaultRepoStatus&, const VaultRepoStatus&) = default;
};

struct VaultSyncSnapshot {
  bool commit_enabled = false;
  bool push_enabled = false;
  // Held by value and not as an optional, so a snapshot has a repository part even when committing
  // and pushing are both off.
  VaultRepoStatus repo;
  std::optional<std::string> last_commit_at;
  std::optional<std::string> last_push_at;
  std::optional<std::string> last_pull_at;
  std::optional<std::string> last_error;
  friend bool operator==(const VaultSyncSnapshot&, const VaultSyncSnapshot&) = default;
};

/// A known place of the knowledge graph (a place note's front matter).
struct PlaceEntry {
  std::string name;
  double latitude = 0;
  double longitude = 0;
  // The same 200 metres are given by default_place_radius for records read without the key. Change
  // both together, or a place built in code and one read from a file will get different radii.
  double radius_meters = 200.0;
  std::vector<std::string> aliases;
  std::optional<std::string> active_from;
  std::optional<std::string> active_until;
  // Coordinates are compared as exact doubles, so a place whose latitude is NaN is not even equal
  // to itself, and two nearly equal positions count as different.
  friend bool operator==(const PlaceEntry&, const PlaceEntry&) = default;
};

/// One entry of a parsed time log, as the timeline reads it.
struct TimeLogEntry {
  std::optional<std::string> gmt_timestamp;
  std::optional<std::string> category;
  std::optional<std::string> comment;
  // Empty means the log gave no hours, which is not the same as an entry of 0 hours; code that
  // sums them has to choose what to do with the empty case.
  std::optional<double> hours;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> date;
  friend bool operator==(const TimeLogEntry&, const TimeLogEntry&) = default;
};

/// Parameters of the MCP tool create_identity.
struct CreateIdentityParams {
  std::string id;
  std::string display_name;
  // This has three states: absent, true and false. A plain `if (set_active)` tests for presence,
  // so an explicit false would pass it; read the value with value_or or a dereference.
  std::optional<bool> set_active;
  std::optional<std::string> demo_dataset_root;
  friend bool operator==(const CreateIdentityParams&, const CreateIdentityParams&) = default;
};

/// A set of books as the bookkeeping tools list it.
struct SetSummary {
  std::string slug;
  std::string name;
  std::optional<std::string> recipient;
  friend bool operator==(const SetSummary&, const SetSummary&) = default;
};

// Events of the speech sidecar's streamed answer, tagged by "type".
struct VocariProgress {
  std::int32_t progress = 0;
  friend bool operator==(const VocariProgress&, const VocariProgress&) = default;
};
struct VocariSegment {
  double start = 0;
  double end = 0;
  std::string text;
  // Empty when no speaker is given, so speaker number 0 remains usable as a real value.
  std::optional<std::int32_t> speaker;
  friend bool operator==(const VocariSegment&, const VocariSegment&) = default;
};
struct VocariResult {
  std::string text;
  friend bool operator==(const VocariResult&, const VocariResult&) = default;
};
struct VocariError {
  std::string message;
  friend bool operator==(const VocariError&, const VocariError&) = default;
};
using VocariEvent = std::variant<VocariProgress, VocariSegment, VocariResult, VocariError>;

/// A suggested action of ask_question with its own answer text.
struct Full {
  std::string label;
  std::optional<std::string> answer;
  friend bool operator==(const Full&, const Full&) = default;
};
/// A suggested action: a plain label, or a label with its answer.
using SuggestedAction = std::variant<std::string, Full>;

/// The query of GET /logs.
struct LogsQuery {
  // Absent and 0 are different requests here; the record passes both on and leaves the default and
  // any upper limit to the route.
  std::optional<std::uint64_t> lines;
  friend bool operator==(const LogsQuery&, const LogsQuery&) = default;
};

/// The answer of GET /status.
struct DaemonStatus {
  bool running = true;
  // Empty leaves the whole "vault_sync" key out of the answer, so clients must treat it as
  // possibly missing and not expect an object with empty fields.
  std::optional<VaultSyncSnapshot> vault_sync;
  bool workers_running = false;
  std::vector<std::string> worker_names;
  std::string version;
  std::optional<std::string> build;
  std::optional<std::string> git_commit;
  std::uint32_t pid = 0;
  std::optional<std::string> binary_path;
  std::optional<std::int64_t> binary_mtime;
  bool vlm_circuit_open = false;
  std::optional<std::string> declined_vault_folder;
  // Nothing ties this to `vlm_circuit_open`. Code that closes the circuit has to clear the reason
  // as well, or the status will show a reason next to false.
  std::optional<std::string> vlm_circuit_reason;
  std::optional<WhisperBackend> whisper_backend;
  std::optional<std::string> whisper_backend_reason;
  std::string session_host;
  std::string agent_harness;
  std::optional<std::string> vault_path;
  bool swiftlm_warming = false;
  std::optional<std::string> startup_stage;
  std::uint64_t heartbeat_age_secs = 0;
  bool dispatch_idle = false;
  bool transcription_active = false;
  bool processing_active = false;
  std::uint64_t pending_items = 0;
  std::optional<std::string> photos_access;
  friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

}  // namespace qm

// ---- descriptors ----------------------------------------------------------

namespace qm::codec {

// MinuteTime has its own read and write in place of a field list, because it travels as one text
// and not as an object. The specialization has to be declared before anything instantiates the
// codec for MinuteTime, so keep it above the descriptor of Wakeup, which uses it twice.
template <>
struct Codec<MinuteTime> {
  static bool read(ValueSource& s, MinuteTime& out);
  static void write(ValueSink& w, const MinuteTime& t);
};

// These texts are the stored and transmitted form, so changing one makes existing data unreadable,
// while renaming the enumerator is harmless. The static constexpr members are implicitly inline,
// which lets the header be included in many source files.
template <>
struct DescribeEnum<Confidence> {
  static constexpr auto values = std::to_array<EnumValue<Confidence>>(
      {{Confidence::High, "high"}, {Confidence::Medium, "medium"}, {Confidence::Low, "low"}});
};
template <>
struct DescribeEnum<Repeat> {
  static constexpr auto values = std::to_array<EnumValue<Repeat>>({{Repeat::Once, "once"},
                                                                   {Repeat::Daily, "daily"},
                                                                   {Repeat::Weekly, "weekly"},
                                                                   {Repeat::Monthly, "monthly"}});
};
// The text need not follow the enumerator's spelling: NoStep is written "no_step", with an
// underscore.
template <>
struct DescribeEnum<When> {
  static constexpr auto values = std::to_array<EnumValue<When>>({{When::Overdue, "overdue"},
                                                                 {When::Dated, "dated"},
                                                                 {When::Undated, "undated"},
                                                                 {When::NoStep, "no_step"}});
};
template <>
struct DescribeEnum<GpuJobKind> {
  static constexpr auto values = std::to_array<EnumValue<GpuJobKind>>(
      {{GpuJobKind::Whisper, "whisper"}, {GpuJobKind::Vlm, "vlm"}, {GpuJobKind::Triage, "triage"}});
};
// These values use hyphens where When uses an underscore, so CpuByConfig is "cpu-by-config".
// Clients match the exact text, so the two styles must not be evened out.
template <>
struct DescribeEnum<WhisperBackend> {
  static constexpr auto values =
      std::to_array<EnumValue<WhisperBackend>>({{WhisperBackend::Metal, "metal"},
                                                {WhisperBackend::Vulkan, "vulkan"},
                                                {WhisperBackend::CpuBuild, "cpu-build"},
                                                {WhisperBackend::CpuByConfig, "cpu-by-config"},
                                                {WhisperBackend::CpuFallback, "cpu-fallback"}});
};

// Fields marked default_value may be missing on reading: a note without "from", "attempts" and
// "next_try" still loads, with an empty sender, zero attempts and a next try of 0. The id,
// cadence, note text and queued_at have no such fallback.
template <>
struct Describe<QueuedNote> {
  static constexpr std::string_view name = "QueuedNote";
  static constexpr auto fields = std::make_tuple(
      field("id", &QueuedNote::id), field("cadence", &QueuedNote::cadence),
      field("period", &QueuedNote::period), field("map", &QueuedNote::map),
      field("books", &QueuedNote::books), field("note", &QueuedNote::note),
      field("after", &QueuedNote::after), field("from", &QueuedNote::from).default_value(),
      field("queued_at", &QueuedNote::queued_at),
      field("attempts", &QueuedNote::attempts).default_value(),
      field("last_error", &QueuedNote::last_error),
      field("next_try", &QueuedNote::next_try).default_value());
};

// Unlike the same fields of QueuedNote, "attempts" and "next_try" have no default here. The three
// caption fields disappear when empty, whereas "period" and "map" are not skipped, so a reader can
// rely on finding those two keys.
template <>
struct Describe<HeldRound> {
  static constexpr std::string_view name = "HeldRound";
  static constexpr auto fields = std::make_tuple(
      field("cadence", &HeldRound::cadence), field("period", &HeldRound::period),
      field("map", &HeldRound::map), field("reason", &HeldRound::reason),
      field("line", &HeldRound::line), field("since", &HeldRound::since),
      field("attempts", &HeldRound::attempts), field("next_try", &HeldRound::next_try),
      field("left", &HeldRound::left).skip_if_none(),
      field("total", &HeldRound::total).skip_if_none(),
      field("moved_at", &HeldRound::moved_at).skip_if_none());
};

// "repeat" has no default in the descriptor, although the member starts as Once; the initializer
// serves only wake-ups built in code. Empty optional fields are left out, so a one-time wake-up
// that has not fired has no "last_fired" key.
template <>
struct Describe<Wakeup> {
  static constexpr std::string_view name = "Wakeup";
  static constexpr auto fields = std::make_tuple(
      field("id", &Wakeup::id), field("at", &Wakeup::at), field("repeat", &Wakeup::repeat),
      field("cadence", &Wakeup::cadence), field("map", &Wakeup::map).skip_if_none(),
      field("instruction", &Wakeup::instruction), field("created_at", &Wakeup::created_at),
      field("created_by", &Wakeup::created_by).skip_if_none(),
      field("last_fired", &Wakeup::last_fired).skip_if_none(),
      field("reason", &Wakeup::reason).skip_if_none(),
      field("auto", &Wakeup::auto_).default_value().skip_if_false());
};

// The four counts go through the AsUsize adapter, while the 64-bit counts of DaemonStatus use the
// plain integer codec. A new count in this record should name the adapter too, to be treated like
// its neighbours.
template <>
struct Describe<VaultRepoStatus> {
  static constexpr std::string_view name = "VaultRepoStatus";
  static constexpr auto fields = std::make_tuple(
      field("branch", &VaultRepoStatus::branch), field("remote_url", &VaultRepoStatus::remote_url),
      field("dirty", &VaultRepoStatus::dirty).with<AsUsize>(),
      field("ahead", &VaultRepoStatus::ahead).with<AsUsize>(),
      field("behind", &VaultRepoStatus::behind).with<AsUsize>(),
      field("conflicts", &VaultRepoStatus::conflicts).with<AsUsize>(),
      field("head", &VaultRepoStatus::head));
};

// No field is skipped or defaulted, so the times and the error keep their keys when empty, and the
// nested "repo" is written by its own descriptor.
template <>
struct Describe<VaultSyncSnapshot> {
  static constexpr std::string_view name = "VaultSyncSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("commit_enabled", &VaultSyncSnapshot::commit_enabled),
                      field("push_enabled", &VaultSyncSnapshot::push_enabled),
                      field("repo", &VaultSyncSnapshot::repo),
                      field("last_commit_at", &VaultSyncSnapshot::last_commit_at),
                      field("last_push_at", &VaultSyncSnapshot::last_push_at),
                      field("last_pull_at", &VaultSyncSnapshot::last_pull_at),
                      field("last_error", &VaultSyncSnapshot::last_error));
};

// A function, because default_with takes a pointer to call when the key is absent. It need not be
// constexpr: the constexpr field tuple only stores its address. A plain default_value would not
// name the 200 metres here.
inline double default_place_radius() {
  return 200.0;
}

template <>
struct Describe<PlaceEntry> {
  static constexpr std::string_view name = "PlaceEntry";
  // PlaceEntry is the only record in this header that sets this flag, so its input rules differ
  // from those of its neighbours; keep the flag when fields are added or reordered.
  static constexpr bool no_array_form = true;
  static constexpr auto fields = std::make_tuple(
      field("name", &PlaceEntry::name), field("latitude", &PlaceEntry::latitude),
      field("longitude", &PlaceEntry::longitude),
      field("radius_meters", &PlaceEntry::radius_meters).default_with(&default_place_radius),
      field("aliases", &PlaceEntry::aliases).default_value(),
      field("active_from", &PlaceEntry::active_from).skip_if_none(),
      field("active_until", &PlaceEntry::active_until).skip_if_none());
};

// "gmtTimestamp" is the one key that differs from its member's name, so a search for gmt_timestamp
// in the data finds nothing. Every member is optional, so an entry with nothing filled in is still
// a valid value.
template <>
struct Describe<TimeLogEntry> {
  static constexpr std::string_view name = "TimeLogEntry";
  static constexpr auto fields = std::make_tuple(
      field("gmtTimestamp", &TimeLogEntry::gmt_timestamp),
      field("category", &TimeLogEntry::category), field("comment", &TimeLogEntry::comment),
      field("hours", &TimeLogEntry::hours), field("client", &TimeLogEntry::client),
      field("project", &TimeLogEntry::project), field("date", &TimeLogEntry::date));
};

template <>
struct Describe<CreateIdentityParams> {
  static constexpr std::string_view name = "CreateIdentityParams";
  static constexpr auto fields =
      std::make_tuple(field("id", &CreateIdentityParams::id),
                      field("display_name", &CreateIdentityParams::display_name),
                      field("set_active", &CreateIdentityParams::set_active),
                      field("demo_dataset_root", &CreateIdentityParams::demo_dataset_root));
};

template <>
struct Describe<SetSummary> {
  static constexpr std::string_view name = "SetSummary";
  static constexpr auto fields =
      std::make_tuple(field("slug", &SetSummary::slug), field("name", &SetSummary::name),
                      field("recipient", &SetSummary::recipient));
};

template <>
struct Describe<VocariProgress> {
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields = std::make_tuple(field("progress", &VocariProgress::progress));
};
template <>
struct Describe<VocariSegment> {
  static constexpr std::string_view name = "Segment";
  static constexpr auto fields = std::make_tuple(
      field("start", &VocariSegment::start), field("end", &VocariSegment::end),
      field("text", &VocariSegment::text), field("speaker", &VocariSegment::speaker));
};
template <>
struct Describe<VocariResult> {
  static constexpr std::string_view name = "Result";
  static constexpr auto fields = std::make_tuple(field("text", &VocariResult::text));
};
template <>
struct Describe<VocariError> {
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::make_tuple(field("message", &VocariError::message));
};
// The first text of each alternative is the value of "type", so a finished transcript arrives with
// "type" set to "result" and its "text" beside it. The alternatives stand in the order of the
// variant; keep the two lists in step. The descriptors of the four structs come first because this
// one builds on them.
template <>
struct DescribeVariant<VocariEvent> {
  static constexpr std::string_view name = "VocariEvent";
  static constexpr std::string_view tag = "type";
  static constexpr auto alternatives = std::make_tuple(
      alternative<VocariProgress>("progress", "Progress"),
      alternative<VocariSegment>("segment", "Segment"),
      alternative<VocariResult>("result", "Result"), alternative<VocariError>("error", "Error"));
};

template <>
struct Describe<Full> {
  static constexpr std::string_view name = "Full";
  static constexpr auto fields =
      std::make_tuple(field("label", &Full::label), field("answer", &Full::answer));
};
// There is no tag member here, unlike in VocariEvent, so the shape of the value has to tell the
// alternatives apart: a bare string is a label, an object with "label" is a Full. A further
// alternative must differ in shape from both.
template <>
struct DescribeVariant<SuggestedAction> {
  static constexpr std::string_view name = "Either";
  static constexpr auto alternatives =
      std::make_tuple(alternative<std::string>("", "Label"), alternative<Full>("", "Full"));
};

template <>
struct Describe<LogsQuery> {
  static constexpr std::string_view name = "LogsQuery";
  static constexpr auto fields = std::make_tuple(field("lines", &LogsQuery::lines));
};

// Reading and writing are set separately. "git_commit" may be missing on reading but is not
// skipped on writing; "binary_path" is skipped when empty; "startup_stage" has both marks. The
// activity flags and counters from "heartbeat_age_secs" to "pending_items" fall back to a default,
// so a status without them still reads, and a 0 or false there may mean that the sender did not
// report it.
template <>
struct Describe<DaemonStatus> {
  using S = DaemonStatus;
  static constexpr std::string_view name = "DaemonStatus";
  static constexpr auto fields = std::make_tuple(
      field("running", &S::running), field("vault_sync", &S::vault_sync).skip_if_none(),
      field("workers_running", &S::workers_running), field("worker_names", &S::worker_names),
      field("version", &S::version), field("build", &S::build),
      field("git_commit", &S::git_commit).default_value(), field("pid", &S::pid),
      field("binary_path", &S::binary_path).skip_if_none(),
      field("binary_mtime", &S::binary_mtime).skip_if_none(),
      field("vlm_circuit_open", &S::vlm_circuit_open),
      field("declined_vault_folder", &S::declined_vault_folder).skip_if_none(),
      field("vlm_circuit_reason", &S::vlm_circuit_reason).skip_if_none(),
      field("whisper_backend", &S::whisper_backend).skip_if_none(),
      field("whisper_backend_reason", &S::whisper_backend_reason).skip_if_none(),
      field("session_host", &S::session_host), field("agent_harness", &S::agent_harness),
      field("vault_path", &S::vault_path).default_value().skip_if_none(),
      field("swiftlm_warming", &S::swiftlm_warming).default_value(),
      field("startup_stage", &S::startup_stage).default_value().skip_if_none(),
      field("heartbeat_age_secs", &S::heartbeat_age_secs).default_value(),
      field("dispatch_idle", &S::dispatch_idle).default_value(),
      field("transcription_active", &S::transcription_active).default_value(),
      field("processing_active", &S::processing_active).default_value(),
      field("pending_items", &S::pending_items).default_value(),
      field("photos_access", &S::photos_access).default_value().skip_if_none());
};

}  // namespace qm::codec
