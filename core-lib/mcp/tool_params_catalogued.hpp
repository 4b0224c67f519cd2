/*
 * Holds argument records in three layers: structs for the values, Describe specialisations that
 * bind each JSON key to a member, and FieldDocs specialisations with the text shown for each key.
 * The record type links them: code that reads arguments or builds a schema picks the
 * specialisation by that type, so the layers of one record must agree on its keys. An optional
 * member can tell "not given" from empty, a plain string cannot. Words such as status, kind or
 * action stay free text, and checking them is left to the code that takes the record.
 */
#pragma once
// The parameters records of the remaining catalogued tools (vault files,
// entities, time logs, the front end, cloud sources, bug reports, period
// close and books, maps, studios, workstreams, the week ahead, sets, dreamer
// runs and rounds, reviews, transcriptions and captions). Their tools are
// catalogued but not offered until their bodies land.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

struct FindVaultFilesParams {
  std::optional<std::string> name;
  std::optional<std::string> path_contains;
  std::optional<std::string> under;
  // No value leaves the stated default of 200 to the body, while 0 stays a value of its own that
  // the body has to deal with.
  std::optional<std::uint64_t> limit;
};

// The zone is optional so that a caller's choice, e.g. Europe/Stockholm, can be told from the case
// where the system zone applies.
struct ParseTslogParams {
  std::string file_path;
  std::optional<std::string> timezone;
};

// A slug without an entity type, unlike the two update records below, so a lookup cannot be
// narrowed by type.
struct GetEntityParams {
  std::string slug;
};

// All members are plain strings, which makes an empty value a real instruction (clear the field)
// and not the sign of a key left out.
struct UpdateEntityFieldParams {
  std::string entity_type;
  std::string slug;
  std::string field;
  // One text type serves all fields: is_me takes the words true or false, aliases and groups take
  // a list such as family,work. The body has to convert according to the name in field.
  std::string value;
};

struct UpdateEntityNotesParams {
  std::string entity_type;
  std::string slug;
  // The whole new text and not a patch: notes the caller does not send again are replaced, while
  // the frontmatter is kept.
  std::string body;
};

// Paging means repeating the call with a new offset. path, depth and compute_sizes have to stay as
// they were, because the cached scan is matched by those three.
struct ExplorePathParams {
  std::string path;
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> depth;
  // No value and false amount to the same stated default, so value_or(false) loses nothing here.
  std::optional<bool> compute_sizes;
  std::optional<std::uint64_t> offset;
};

struct EvalFrontendParams {
  std::string js;
};

struct AddCloudSourceParams {
  std::string identity_id;
  std::string provider;
  std::string label;
  // Two kinds of "nothing" fit: no value means the key was not given, an empty vector means [] was
  // sent. Look at both before deciding which content types to enable.
  std::optional<std::vector<std::string>> content_types;
};

// asked_by and user_approved belong together: a caller whose name starts with dreamer: needs
// user_approved set to true, while user or claude does not. The record stores both without
// comparing them, so the body must do it before anything is submitted.
struct SubmitBugReportParams {
  std::string description;
  std::optional<std::string> reporter_email;
  std::optional<std::string> asked_by;
  // Just an explicit true counts as approval. For a dreamer: caller, no value has to be refused in
  // the same way as false.
  std::optional<bool> user_approved;
  std::optional<std::string> follows_report;
};

// period says which close is being reported on. The rest is optional, so one call can move the
// phase alone or change nothing but the activity line.
struct PeriodCloseSetPhaseParams {
  std::string period;
  std::optional<std::string> phase;
  // A JSON array kept as text, unlike events in WeekAheadCalendarParams. The caller sends the
  // array inside a string with its quotes escaped, so it needs a parse of its own, which can fail
  // after the record has been read without a mismatch.
  std::optional<std::string> steps;
  std::optional<std::string> current_activity;
  std::optional<std::string> status;
  std::optional<std::string> accountant;
};

// evidence is a plain member beside period, so the record has no state for "sent, but without
// saying how that is known".
struct PeriodCloseMarkSentParams {
  std::string period;
  // No value stands for a vault with one unnamed set of books. Absence is an answer here and
  // should reach the body as such.
  std::optional<std::string> books;
  std::string evidence;
  std::optional<std::string> current_activity;
};

struct ZelReviewParams {
  std::string path;
  // Switches the call from running a review to asking whether the earlier one still holds. No
  // value behaves as an ordinary review request.
  std::optional<bool> send_check;
};

// The combination picks the answer: no map lists the maps, a map computes its state, and
// graph_from asks for the graph from that date up to as_of instead.
struct ZelMapParams {
  std::optional<std::string> map;
  std::optional<std::string> as_of;
  // With as_of 2026-05-31 and the default of 14, the list reaches back to 2026-05-17. The type is
  // signed, so a negative number also fits and has to be considered by the body.
  std::optional<std::int64_t> past_days;
  std::optional<std::string> graph_from;
};

// Leaving out name turns the call into a listing, which is why even name is optional. A purpose or
// title without a name still fits the record.
struct CreateStudioParams {
  std::optional<std::string> name;
  std::optional<std::string> purpose;
  std::optional<std::string> title;
  std::optional<std::string> makes;
};

// As in CreateStudioParams, no name means list. With a name, area ties the workstream to an
// existing area by its wording or its slug.
struct CreateWorkstreamParams {
  std::optional<std::string> name;
  std::optional<std::string> area;
  std::optional<std::string> purpose;
  std::optional<std::string> title;
  // Decides whether the workstream wakes by itself; without it a job has to start it. wake_repeat
  // is a separate optional, so a repeat without a first time fits the record too.
  std::optional<std::string> wake_at;
  std::optional<std::string> wake_repeat;
};

// Plain strings throughout: the record has no way to leave the receiving workstream open.
struct WorkstreamJobParams {
  std::string workstream;
  std::string title;
  std::string job;
};

// action decides which other members count: calendar and events belong to propose, while approved
// works from the week.
struct WeekAheadCalendarParams {
  std::string action;
  std::string week;
  std::optional<std::string> calendar;
  // Raw JSON lets start be a date or a date with time and lets end be left out. It also means that
  // no event has been checked for its shape when the record is ready, so titles and dates need
  // testing before use.
  nlohmann::json events;  // null: not given
};

struct ListAreasParams {
  // No value asks for the person's own life, so it must not be treated as a forgotten argument.
  std::optional<std::string> set;
};

// map, sector and bet suit one kind of brief, period and about another. One struct carries both
// kinds and does not stop them from being mixed.
struct StudioBriefParams {
  std::string studio;
  std::string title;
  std::string brief;
  std::optional<std::string> map;
  std::optional<std::string> sector;
  // A file name without its ending: pricing-page stands for pricing-page.md in the map's bets/
  // folder.
  std::optional<std::string> bet;
  std::optional<std::string> period;
  std::optional<std::string> about;
};

struct CreateMapParams {
  std::string name;
  std::optional<std::string> site;
  std::optional<std::string> about;
  // One string even for several places, separated by commas, so the reader of the record has to
  // split it.
  std::optional<std::string> shared;
  // Overrides the folder name that is otherwise made from name: Summer House becomes summer-house.
  std::optional<std::string> slug;
};

// Two optionals give three uses: no map lists the archive, map alone archives it, and map with
// restore set to true brings it back.
struct ArchiveMapParams {
  std::optional<std::string> map;
  std::optional<bool> restore;
};

// Describes a sweep as a whole and so has no period member, in contrast to
// PeriodCloseSetPhaseParams.
struct PeriodCloseRoundParams {
  std::optional<std::string> status;
  std::optional<std::string> current_activity;
  // swept_from and swept_to date the material, not the run: a round held on 2 June over April and
  // May gives 2026-04-01 and 2026-05-31.
  std::optional<std::string> swept_from;
  std::optional<std::string> swept_to;
  std::optional<std::string> scanned;
  std::optional<std::string> produced;
};

// The folder name is derived from name, so there is no slug member for the caller to fill.
struct CreateSetParams {
  std::string name;
  std::optional<std::string> prose;
  std::optional<std::string> recipient;
  // Names the set that already exists, not the one being created; confusing it with name would
  // relabel the wrong books.
  std::optional<std::string> promote_existing_as;
};

// Same members as CreateSetParams, but Describe and FieldDocs are chosen by type, so a separate
// struct is what lets the two publish different texts for the same keys.
struct PeriodCloseCreateBooksParams {
  std::string name;
  std::optional<std::string> prose;
  std::optional<std::string> recipient;
  std::optional<std::string> promote_existing_as;
};

// kind is a free label for the row, while question_kind takes one of a few listed words and is
// meant for entries about a question card.
struct PeriodCloseRecordParams {
  std::string period;
  std::string kind;
  std::string text;
  std::optional<std::string> question_kind;
};

// line_key is the one plain member: it identifies the row, and every other column may be left out
// of a call. A row can thus grow over several calls, e.g. vendor and amount first and receipt_path
// later. A column without a value is not the same as one set to an empty text.
struct PeriodCloseUpsertMaterialParams {
  // Has to be unique over all periods, not just within one: a bare txn-1 used in May and again in
  // June would address the same row, while 2026-05:txn-1 and 2026-06:txn-1 stay apart.
  std::string line_key;
  std::optional<std::string> period;
  std::optional<std::string> kind;
  // Signed, so a row can be placed before 0 without renumbering the others.
  std::optional<std::int64_t> sort_order;
  std::optional<std::string> date;
  std::optional<std::string> vendor;
  // Kept as a double: 0.10 has no exact binary form, so sums of amounts need rounding before they
  // are compared. The number means little without currency, yet either can be given alone.
  std::optional<double> amount;
  std::optional<std::string> currency;
  std::optional<std::string> category;
  std::optional<std::string> receipt_path;
  // The bare name of the copy in attachments-to-send/, whereas receipt_path is where the document
  // was found. A name that matches no file there raises no error; the attachment list just shows
  // no origin for it, so the two names have to agree exactly.
  std::optional<std::string> staged_as;
  std::optional<std::string> confidence;
  std::optional<std::string> status;
  std::optional<std::string> question_slug;
  std::optional<std::string> why;
  std::optional<std::string> photo_uuid;
  std::optional<std::string> source;
  std::optional<std::string> instrument;
  // No value means undecided and makes the row ask the user, while the word personal is a
  // decision. Filling in a default would hide the open question.
  std::optional<std::string> allocation;
};

struct PeriodCloseUpsertDeliverableParams {
  std::string period;
  // The stable handle of the row, as line_key is for materials: sending the same key again updates
  // the row, and a changed key makes a second one.
  std::string key;
  std::string label;
  std::optional<std::string> source;
  std::optional<std::string> status;
  std::optional<std::string> detail;
  std::optional<std::int64_t> sort_order;
};

// With nothing set, the call asks for the default narrative run. period and map matter for
// particular cadences, but the struct does not tie them together.
struct TriggerDreamerParams {
  std::optional<std::string> cadence;
  std::optional<std::string> period;
  // Can take either of two paths: into a matching round that is already running, or as the opening
  // words of a new one.
  std::optional<std::string> note;
  std::optional<std::string> map;
};

// One record serves three actions: add uses the timing and wording members, list needs none of
// them, cancel names the wake-up to remove. All are optional, so the body has to check what its
// action needs.
struct ScheduleRoundParams {
  std::optional<std::string> action;
  std::optional<std::string> at;
  std::optional<std::string> repeat;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
  std::optional<std::string> instruction;
  std::optional<std::string> created_by;
  std::optional<std::string> reason;
  std::optional<std::string> id;
};

struct OpenTranscriptionParams {
  std::string path;
};

struct OpenReviewParams {
  // The vector keeps the caller's order, which is the order of display. Sorting it or dropping
  // duplicates would change what the person sees.
  std::vector<std::string> paths;
  std::optional<std::string> title;
  std::optional<std::string> preview;
};

// cadence and map narrow down the session that is to receive text. With neither, the newest
// session of any cadence is the target.
struct SendDreamerMessageParams {
  std::string text;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
};

struct RequestCaptionsParams {
  // An empty vector fits the type, so a request for zero photos is a case the body has to handle.
  std::vector<std::string> uuids;
};

struct RoundStatusParams {};

}  // namespace qm

namespace qm::codec {

// Bindings go by member pointer: rename a member and this stops compiling, but misspell a key and
// the client's value is ignored as unknown.
template <>
struct Describe<FindVaultFilesParams> {
  static constexpr std::string_view name = "FindVaultFilesParams";
  // These optionals are bound without default_value(), as in ParseTslogParams, ExplorePathParams
  // and AddCloudSourceParams. From SubmitBugReportParams on, the optional members carry it. Follow
  // the neighbouring entries of a record when adding a key.
  static constexpr auto fields = std::make_tuple(
      field("name", &FindVaultFilesParams::name),
      field("path_contains", &FindVaultFilesParams::path_contains),
      field("under", &FindVaultFilesParams::under), field("limit", &FindVaultFilesParams::limit));
};

template <>
struct Describe<ParseTslogParams> {
  static constexpr std::string_view name = "ParseTslogParams";
  static constexpr auto fields = std::make_tuple(field("file_path", &ParseTslogParams::file_path),
                                                 field("timezone", &ParseTslogParams::timezone));
};

template <>
struct Describe<GetEntityParams> {
  static constexpr std::string_view name = "GetEntityParams";
  // Even a single key goes into a tuple, so code that walks fields meets the same shape for each
  // record.
  static constexpr auto fields = std::make_tuple(field("slug", &GetEntityParams::slug));
};

template <>
struct Describe<UpdateEntityFieldParams> {
  static constexpr std::string_view name = "UpdateEntityFieldParams";
  static constexpr auto fields =
      std::make_tuple(field("entity_type", &UpdateEntityFieldParams::entity_type),
                      field("slug", &UpdateEntityFieldParams::slug),
                      field("field", &UpdateEntityFieldParams::field),
                      field("value", &UpdateEntityFieldParams::value));
};

// entity_type and slug use the same keys as UpdateEntityFieldParams, so a caller addresses an
// entity in one way for both updates.
template <>
struct Describe<UpdateEntityNotesParams> {
  static constexpr std::string_view name = "UpdateEntityNotesParams";
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &UpdateEntityNotesParams::entity_type),
      field("slug", &UpdateEntityNotesParams::slug), field("body", &UpdateEntityNotesParams::body));
};

// The value type of each key comes from the member pointer, not from this table. Making depth
// signed in the struct would therefore change what is read without any edit here.
template <>
struct Describe<ExplorePathParams> {
  static constexpr std::string_view name = "ExplorePathParams";
  static constexpr auto fields = std::make_tuple(
      field("path", &ExplorePathParams::path), field("max_tokens", &ExplorePathParams::max_tokens),
      field("depth", &ExplorePathParams::depth),
      field("compute_sizes", &ExplorePathParams::compute_sizes),
      field("offset", &ExplorePathParams::offset));
};

template <>
struct Describe<EvalFrontendParams> {
  static constexpr std::string_view name = "EvalFrontendParams";
  static constexpr auto fields = std::make_tuple(field("js", &EvalFrontendParams::js));
};

// content_types is bound like the scalars beside it; that it is a list of strings follows from the
// member alone.
template <>
struct Describe<AddCloudSourceParams> {
  static constexpr std::string_view name = "AddCloudSourceParams";
  static constexpr auto fields =
      std::make_tuple(field("identity_id", &AddCloudSourceParams::identity_id),
                      field("provider", &AddCloudSourceParams::provider),
                      field("label", &AddCloudSourceParams::label),
                      field("content_types", &AddCloudSourceParams::content_types));
};

// description is the one entry without default_value(), in line with the one member that is not
// optional.
template <>
struct Describe<SubmitBugReportParams> {
  static constexpr std::string_view name = "SubmitBugReportParams";
  static constexpr auto fields = std::make_tuple(
      field("description", &SubmitBugReportParams::description),
      field("reporter_email", &SubmitBugReportParams::reporter_email).default_value(),
      field("asked_by", &SubmitBugReportParams::asked_by).default_value(),
      field("user_approved", &SubmitBugReportParams::user_approved).default_value(),
      field("follows_report", &SubmitBugReportParams::follows_report).default_value());
};

// Several members share one type, so pairing the key status with the member phase would compile
// and put the value in the wrong place. Compare both halves of an entry when copying a line.
template <>
struct Describe<PeriodCloseSetPhaseParams> {
  static constexpr std::string_view name = "PeriodCloseSetPhaseParams";
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseSetPhaseParams::period),
      field("phase", &PeriodCloseSetPhaseParams::phase).default_value(),
      field("steps", &PeriodCloseSetPhaseParams::steps).default_value(),
      field("current_activity", &PeriodCloseSetPhaseParams::current_activity).default_value(),
      field("status", &PeriodCloseSetPhaseParams::status).default_value(),
      field("accountant", &PeriodCloseSetPhaseParams::accountant).default_value());
};

template <>
struct Describe<PeriodCloseMarkSentParams> {
  static constexpr std::string_view name = "PeriodCloseMarkSentParams";
  // evidence comes after the optional books and is still bare: the marker belongs to a key and not
  // to its position, so optional entries need not stand last.
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseMarkSentParams::period),
      field("books", &PeriodCloseMarkSentParams::books).default_value(),
      field("evidence", &PeriodCloseMarkSentParams::evidence),
      field("current_activity", &PeriodCloseMarkSentParams::current_activity).default_value());
};

// Left out, send_check stays without a value, so "not asked" and an explicit false remain separate
// states after reading.
template <>
struct Describe<ZelReviewParams> {
  static constexpr std::string_view name = "ZelReviewParams";
  static constexpr auto fields =
      std::make_tuple(field("path", &ZelReviewParams::path),
                      field("send_check", &ZelReviewParams::send_check).default_value());
};

template <>
struct Describe<ZelMapParams> {
  static constexpr std::string_view name = "ZelMapParams";
  // With the marker on all four keys an empty arguments object fits, and that is the call that
  // lists the maps.
  static constexpr auto fields =
      std::make_tuple(field("map", &ZelMapParams::map).default_value(),
                      field("as_of", &ZelMapParams::as_of).default_value(),
                      field("past_days", &ZelMapParams::past_days).default_value(),
                      field("graph_from", &ZelMapParams::graph_from).default_value());
};

// Even name has the marker. The listing call sends no name, and a bare entry would make that call
// depend on a value it does not have.
template <>
struct Describe<CreateStudioParams> {
  static constexpr std::string_view name = "CreateStudioParams";
  static constexpr auto fields =
      std::make_tuple(field("name", &CreateStudioParams::name).default_value(),
                      field("purpose", &CreateStudioParams::purpose).default_value(),
                      field("title", &CreateStudioParams::title).default_value(),
                      field("makes", &CreateStudioParams::makes).default_value());
};

// wake_at and wake_repeat are read one by one. No entry links them, so their combination can be
// checked only where the record is used.
template <>
struct Describe<CreateWorkstreamParams> {
  static constexpr std::string_view name = "CreateWorkstreamParams";
  static constexpr auto fields =
      std::make_tuple(field("name", &CreateWorkstreamParams::name).default_value(),
                      field("area", &CreateWorkstreamParams::area).default_value(),
                      field("purpose", &CreateWorkstreamParams::purpose).default_value(),
                      field("title", &CreateWorkstreamParams::title).default_value(),
                      field("wake_at", &CreateWorkstreamParams::wake_at).default_value(),
                      field("wake_repeat", &CreateWorkstreamParams::wake_repeat).default_value());
};

// No entry has a marker, matching three plain strings that have no "not given" state.
template <>
struct Describe<WorkstreamJobParams> {
  static constexpr std::string_view name = "WorkstreamJobParams";
  static constexpr auto fields = std::make_tuple(
      field("workstream", &WorkstreamJobParams::workstream),
      field("title", &WorkstreamJobParams::title), field("job", &WorkstreamJobParams::job));
};

template <>
struct Describe<WeekAheadCalendarParams> {
  static constexpr std::string_view name = "WeekAheadCalendarParams";
  // events takes null_as_default() because its member is bare JSON, with null as its own "not
  // given". calendar is an optional string and takes the usual marker.
  static constexpr auto fields =
      std::make_tuple(field("action", &WeekAheadCalendarParams::action),
                      field("week", &WeekAheadCalendarParams::week),
                      field("calendar", &WeekAheadCalendarParams::calendar).default_value(),
                      field("events", &WeekAheadCalendarParams::events).null_as_default());
};

// An empty object fits and selects the person's own life, so the marker is what makes the call
// without arguments possible.
template <>
struct Describe<ListAreasParams> {
  static constexpr std::string_view name = "ListAreasParams";
  static constexpr auto fields =
      std::make_tuple(field("set", &ListAreasParams::set).default_value());
};

// The split between bare and marked entries is the contract of a brief: the caller supplies
// studio, title and brief, and the five context keys may be left out.
template <>
struct Describe<StudioBriefParams> {
  static constexpr std::string_view name = "StudioBriefParams";
  static constexpr auto fields = std::make_tuple(
      field("studio", &StudioBriefParams::studio), field("title", &StudioBriefParams::title),
      field("brief", &StudioBriefParams::brief),
      field("map", &StudioBriefParams::map).default_value(),
      field("sector", &StudioBriefParams::sector).default_value(),
      field("bet", &StudioBriefParams::bet).default_value(),
      field("period", &StudioBriefParams::period).default_value(),
      field("about", &StudioBriefParams::about).default_value());
};

// name is bare because the default folder name is made from it; for the same reason slug can be
// left out.
template <>
struct Describe<CreateMapParams> {
  static constexpr std::string_view name = "CreateMapParams";
  static constexpr auto fields = std::make_tuple(
      field("name", &CreateMapParams::name), field("site", &CreateMapParams::site).default_value(),
      field("about", &CreateMapParams::about).default_value(),
      field("shared", &CreateMapParams::shared).default_value(),
      field("slug", &CreateMapParams::slug).default_value());
};

// restore stays an optional bool through the reading, so a call that archives need not send false.
template <>
struct Describe<ArchiveMapParams> {
  static constexpr std::string_view name = "ArchiveMapParams";
  static constexpr auto fields =
      std::make_tuple(field("map", &ArchiveMapParams::map).default_value(),
                      field("restore", &ArchiveMapParams::restore).default_value());
};

// No bare key at all: a progress note may consist of nothing but current_activity.
template <>
struct Describe<PeriodCloseRoundParams> {
  static constexpr std::string_view name = "PeriodCloseRoundParams";
  static constexpr auto fields = std::make_tuple(
      field("status", &PeriodCloseRoundParams::status).default_value(),
      field("current_activity", &PeriodCloseRoundParams::current_activity).default_value(),
      field("swept_from", &PeriodCloseRoundParams::swept_from).default_value(),
      field("swept_to", &PeriodCloseRoundParams::swept_to).default_value(),
      field("scanned", &PeriodCloseRoundParams::scanned).default_value(),
      field("produced", &PeriodCloseRoundParams::produced).default_value());
};

// recipient and promote_existing_as are marked because they apply to sets of books and have no
// meaning for other sets.
template <>
struct Describe<CreateSetParams> {
  static constexpr std::string_view name = "CreateSetParams";
  static constexpr auto fields = std::make_tuple(
      field("name", &CreateSetParams::name),
      field("prose", &CreateSetParams::prose).default_value(),
      field("recipient", &CreateSetParams::recipient).default_value(),
      field("promote_existing_as", &CreateSetParams::promote_existing_as).default_value());
};

// The key list equals that of CreateSetParams, but the member pointers belong to another struct,
// so the tuple cannot be shared. A key added to one record does not appear in the other.
template <>
struct Describe<PeriodCloseCreateBooksParams> {
  static constexpr std::string_view name = "PeriodCloseCreateBooksParams";
  static constexpr auto fields = std::make_tuple(
      field("name", &PeriodCloseCreateBooksParams::name),
      field("prose", &PeriodCloseCreateBooksParams::prose).default_value(),
      field("recipient", &PeriodCloseCreateBooksParams::recipient).default_value(),
      field("promote_existing_as", &PeriodCloseCreateBooksParams::promote_existing_as)
          .default_value());
};

// question_kind has the marker because rows such as a plain decision have no question card behind
// them.
template <>
struct Describe<PeriodCloseRecordParams> {
  static constexpr std::string_view name = "PeriodCloseRecordParams";
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseRecordParams::period),
      field("kind", &PeriodCloseRecordParams::kind), field("text", &PeriodCloseRecordParams::text),
      field("question_kind", &PeriodCloseRecordParams::question_kind).default_value());
};

// line_key is the only bare entry, since an update has to know its row. sort_order and amount are
// read as numbers; the other marked entries fill optional strings, so a text such as "12.50" suits
// vendor but is the wrong kind for amount.
template <>
struct Describe<PeriodCloseUpsertMaterialParams> {
  static constexpr std::string_view name = "PeriodCloseUpsertMaterialParams";
  static constexpr auto fields = std::make_tuple(
      field("line_key", &PeriodCloseUpsertMaterialParams::line_key),
      field("period", &PeriodCloseUpsertMaterialParams::period).default_value(),
      field("kind", &PeriodCloseUpsertMaterialParams::kind).default_value(),
      field("sort_order", &PeriodCloseUpsertMaterialParams::sort_order).default_value(),
      field("date", &PeriodCloseUpsertMaterialParams::date).default_value(),
      field("vendor", &PeriodCloseUpsertMaterialParams::vendor).default_value(),
      field("amount", &PeriodCloseUpsertMaterialParams::amount).default_value(),
      field("currency", &PeriodCloseUpsertMaterialParams::currency).default_value(),
      field("category", &PeriodCloseUpsertMaterialParams::category).default_value(),
      field("receipt_path", &PeriodCloseUpsertMaterialParams::receipt_path).default_value(),
      field("staged_as", &PeriodCloseUpsertMaterialParams::staged_as).default_value(),
      field("confidence", &PeriodCloseUpsertMaterialParams::confidence).default_value(),
      field("status", &PeriodCloseUpsertMaterialParams::status).default_value(),
      field("question_slug", &PeriodCloseUpsertMaterialParams::question_slug).default_value(),
      field("why", &PeriodCloseUpsertMaterialParams::why).default_value(),
      field("photo_uuid", &PeriodCloseUpsertMaterialParams::photo_uuid).default_value(),
      field("source", &PeriodCloseUpsertMaterialParams::source).default_value(),
      field("instrument", &PeriodCloseUpsertMaterialParams::instrument).default_value(),
      field("allocation", &PeriodCloseUpsertMaterialParams::allocation).default_value());
};

// Without a status from the caller the member stays empty, and the stated default, skeleton, is
// applied later. A default placed in the struct would hide whether the caller had sent one.
template <>
struct Describe<PeriodCloseUpsertDeliverableParams> {
  static constexpr std::string_view name = "PeriodCloseUpsertDeliverableParams";
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseUpsertDeliverableParams::period),
      field("key", &PeriodCloseUpsertDeliverableParams::key),
      field("label", &PeriodCloseUpsertDeliverableParams::label),
      field("source", &PeriodCloseUpsertDeliverableParams::source).default_value(),
      field("status", &PeriodCloseUpsertDeliverableParams::status).default_value(),
      field("detail", &PeriodCloseUpsertDeliverableParams::detail).default_value(),
      field("sort_order", &PeriodCloseUpsertDeliverableParams::sort_order).default_value());
};

// No entry is tied to a cadence: period together with narrative reads without a mismatch, and the
// body decides whether it counts.
template <>
struct Describe<TriggerDreamerParams> {
  static constexpr std::string_view name = "TriggerDreamerParams";
  static constexpr auto fields =
      std::make_tuple(field("cadence", &TriggerDreamerParams::cadence).default_value(),
                      field("period", &TriggerDreamerParams::period).default_value(),
                      field("note", &TriggerDreamerParams::note).default_value(),
                      field("map", &TriggerDreamerParams::map).default_value());
};

// A list or cancel call sends just a few of these keys, so all of them are marked. A bare entry
// added here would affect the three actions alike.
template <>
struct Describe<ScheduleRoundParams> {
  static constexpr std::string_view name = "ScheduleRoundParams";
  static constexpr auto fields =
      std::make_tuple(field("action", &ScheduleRoundParams::action).default_value(),
                      field("at", &ScheduleRoundParams::at).default_value(),
                      field("repeat", &ScheduleRoundParams::repeat).default_value(),
                      field("cadence", &ScheduleRoundParams::cadence).default_value(),
                      field("map", &ScheduleRoundParams::map).default_value(),
                      field("instruction", &ScheduleRoundParams::instruction).default_value(),
                      field("created_by", &ScheduleRoundParams::created_by).default_value(),
                      field("reason", &ScheduleRoundParams::reason).default_value(),
                      field("id", &ScheduleRoundParams::id).default_value());
};

template <>
struct Describe<OpenTranscriptionParams> {
  static constexpr std::string_view name = "OpenTranscriptionParams";
  static constexpr auto fields = std::make_tuple(field("path", &OpenTranscriptionParams::path));
};

// paths is a bare list of strings, so even a single file is sent as an array: ["drafts/one.md"].
template <>
struct Describe<OpenReviewParams> {
  static constexpr std::string_view name = "OpenReviewParams";
  static constexpr auto fields =
      std::make_tuple(field("paths", &OpenReviewParams::paths),
                      field("title", &OpenReviewParams::title).default_value(),
                      field("preview", &OpenReviewParams::preview).default_value());
};

// text is bare and the two targeting keys are marked, which makes a message without a target a
// complete call.
template <>
struct Describe<SendDreamerMessageParams> {
  static constexpr std::string_view name = "SendDreamerMessageParams";
  static constexpr auto fields =
      std::make_tuple(field("text", &SendDreamerMessageParams::text),
                      field("cadence", &SendDreamerMessageParams::cadence).default_value(),
                      field("map", &SendDreamerMessageParams::map).default_value());
};

// The list has no marker for being left out, so the caller has to name the photos; there is no
// form of this record that stands for the whole library.
template <>
struct Describe<RequestCaptionsParams> {
  static constexpr std::string_view name = "RequestCaptionsParams";
  static constexpr auto fields = std::make_tuple(field("uuids", &RequestCaptionsParams::uuids));
};

template <>
struct Describe<RoundStatusParams> {
  static constexpr std::string_view name = "RoundStatusParams";
  // Binds no key, so whatever keys an arguments object holds, reading it yields the same empty
  // record.
  static constexpr auto fields = std::make_tuple();
};

}  // namespace qm::codec

namespace qm::param_schema {

// An entry is a key, its text and, where needed, a KindOverride. limit carries KindOverride::Size,
// while the equally 64-bit hold_minutes in tool_params.hpp carries none, so the override is chosen
// per entry and not implied by the C++ type.
template <>
struct FieldDocs<FindVaultFilesParams> {
  // Written as std::to_array, so this header does not depend on the using-declaration in
  // tool_params.hpp.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "Filename glob, e.g. `*.md`. Matched against the FILE NAME only, not the\npath. Defaults to `*`."},
      {"path_contains",
       "Only return paths containing this substring, e.g. `/questions/` or\n`cloud/icloud/voice`. This is the `find -path \"*X*\"` case."},
      {"under", "Directory to search, absolute or vault-relative. Defaults to the vault\nroot."},
      {"limit",
       "Max results (default 200). Results are sorted newest-modified first, so\na truncated answer still shows the most relevant files.",
       KindOverride::Size},
  });
};

// file_path has to be absolute, while the search directory of FindVaultFilesParams may also be
// vault-relative. The texts are what tells the client of this difference.
template <>
struct FieldDocs<ParseTslogParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"file_path", "Absolute path to a ts (timestamp log) file to parse"},
      {"timezone", "IANA timezone name for parsing (default: system timezone)"},
  });
};

template <>
struct FieldDocs<GetEntityParams> {
  // The sample slugs show the expected form: lower-case words joined by a hyphen.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"slug", "Entity slug (e.g., \"tovin-sarmark\", \"stockholm-sweden\")"},
  });
};

// The names allowed in field are listed in this text and in no type. Extending the list means
// changing it here and in the code that applies the update, or the client is told something other
// than what is accepted.
template <>
struct FieldDocs<UpdateEntityFieldParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"entity_type",
       "Entity type: \"people\", \"places\", \"sources\", \"events\", \"eras\", or \"narratives\""},
      {"slug", "Entity slug (e.g., \"tovin-sarmark\", \"stockholm-sweden\")"},
      {"field",
       "Frontmatter field to update. Allowed: \"relationship_to_user\", \"is_me\", \"aliases\", \"groups\""},
      {"value",
       "New value for the field. Empty string clears the field.\nFor aliases/groups: comma-separated list. For is_me: \"true\" or \"false\"."},
  });
};

// The texts for entity_type and slug repeat those of UpdateEntityFieldParams word for word. Change
// them together, as both describe the same kind of value.
template <>
struct FieldDocs<UpdateEntityNotesParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"entity_type",
       "Entity type: \"people\", \"places\", \"sources\", \"events\", \"eras\", or \"narratives\""},
      {"slug", "Entity slug (e.g., \"tovin-sarmark\", \"stockholm-sweden\")"},
      {"body", "New body text (markdown notes). Replaces existing body, preserves frontmatter."},
  });
};

// The depth text fixes how levels are counted: 1 gives the children of the path, 2 also reaches
// the grandchildren. The number keys carry KindOverride::Size, the flag does not.
template <>
struct FieldDocs<ExplorePathParams> {
  // The first reply carries a scan_id, but no key here takes it back; the repeated arguments are
  // what finds the cached scan.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"path", "Absolute path to explore (directory or file)"},
      {"max_tokens",
       "Approximate token budget for the response (default: 4000). Controls how many entries are listed before truncation.",
       KindOverride::Size},
      {"depth",
       "Directory depth to explore (default: 2). Level 1 = children, level 2 = grandchildren, etc.",
       KindOverride::Size},
      {"compute_sizes",
       "When true, compute recursive sizes for directories (slower but gives total_size). Default: false."},
      {"offset",
       "Line offset for pagination. First call returns scan_id; subsequent calls with same path/depth/compute_sizes serve from cache. Default: 0.",
       KindOverride::Size},
  });
};

// The script runs as the body of a function, so it needs an explicit return: document.title alone
// is evaluated and dropped, while return document.title hands the title back.
template <>
struct FieldDocs<EvalFrontendParams> {
  // The arrows and dashes are multi-byte characters, so this header has to be stored and compiled
  // as UTF-8. nlohmann::json throws by default when it dumps a string that is not valid UTF-8.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"js",
       "JavaScript to evaluate in the app's web view. Runs inside an async IIFE — use `return`\nto pass back a value. The result is JSON-serialized. Examples:\n`return document.title` → current page title\n`return JSON.stringify(window.__appState)` → serialized app state"},
  });
};

// provider and content_types give sample words introduced by e.g., not a closed list, so the texts
// do not settle which values are accepted.
template <>
struct FieldDocs<AddCloudSourceParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"identity_id", "Identity ID to add the source to"},
      {"provider",
       "Cloud provider (e.g., \"icloud\", \"google-drive\", \"google-photos\", \"dropbox\")"},
      {"label", "Display label (e.g., \"iCloud Photos\", \"Google Drive Work\")"},
      {"content_types", "Content types to enable (e.g., [\"photos\", \"voice\", \"files\"])"},
  });
};

// These texts carry rules for the calling agent, such as keeping personal content out of
// description. The types cannot express such rules, so shortening a text here can change what
// agents send.
template <>
struct FieldDocs<SubmitBugReportParams> {
  // The prefix is matched from the start of asked_by: dreamer:detective falls under the approval
  // rule, while claude does not.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"description",
       "One-paragraph technical description of the issue. **Do not paste\npersonal/journal/dream content here** — the daemon already attaches\nlog tails, sanitized config, and registry stats; the description\nshould be a short factual summary of the bug."},
      {"reporter_email",
       "Optional reporter email (the user's, not the agent's). Leave null\nunless the user explicitly provided one in this turn."},
      {"asked_by",
       "Caller identity, same convention as ask_question: \"user\",\n\"claude\", \"dreamer:detective\", \"dreamer:narrative\", etc. Defaults\nto \"claude\". Dreamer contexts are gated below."},
      {"user_approved",
       "Required when `asked_by` starts with \"dreamer:\" — set to true only\nafter the user has explicitly approved this submission via\n`ask_question` + `answer_question`. Submitting from a dreamer\nsession without this flag is rejected so personal context from\nbackground passes can't leave the device autonomously."},
      {"follows_report",
       "The reference of an earlier report this one follows up — set by the\nfollow-up diagnosis session a person asks for on the report sheet, so\nthe two reports join at the receiving end. Leave null otherwise."},
  });
};

// One text is built from adjacent literals, which C++ joins without a separator. A comma between
// two of them would end the text early and start the next member of the entry.
template <>
struct FieldDocs<PeriodCloseSetPhaseParams> {
  // phase, step state and run status are three separate lists. done occurs in each, but waiting is
  // a step state and paused a run status, so the words cannot be swapped between keys.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period",
       "Period slug being closed, e.g. \"2026-05\", \"2026-Q2\", \"2026\". Same slug\nyou use for the `Notes/bookkeeping/{period}/` folder."},
      {"phase", "Current phase: confirm | collect | receipts | match | assemble | draft | done."},
      {"steps",
       "JSON array of step states for the tracker, e.g.\n`[{\"key\":\"collect\",\"label\":\"Collect transactions\",\"state\":\"running\",\"detail\":\"2/4\"}]`.\nstate ∈ pending|running|done|waiting|error."},
      {"current_activity",
       "One short line describing what you're doing RIGHT NOW (shown as the live\nactivity line), e.g. \"Opening the bank login — waiting for approval\"."},
      {"status", "Run status: running | paused | done | error."},
      {"accountant",
       "Display label for the accountant in the table header (e.g. \""
       "Maja · Berg & Co"
       "\").\nItem count + totals are computed by the UI from the materials ledger."},
  });
};

// evidence is shown to the user, which explains the demand for their interface language and for an
// opening line marked with >, the short form of the statement.
template <>
struct FieldDocs<PeriodCloseMarkSentParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period", "Period slug, e.g. \"2026-09\"."},
      {"books",
       "The books slug (\"corvanta-ab\") when this vault has named books, as\nin the period's directory path. Leave it out for a vault with one\nunnamed set of books."},
      {"evidence",
       "How you KNOW it went, in the user's interface language: where you saw\nit after sending, and when. Open with a one-line `>` gloss, e.g.\n\"> Sent from your Gmail at 19:06, as a reply in "
       "Maja"
       "'s thread; it is in\nSent.\" The app shows it as how the period was sent."},
      {"current_activity",
       "The header's activity line after sending, e.g. \"Sent — waiting for\n"
       "Maja"
       "\". Optional."},
  });
};

// The record's path falls in one of three folders of a map: drafts, bookings or crm-writes. It is
// given relative to the vault and not as an absolute path.
template <>
struct FieldDocs<ZelReviewParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"path",
       "The record, vault-relative: Notes/leadloom/maps/<map>/drafts/…,\nbookings/… or crm-writes/…."},
      {"send_check",
       "True at send time: only say whether the record may be sent now (its\nreview still holds), without running a review."},
  });
};

// The defaults for as_of (today) and past_days (14) exist here in words alone, since the record
// leaves both without a value. Text and body have to be changed together.
template <>
struct FieldDocs<ZelMapParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"map",
       "The map's slug (its folder under Notes/leadloom/maps/). Omit to list\nevery map in the vault."},
      {"as_of", "YYYY-MM-DD to compute the map as of. Defaults to today."},
      {"past_days", "How many days back the \"what moved\" list reaches. Defaults to 14."},
      {"graph_from",
       "YYYY-MM-DD: return the GRAPH from this date to `as_of` instead (assets,\nlinks with counts, touched and brought edges from `via`, sign-ups per\nweek, the Network and Lifelines headlines), to check what you wrote."},
  });
};

// The default of makes depends on the app: words in general, memories for one of them. That is a
// reason to pass "no value" on and not to put a fixed default in the struct.
template <>
struct FieldDocs<CreateStudioParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "The studio's name, its folder under the brand's studios/ (Notes/leadloom/studios/,\nNotes/quillmere/studios/): lowercase\nletters, digits and dashes (`content`, `analytics`, `product`). Leave it\nout to list the vault's studios and their queues."},
      {"purpose", "What it is for, in one or two sentences: its remit, written into its charter."},
      {"title", "Its title, shown in the app (defaults to \"<Name> studio\")."},
      {"makes",
       "What it makes: `words` (default: posts, pages, clips, anything people read; its galleries follow the copy\nrule: built from the person's own words, their cards marked `copy: true` so *Something's off?* offers *The\nwriting sounds like AI*), `software` (it builds an app) or `memories` (Quillmere's default: films,\nreels and pictures from the person's own photos, clips and memos)."},
  });
};

// Sample names sit in literals of their own, so an opening backquote and its closing one can be in
// different pieces. After editing one piece, read the joined text from end to end.
template <>
struct FieldDocs<CreateWorkstreamParams> {
  // wake_at is local time without an offset: 2026-12-01T08:00 fixes no moment by itself, so
  // whoever turns it into one has to supply the zone.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "The workstream's name, its folder under Notes/tendwell/workstreams/: lowercase\nletters, digits and dashes (`"
       "acme-studio"
       "`). Leave it out to list the workstreams."},
      {"area",
       "The area it belongs to, as named in Notes/tendwell/areas.md (`Contracts: "
       "example"
       "`\nor its slug `contracts-"
       "acme-studio"
       "`). The area must be run here."},
      {"purpose", "What it is for, in one or two sentences, written into its charter."},
      {"title", "Its title, shown in the app (defaults to its name in words)."},
      {"wake_at",
       "When it wakes on its own: the first time, local `YYYY-MM-DDTHH:MM` (`2026-12-01T08:00`).\nLeave out for a workstream started only by a job."},
      {"wake_repeat", "How its wake repeats: `monthly`, `weekly`, `daily` (default `once`)."},
  });
};

// Sends the client to create_workstream without a name to learn the valid workstream names, so
// this record relies on that listing as well.
template <>
struct FieldDocs<WorkstreamJobParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"workstream",
       "The workstream (its folder name). `create_workstream` with no name lists them."},
      {"title",
       "The job's title: what is to be done, in a few words (`Timesheet for October 2026`)."},
      {"job", "The job, Markdown: what to do, what to read, what to hand back."},
  });
};

// week is the Monday and not just any day of the week: for Wednesday 2026-11-04 the caller sends
// 2026-11-02.
template <>
struct FieldDocs<WeekAheadCalendarParams> {
  // The action text sets the order of calls: propose puts the events on a card, and approved comes
  // after the answer to fetch the exact events that may be added.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"action",
       "`propose` (list the events you want to add and ask the person on one card) or `approved` (what you\nmay add now: add exactly these, and nothing before the card is answered)."},
      {"week", "The Monday of the week, `YYYY-MM-DD`."},
      {"calendar",
       "`propose`: the calendar's name as the person knows it (`Family`). Defaults to \"the family calendar\"."},
      {"events",
       "`propose`: the events, each `{\"title\", \"start\": \"YYYY-MM-DDTHH:MM\" or \"YYYY-MM-DD\", \"end\"?, \"alarms\":\n[minutes before, …], \"kind\": \"school\" | \"daycare\" | \"health\" | \"family\" | \"work\" | \"other\"}`."},
  });
};

// An empty sets list in the reply means that there is one set. A client should read it that way
// and not as a failed lookup.
template <>
struct FieldDocs<ListAreasParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"set",
       "Tendwell with sets: the set to show (its slug, `corvanta`). Leave out for the person's\nown life. The reply's `sets` lists the tabs; empty means one set."},
  });
};

// Keys for different apps stand side by side, and the texts are what says which belong where. A
// new key needs the same kind of note.
template <>
struct FieldDocs<StudioBriefParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"studio",
       "The studio this brief is for (its folder name). `create_studio` with no name lists them."},
      {"title", "The brief's title: what is to be made, in a few words."},
      {"brief",
       "The brief itself, Markdown: the bet and the next step it should cause and how that is\nmeasured, the reader, the one message, the proof available, the voice, the channel and its\nformat, what to make, and what to hand back."},
      {"map",
       "The map this serves (its slug). The studio's card about it shows under that map. Leadloom\nand The Salesmith; Quillmere's briefs name a `period` and `about` instead."},
      {"sector", "The sector the bet is in."},
      {"bet", "The bet it moves on (its file name in the map's bets/ without `.md`)."},
      {"period", "The month it is about, `YYYY-MM` (Quillmere)."},
      {"about", "The people or places it is about, by name (Quillmere)."},
  });
};

// The texts of site and about say "Optional" in words, while the binding says it with
// default_value(). If a key becomes required, both have to change.
template <>
struct FieldDocs<CreateMapParams> {
  // shared is to be left out when nobody said, so no value means "unknown" and not "the team has
  // no shared folder".
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name", "What the map is for: the product, brand or service, e.g. \"Driftwood\"."},
      {"site",
       "Where to read about it: its site (a link), or a product name or file\npath. The first map scan reads it before asking anything. Optional: with\nonly a name, the first scan looks the product up itself."},
      {"about",
       "Anything else the person said about it (who it is for, what they\nwant from the map). Optional."},
      {"shared",
       "Where the team keeps its work, when known: a repo or a shared folder\n(several separated by commas), written as the map's `shared:` so no\nround asks the person to confirm it. Leave it out when nobody said."},
      {"slug",
       "The map's folder name under Notes/leadloom/maps/. Defaults to the\nname as a slug (lowercase ASCII words joined by `-`)."},
  });
};

// The slug is looked up in different places: under maps/ when archiving, under archived-maps/ with
// restore. The same slug can be right for one call and unknown to the other.
template <>
struct FieldDocs<ArchiveMapParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"map",
       "The map's slug (its folder name under Notes/leadloom/maps/, or\nunder archived-maps/ with `restore`). Leave it out to list the archive."},
      {"restore", "true brings an archived map back."},
  });
};

// status has three words here; error, which PeriodCloseSetPhaseParams accepts for a run, is not
// among them.
template <>
struct FieldDocs<PeriodCloseRoundParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"status", "running | paused | done."},
      {"current_activity", "One short line — what you are doing right now across the whole sweep."},
      {"swept_from", "First date of the MATERIAL this round covers (e.g. \"2026-04-01\")."},
      {"swept_to", "Last date of the material (e.g. \"2026-05-31\")."},
      {"scanned", "What you looked through, in your own words."},
      {"produced", "What it produced, in your own words."},
  });
};

// Two keys apply to one kind of set and are ignored for the other, so a value given there is to be
// dropped, not refused.
template <>
struct FieldDocs<CreateSetParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "What the person calls this set — \""
       "example"
       "\", \"the summer house\". The\nfolder name is derived from it; you never pick a slug."},
      {"prose",
       "Everything else you understood, as prose: which accounts, cards and\nportals belong to it, what it is. Free text, read back by you."},
      {"recipient",
       "Tallyhand only: the ROLE that receives the finished material\n(\"bookkeeper\", \"Kassenprüfer\"), when the person's own words gave it.\nIgnored for Coinwise."},
      {"promote_existing_as",
       "Tallyhand only: when this is the vault's SECOND set of books, the name to\ngive the existing unnamed one. Ignored for Coinwise, whose\nhousehold (`Notes/money/`) stays as it is beside any named set."},
  });
};

// The recipient word is printed in the app, so a guess would be read back to the user as a fact.
// That is why the text asks for the key to be left out when unsure: no value falls back to the
// app's own word.
template <>
struct FieldDocs<PeriodCloseCreateBooksParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "What the user calls this entity — "
       "\"Acme Oy\""
       ". The folder\nname is derived from it; you never pick a slug."},
      {"prose",
       "Everything else you understood from what they said, as prose: the\naccountant, the cadence, the jurisdiction, which accounts and cards\nbelong to it. Free text — this file is read by you, not parsed."},
      {"recipient",
       "What this entity calls whoever RECEIVES the finished material, if the\nuser said — \"accountant\", \"bookkeeper\", \"Kassenprüfer\", \"treasurer\".\nThe ROLE, not the person's name (that goes in `prose`).\n\nThe app prints this word: \"Sent — awaiting your Kassenprüfer's reply\".\n**Leave it out unless the user's own words gave it to you** — omitted\nfalls back to the brand's word, which is right for almost everyone, and\na guess here is a guess the user reads back as fact."},
      {"promote_existing_as",
       "When this is the vault's SECOND set of books, the name to give the\nexisting one (e.g. "
       "\"Acme Oy\""
       ") so it stops being the unnamed default.\nAsk the user what to call it; do not invent it."},
  });
};

// kind and text are free wording for someone re-reading the period later. question_kind has to be
// one of the six words listed, as it is rendered as a tag.
template <>
struct FieldDocs<PeriodCloseRecordParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period", "Period slug this belongs to, e.g. \"2026-05\", \"2026-Q2\"."},
      {"kind",
       "Short label for the row: \"Sent to accountant\", \"Accountant reply\",\n\"Question answered\", \"Matched receipts\", \"Decision\". Free text — pick\nsomething a person re-reading the period would recognise."},
      {"text", "What happened, in the user's terms. A few sentences at most."},
      {"question_kind",
       "When this entry is about a question card, its kind: login | judgment |\nsetup | missing-doc | allocation | payment. Renders as a tag on the row."},
  });
};

// Several texts say when to set a column and not just what it holds: staged_as in the call that
// makes the copy, source whenever it is known, allocation once it is settled. The record cannot
// check this timing, so the wording is what keeps the ledger in step.
template <>
struct FieldDocs<PeriodCloseUpsertMaterialParams> {
  // candidate marks an item that was found but not yet confirmed by the user, and why is the
  // reason shown on such rows, so the two are normally sent together. The dates and amounts of a
  // row may follow later.
  static constexpr auto
      fields =
          std::
              to_array<FieldDoc>(
                  {
                      {"line_key",
                       "Globally-unique stable key for this line item so repeated calls UPDATE\nthe same row rather than duplicate. Must be unique across ALL periods\n(the ledger is continuous) — use the bank txn id, or encode the period,\ne.g. \"2026-05:seb:txn-8841\" or a receipt file hash."},
                      {"period",
                       "Grouping label for the close-in-progress (e.g. \"2026-05\"). Lets a\nskeleton row show under the active period before its real `date` is\nknown. The UI mainly filters on `date`."},
                      {"kind", "transaction | statement | receipt | invoice."},
                      {"sort_order", "Display order (ascending). Optional."},
                      {"date", ""},
                      {"vendor", ""},
                      {"amount", ""},
                      {"currency", ""},
                      {"category", ""},
                      {"receipt_path",
                       "Path to the matched receipt/invoice/statement file, if any."},
                      {"staged_as",
                       "**The filename you copied this row's document to in the period's flat\n`attachments-to-send/` folder** — e.g. \"2026-06-02-porkbun-invoice.pdf\".\nA bare filename, not a path (the folder is flat).\n\nSet it in the SAME call in which you make the copy, and only then: this\nis the one moment both names exist, since `receipt_path` is where the\ndocument was FOUND and this is what the accountant will see. The letter's\nattachment list uses it to show each staged file's provenance (\"your\nphotos\", \"from your bank\") beside it; a file it cannot trace back to a\nrow simply says nothing, so a name that does not match what is on disk is\ninvisible rather than an error. Leave it unset for a row that has not\nbeen staged."},
                      {"confidence", "high | medium | low."},
                      {"status",
                       "Row status: candidate | skeleton | collecting | downloaded | matched |\nask | included | excluded | done. Use `candidate` for a discovered-but-\nunconfirmed item awaiting the user's include/exclude in the Material panel."},
                      {"question_slug",
                       "Slug of the decision question this row is waiting on (from ask_question),\nif it needs a judgment call."},
                      {"why",
                       "Short reason discovery flagged this as material — shown on candidate rows\n(\"matched 'kvitto' + €\", \"trip: Berlin 3 days\", \"bank line: ACME 14 May\")."},
                      {"photo_uuid",
                       "PhotoKit local identifier (the `photo_uuid` from query_assets/search_ocr)\nwhen this row is a photo receipt — lets the app show a thumbnail and is\nthe key on-demand VLM enrichment targets. Set it on candidate receipts."},
                      {"source",
                       "How you learned about THIS transaction — shown in the ledger's Source\ncolumn so the user can tell a bank-verified line from a guess. Use a\nshort, consistent label: \"OP statement\", \"Revolut CSV\", \"Stripe payout\",\n\"Gmail receipt\", \"Photo receipt\" (VLM/OCR), or \"Manual\" if the user told\nyou directly. Set it whenever you have it — don't leave rows unlabeled."},
                      {"instrument",
                       "**How the money moved** — the account, card or portal login it was paid\nfrom, in the words the user uses: "
                       "Acme Oy"
                       ". Set it on every transaction and receipt.\n\nThis is the single highest-leverage field in the whole close. The app\ngroups the haul by it, and for anything paid on a company's own\ninstrument the instrument settles which books it belongs to — so the\nhuman is only asked about what was paid personally. Thirty-one receipts\nbecome three questions, not thirty-one."},
                      {"allocation",
                       "**Where it landed**: a books slug (from `period_close_list_books`), or\nthe literal `\"personal\"`.\n\nLeave it unset when you genuinely do not know — that is what makes the\nrow show as needing the user, and it is better than a guess. `\"personal\"`\nis a real answer, not a failure: with several companies it is the most\ncommon one. When an allocation card comes back, apply what it teaches\nyou to every row it covers, not only the one you asked about."},
                  });
};

// status accepts words from two lists, the checklist's own and four taken from the material rows.
// The default, skeleton, belongs to the second, so code that knows just pending, collecting and
// done would not cover it.
template <>
struct FieldDocs<PeriodCloseUpsertDeliverableParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period", "Period slug, e.g. \"2026-05\" — the `Notes/bookkeeping/{period}/` folder."},
      {"key",
       "Stable key for this deliverable row so repeated calls UPDATE it rather\nthan duplicate, e.g. \"2026-05:deliverable:bank-statement\"."},
      {"label",
       "Human label for the checklist row, e.g. \"Bank statement\", \"Stripe payouts\",\n\"Vendor invoices\", \"Receipts\". Derive from the user's actual sources."},
      {"source",
       "Where it comes from, shown in the Source column, e.g. \"Nordea\", \"Stripe\",\n\"Gmail\", \"Photos\". Optional."},
      {"status",
       "Checklist status: pending | collecting | done (also accepts the material\nstatuses skeleton | downloaded | matched | ask). Defaults to skeleton."},
      {"detail",
       "Short progress detail shown on the row, e.g. \"12 payouts, file attached\",\n\"3 invoices found\", \"waiting for BankID\". Optional."},
      {"sort_order", "Display order (ascending) within the checklist. Optional."},
  });
};

// The cadence words are the ones the app's buttons use, so a renamed cadence has to be changed in
// both places.
template <>
struct FieldDocs<TriggerDreamerParams> {
  // map keeps rounds apart: a note for one map goes to that map's running round or starts one, and
  // a round working on another map does not receive it.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"cadence",
       "Which workflow to run — the SAME cadence values the app's buttons use:\n`\"period-close\"` (the \"Collect this period's books\" hero), `\"narrative\"`,\n`\"detective\"`, `\"weekly\"`, `\"monthly\"`. Defaults to `\"narrative\"`."},
      {"period",
       "For `\"period-close\"`: the period to close (e.g. \"2026-05\"). When set, the\nrun closes that period instead of asking which one."},
      {"note",
       "**The person's request, in their own words** (rulings C and B of the\nbrand-skills plan, 2026-10-17: work asked for from any Claude Code\nsession is handed to the app in one step). When a matching round is\nalready running, the note is delivered into it; otherwise the new round\nopens with it, as the app's talk box does."},
      {"map",
       "For `\"growth-round\"` (Leadloom, The Salesmith): the map's slug,\nits folder under `Notes/leadloom/maps/`. Each map has its own round:\nthe note goes to that map's running round, or starts one, and never into\na round for another map. Create a new map with `create_map` first."},
  });
};

// The length limits are stated in words alone: 2000 characters for instruction, 140 for reason. A
// reason of 141 characters still fits the member, so the limit has to be applied after reading.
template <>
struct FieldDocs<ScheduleRoundParams> {
  // reason is the short line the person reads beside the time, instruction the wording the round
  // starts from. Both are free text, so mixing them up causes no mismatch.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"action", "`add` (the default), `list` or `cancel`."},
      {"at",
       "When the round starts, local time: `2026-11-02T09:00`, or a date alone for 09:00. A time already\npast starts it within a minute."},
      {"repeat", "`once` (the default), `daily`, `weekly` or `monthly`."},
      {"cadence",
       "The round to start; leave it out for this app's own round (a map scan, the money round, ...)."},
      {"map", "A map brand: the map the round works (its slug). Leave it out for every map."},
      {"instruction",
       "The words the round wakes up to: what to do and why, as you would tell it. Up to 2000 characters;\nfor more, write it into the vault and say where."},
      {"created_by", "Who asked for it: `the person` when they did, else your round."},
      {"reason",
       "Why the round is booked, in a few words the person reads on Home beside the time (*waiting for a week\nof data*). Up to 140 characters; the detail goes in `instruction`. Map brands: give one whenever you\nend a round leaving a map with no open card."},
      {"id", "`cancel`: the wake-up's id, from `list`."},
  });
};

// The path may lead to the Markdown file or to the recording itself, so a reader cannot count on
// one file ending. Relative paths start at the vault.
template <>
struct FieldDocs<OpenTranscriptionParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"path",
       "The recording's file in the library (the Markdown path `transcribe`, `search_transcriptions` and\n`list_recent_items` give), or the recording itself (the audio or video file you transcribed). Relative paths\nare against the vault."},
  });
};

// A folder among the paths stands for the Markdown files in it, so one entry can yield several
// files. The caller's order holds between entries, name order within a folder.
template <>
struct FieldDocs<OpenReviewParams> {
  // preview is the address of a page that is already being served; the view reloads it when the
  // file changes, which makes no sense for a draft that is not a web page.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"paths",
       "The Markdown files to show, in order: paths relative to the vault, or absolute (a draft in the team's\nfolder). A folder shows every Markdown file in it, in name order."},
      {"title",
       "What the person is looking at, e.g. \"Draft: comparison page vs Harvest\". Shown above the files."},
      {"preview",
       "For a website draft: the page as it will look on the site, at the site's dev-preview URL or a local\n`npm run dev` URL you started (http or https). The view then shows that page beside the Markdown and reloads\nit when the file changes. Leave it out for anything that is not a web page."},
  });
};

// cadence becomes part of a name pattern: period-close looks for qm-dreamer-period-close-*, and
// the newest match takes the message.
template <>
struct FieldDocs<SendDreamerMessageParams> {
  // map excludes as well as selects: a round over every map may take the words, a round for a
  // different map may not.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"text",
       "Free-form note to inject into the running session as a new user turn —\nfor telling it something it didn't ask about (no decision card needed)."},
      {"cadence",
       "Target the newest `qm-dreamer-<cadence>-*` session (e.g. \"period-close\").\nOmit to target the newest dreamer session of any cadence."},
      {"map",
       "On a map brand, the map the words are about: only that map's round (or a\nround over every map) takes them, never another map's."},
  });
};

// The identifiers are values of the photo_uuid column, the same that
// PeriodCloseUpsertMaterialParams takes, so a confirmed receipt row leads straight to a caption
// request.
template <>
struct FieldDocs<RequestCaptionsParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuids",
       "PhotoKit local identifiers (the `photo_uuid` column) of the photos to\ncaption on demand — pass ONLY the user-confirmed receipts, never the\nwhole library."},
  });
};

template <>
struct FieldDocs<RoundStatusParams> {
  // With no keys there are no texts. The array is declared directly because an empty braced list
  // gives to_array nothing to deduce a size from.
  static constexpr std::array<FieldDoc, 0> fields{};
};

}  // namespace qm::param_schema
