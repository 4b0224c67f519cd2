/*
 * Pairs plain argument records with two compile-time tables: Describe ties each JSON key to a
 * member pointer, and FieldDocs holds the text a caller reads for the same key. A call's JSON
 * passes through Describe into the record, while the texts travel with the schema and play no part
 * in reading. There are no functions and no mutable state here, so rules that span several fields,
 * and the defaults the texts mention, fall to the handler that receives the record. Nothing here
 * compares the keys of the two tables, so adding or renaming a field means changing the struct,
 * the tuple and the doc row together.
 */
#pragma once
// The parameters records of the tools for the index, the configuration, questions and favours,
// rounds and reviews, vault files and bug reports: one record per tool that takes arguments, read
// from the call's "arguments" object by the codec and published as the tool's input schema.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"
#include "records/suggested_action.hpp"
#include "registry/agent_sql.hpp"

namespace qm {

// The asset query's record is the registry's; its keys and schema are the tool's.
using QueryAssetsParams = agent_sql::AssetQuery;

// A plain string has no absent state, so once the record is filled an empty `search` looks the
// same as one that was not given. The empty string is a substring of any text, which a handler
// matching by substring has to bear in mind.
struct GetAssetParams {
  std::string search;
};

// The optionals keep "not sent" apart from zero. With the documented default, `hours.value_or(24)`
// gives 24 when the key is absent but 0 when the caller sent 0. The defaults 24 and 50 stand in
// the doc rows further down, not in the record.
struct ListRecentItemsParams {
  std::optional<std::uint32_t> hours;
  std::optional<std::uint32_t> limit;
};

// Kept as an empty type so that a tool without arguments still has a record to hang Describe and
// FieldDocs on. Code written over those two templates can then treat it like the other tools, with
// zero fields, instead of needing a special case.
struct VaultSyncParams {};

// The type admits values up to 4294967295 and sets no ceiling of its own, so a bound on how much
// log is returned has to be applied where the record is used.
struct ReadAppLogsParams {
  std::optional<std::uint32_t> lines;
};

// Each member is optional, so an empty arguments object is a meaningful call: with the documented
// defaults it lists files under the vault root whose names match `*`. The filters are separate
// members, so they can be given in any combination.
struct FindVaultFilesParams {
  std::optional<std::string> name;
  std::optional<std::string> path_contains;
  std::optional<std::string> under;
  // Wider than the 32-bit limits of the other records declared here, and its doc row carries
  // KindOverride::Size to go with it. Look at that row too when the type changes.
  std::optional<std::uint64_t> limit;
};

// `path` is the one member a caller has to supply; the rest tune the listing. `depth` and
// `compute_sizes` change what is listed, while `max_tokens` and `offset` choose how much of it
// comes back and from where.
struct ExplorePathParams {
  std::string path;
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> depth;
  // Holds three states: absent, false and true. Read it with `value_or(false)`; testing the
  // optional itself would tell only that the key was sent, and an explicit false would then start
  // the slower recursive sizing.
  std::optional<bool> compute_sizes;
  // Refers to a line in the listing that the same `path`, `depth` and `compute_sizes` produced. A
  // caller fetching the next page repeats those three, because with other values the offset would
  // count lines of a different listing.
  std::optional<std::uint64_t> offset;
};

// Only `description` is mandatory. The other members say who is behind the report and whether it
// was approved, so they matter to the handler's gate as well as to the report's content.
struct SubmitBugReportParams {
  std::string description;
  std::optional<std::string> reporter_email;
  std::optional<std::string> asked_by;
  // Absent and false both mean "not approved", so the gate has to look at the value, as in
  // `value_or(false)`. A bare test of the optional would be true for `user_approved: false` as
  // well and let an unapproved report through.
  std::optional<bool> user_approved;
  std::optional<std::string> follows_report;
};

// Valid with nothing set, in which case the documented default is the narrative run. `period` and
// `map` have a meaning for particular cadences only, a link the types do not express, so the
// handler has to look at `cadence` before using either.
struct TriggerDreamerParams {
  std::optional<std::string> cadence;
  std::optional<std::string> period;
  std::optional<std::string> note;
  std::optional<std::string> map;
};

// One record serves three actions, which is why even the members an action depends on are
// optional. `list` needs no other member and `cancel` needs `id`, while `add` draws on the timing
// and wording members. The handler has to check what its action requires, since reading the record
// cannot.
struct ScheduleRoundParams {
  std::optional<std::string> action;
  // Kept as the caller's text, with two documented forms: a local date with a time, or a date
  // alone. `2026-11-02` therefore stands for `2026-11-02T09:00`, and whoever parses it has to
  // supply the hour. There is no zone in either form, so the machine's local time applies.
  std::optional<std::string> at;
  std::optional<std::string> repeat;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
  std::optional<std::string> instruction;
  std::optional<std::string> created_by;
  std::optional<std::string> reason;
  // Used by `cancel` alone, and taken from what an earlier `list` returned.
  std::optional<std::string> id;
};

// `paths` has no optional around it because there is no review without something to show; `title`
// and `preview` merely add to it.
struct OpenReviewParams {
  // The order of the vector is the order of display, so sorting or removing entries through a set
  // would change what the person sees. An empty vector is a value the type allows, and one entry
  // may stand for a whole folder, so the number of files shown can exceed the number of entries.
  std::vector<std::string> paths;
  std::optional<std::string> title;
  std::optional<std::string> preview;
};

// `text` is the message; the two optionals only narrow which session receives it. With neither
// set, the documented target is the newest dreamer session whatever its cadence.
struct SendDreamerMessageParams {
  std::string text;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
};

// Empty for the same reason as VaultSyncParams, yet a separate type: the specialisations are
// chosen by type, so sharing one empty struct would give both tools the same record name.
struct RoundStatusParams {};

// The one record here that holds raw JSON, so config keys can be added without touching this
// header. The price is that neither the record nor its schema text names the config fields that
// exist.
struct UpdateConfigParams {
  // Can hold any JSON value, and a default-constructed one is null, not an empty object. Code that
  // merges it therefore has to test `is_object()` first; `{}` is then a merge that changes
  // nothing.
  nlohmann::json updates;
};

// Everything a question card can carry. `question` is the only mandatory member; the rest falls
// into three groups: wording (`context`, `note`), routing and grouping (`books`, `studio`,
// `workstream`, `period` and the like) and the way the card is answered (`list`, `review`, `kind`,
// `suggested_actions`). Most of these are free strings, so a misspelt value is still a readable
// record.
struct AskQuestionParams {
  std::string question;
  std::optional<std::string> asked_by;
  std::optional<std::string> urgency;
  // Easily confused with `note`. This one is the agent's working notes and stays off the card,
  // whereas `note` is prose for the person and goes to the phone. Swapping them would show the
  // person the wrong text or none at all.
  std::optional<std::string> context;
  std::optional<std::string> note;
  // A vector without an optional, here and for `related_assets`, since no handler needs to tell
  // "none given" from "an empty list": the record represents both as an empty vector.
  std::vector<std::string> related_entities;
  std::vector<std::string> related_assets;
  // Unset means the question is not attributed to a set of books. Code that shows or groups cards
  // has to keep that case apart and not fall back to the first set.
  std::optional<std::string> books;
  std::optional<std::string> about;
  // A string holding `yes` or `no`, not a bool, with unset as a third state for a card that
  // proposes no move. Testing whether the optional is set would treat `no` like `yes`, so compare
  // the text.
  std::optional<std::string> talk;
  std::optional<std::string> sector;
  std::optional<std::string> bet;
  std::optional<std::string> studio;
  // `yes` asks for an existing card to be updated instead of a new one being added. The new `note`
  // has to list each chore still open: with one chore open and a second arising, the note carries
  // both lines, or the first drops off the card.
  std::optional<std::string> chores;
  std::optional<std::string> workstream;
  std::optional<std::string> list;
  // The path of one file, unlike the vector in OpenReviewParams, because the card has a single
  // draft button and what the person says there becomes this card's answer.
  std::optional<std::string> review;
  // More than a label: closing a period dismisses the open cards that carry it, and a card without
  // one shows in every period's view. Putting in the wrong period can therefore make a live
  // question disappear.
  std::optional<std::string> period;
  std::optional<std::string> kind;
  // Order matters, since the first entry is drawn as the filled button. The vector does not limit
  // the count to the documented three, and empty is the normal case when no likely answer can be
  // named.
  std::vector<SuggestedAction> suggested_actions;
};

// `slug` picks the question and `answer` is freeform, so both are mandatory. `on_word_of` and
// `said` belong together: the first says that the answer was given on the person's behalf, the
// second quotes the sentence that allowed it. The types accept one without the other, so the
// pairing is the handler's to check.
struct AnswerQuestionParams {
  std::string slug;
  std::string answer;
  std::optional<std::string> answered_by;
  std::optional<std::string> on_word_of;
  std::optional<std::string> said;
};

// Shares `slug`, `on_word_of` and `said` with AnswerQuestionParams, under the same keys and with
// the same meaning, so a change to that pair belongs in both records. `reason` is optional here,
// while an answer has to have its text.
struct DismissQuestionParams {
  std::string slug;
  std::optional<std::string> reason;
  std::optional<std::string> on_word_of;
  std::optional<std::string> said;
};

// `enabled` is a plain bool because the call has to state a direction; an absent key cannot be
// taken to mean either on or off.
struct SetFavourAsksParams {
  bool enabled;
  std::optional<std::string> reason;
};

// `language` is mandatory, while an empty `countries` is a proper choice that gives the language's
// words without country-specific examples.
struct SetLanguageParams {
  std::string language;
  // Most important first, and the first entry decides the banks and examples. `["FI", "SE"]` and
  // `["SE", "FI"]` are thus different settings, so keep the order when storing the list.
  std::vector<std::string> countries;
};

// `attribution` is required for a testimonial but not for other kinds. A type cannot express a
// requirement that depends on `kind`, so the member is optional and the handler has to look at
// both.
struct SendFavourParams {
  std::string kind;
  std::string text;
  std::optional<std::string> attribution;
  std::optional<std::string> reply_to;
};

// Unset `status` means open questions only, not all of them; a caller who wants answered and
// dismissed ones too has to send `all`.
struct ListQuestionsParams {
  std::optional<std::string> status;
  std::optional<std::uint32_t> limit;
};

// `description` is optional here, though SubmitBugReportParams demands it, so that the payload can
// be looked at before any text is written. The two keys match those of the submit record, which
// lets a caller pass the same values to both tools.
struct PreviewBugReportParams {
  std::optional<std::string> description;
  std::optional<std::string> reporter_email;
};

}  // namespace qm

namespace qm::codec {

// QueryAssetsParams is an alias, so this specialises Describe for agent_sql::AssetQuery itself. A
// second Describe for that type under its own name would be a redefinition. A member added to the
// registry's record does not reach the tool until it also gets an entry here and a row in
// FieldDocs.
template <>
struct Describe<QueryAssetsParams> {
  static constexpr std::string_view name = "QueryAssetsParams";
  // The member pointers let the codec find each member's type at compile time, so changing a
  // member's type needs no edit here and renaming a member breaks the build. The quoted key is
  // independent of the member name and is what callers send, so renaming that breaks callers
  // instead.
  static constexpr auto fields = std::make_tuple(
      field("query", &QueryAssetsParams::query), field("limit", &QueryAssetsParams::limit),
      field("latitude", &QueryAssetsParams::latitude),
      field("longitude", &QueryAssetsParams::longitude),
      field("radius_meters", &QueryAssetsParams::radius_meters),
      field("date_from", &QueryAssetsParams::date_from),
      field("date_to", &QueryAssetsParams::date_to), field("person", &QueryAssetsParams::person),
      field("caption_contains", &QueryAssetsParams::caption_contains),
      field("item_type", &QueryAssetsParams::item_type),
      field("identity_id", &QueryAssetsParams::identity_id),
      field("has_location", &QueryAssetsParams::has_location),
      field("device_make", &QueryAssetsParams::device_make),
      field("device_model", &QueryAssetsParams::device_model));
};

// `search` stands without a default_value() mark, as do the other plain strings in this header, so
// the description provides no fallback for a call that leaves it out.
template <>
struct Describe<GetAssetParams> {
  static constexpr std::string_view name = "GetAssetParams";
  static constexpr auto fields = std::make_tuple(field("search", &GetAssetParams::search));
};

template <>
struct Describe<ListRecentItemsParams> {
  static constexpr std::string_view name = "ListRecentItemsParams";
  static constexpr auto fields = std::make_tuple(field("hours", &ListRecentItemsParams::hours),
                                                 field("limit", &ListRecentItemsParams::limit));
};

template <>
struct Describe<VaultSyncParams> {
  static constexpr std::string_view name = "VaultSyncParams";
  // Yields `std::tuple<>`, so code that goes through the fields with a fold or an index sequence
  // runs zero times and needs no check for empty records.
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Describe<ReadAppLogsParams> {
  static constexpr std::string_view name = "ReadAppLogsParams";
  static constexpr auto fields = std::make_tuple(field("lines", &ReadAppLogsParams::lines));
};

// None of these optionals carries the default_value() mark, whereas those of several later records
// do. Being std::optional therefore does not imply the mark; it is a separate part of the
// description, to be kept or changed on purpose.
template <>
struct Describe<FindVaultFilesParams> {
  static constexpr std::string_view name = "FindVaultFilesParams";
  static constexpr auto fields = std::make_tuple(
      field("name", &FindVaultFilesParams::name),
      field("path_contains", &FindVaultFilesParams::path_contains),
      field("under", &FindVaultFilesParams::under), field("limit", &FindVaultFilesParams::limit));
};

template <>
struct Describe<ExplorePathParams> {
  static constexpr std::string_view name = "ExplorePathParams";
  static constexpr auto fields = std::make_tuple(
      field("path", &ExplorePathParams::path), field("max_tokens", &ExplorePathParams::max_tokens),
      field("depth", &ExplorePathParams::depth),
      field("compute_sizes", &ExplorePathParams::compute_sizes),
      field("offset", &ExplorePathParams::offset));
};

// The four optionals are marked default_value() and `description` is not, which separates what may
// be left out from what has to be sent.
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

// Each entry is marked, matching a record in which nothing is mandatory.
template <>
struct Describe<TriggerDreamerParams> {
  static constexpr std::string_view name = "TriggerDreamerParams";
  static constexpr auto fields =
      std::make_tuple(field("cadence", &TriggerDreamerParams::cadence).default_value(),
                      field("period", &TriggerDreamerParams::period).default_value(),
                      field("note", &TriggerDreamerParams::note).default_value(),
                      field("map", &TriggerDreamerParams::map).default_value());
};

// Each of the nine entries is marked, including `id`, which `cancel` cannot do without: requiring
// it here would make an `add` or `list` call without it unreadable.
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
struct Describe<OpenReviewParams> {
  static constexpr std::string_view name = "OpenReviewParams";
  // `paths` is a vector left unmarked on purpose of its role, while vectors such as
  // `related_assets` are marked. Adding the mark here would let a call with no files through as an
  // empty list.
  static constexpr auto fields =
      std::make_tuple(field("paths", &OpenReviewParams::paths),
                      field("title", &OpenReviewParams::title).default_value(),
                      field("preview", &OpenReviewParams::preview).default_value());
};

// Only the two targeting fields are marked; `text` is left bare so that a call without a message
// is not described as acceptable.
template <>
struct Describe<SendDreamerMessageParams> {
  static constexpr std::string_view name = "SendDreamerMessageParams";
  static constexpr auto fields =
      std::make_tuple(field("text", &SendDreamerMessageParams::text),
                      field("cadence", &SendDreamerMessageParams::cadence).default_value(),
                      field("map", &SendDreamerMessageParams::map).default_value());
};

template <>
struct Describe<RoundStatusParams> {
  static constexpr std::string_view name = "RoundStatusParams";
  static constexpr auto fields = std::make_tuple();
};

// `updates` is unmarked, so the key itself has to be present even though its content is open.
template <>
struct Describe<UpdateConfigParams> {
  static constexpr std::string_view name = "UpdateConfigParams";
  static constexpr auto fields = std::make_tuple(field("updates", &UpdateConfigParams::updates));
};

template <>
struct Describe<AskQuestionParams> {
  static constexpr std::string_view name = "AskQuestionParams";
  // Optionals appear both ways in this tuple: `sector`, `bet`, `studio`, `chores`, `workstream`
  // and `list` have the mark, while `books`, `about`, `talk`, `review`, `period` and `kind` do
  // not. The three vectors are marked as well, since they have no null state to stand for an
  // omitted key. Follow the neighbouring entry of the same sort when adding a field.
  static constexpr auto fields = std::make_tuple(
      field("question", &AskQuestionParams::question),
      field("asked_by", &AskQuestionParams::asked_by),
      field("urgency", &AskQuestionParams::urgency), field("context", &AskQuestionParams::context),
      field("note", &AskQuestionParams::note),
      field("related_entities", &AskQuestionParams::related_entities).default_value(),
      field("related_assets", &AskQuestionParams::related_assets).default_value(),
      field("books", &AskQuestionParams::books), field("about", &AskQuestionParams::about),
      field("talk", &AskQuestionParams::talk),
      field("sector", &AskQuestionParams::sector).default_value(),
      field("bet", &AskQuestionParams::bet).default_value(),
      field("studio", &AskQuestionParams::studio).default_value(),
      field("chores", &AskQuestionParams::chores).default_value(),
      field("workstream", &AskQuestionParams::workstream).default_value(),
      field("list", &AskQuestionParams::list).default_value(),
      field("review", &AskQuestionParams::review), field("period", &AskQuestionParams::period),
      field("kind", &AskQuestionParams::kind),
      field("suggested_actions", &AskQuestionParams::suggested_actions).default_value());
};

// `answered_by` is an unmarked optional next to the marked pair `on_word_of` and `said`; the
// difference is in the description alone, as the three members have the same type.
template <>
struct Describe<AnswerQuestionParams> {
  static constexpr std::string_view name = "AnswerQuestionParams";
  static constexpr auto fields = std::make_tuple(
      field("slug", &AnswerQuestionParams::slug), field("answer", &AnswerQuestionParams::answer),
      field("answered_by", &AnswerQuestionParams::answered_by),
      field("on_word_of", &AnswerQuestionParams::on_word_of).default_value(),
      field("said", &AnswerQuestionParams::said).default_value());
};

// Keeps the marking of AnswerQuestionParams for the shared pair, so the two tools describe
// `on_word_of` and `said` alike.
template <>
struct Describe<DismissQuestionParams> {
  static constexpr std::string_view name = "DismissQuestionParams";
  static constexpr auto fields = std::make_tuple(
      field("slug", &DismissQuestionParams::slug), field("reason", &DismissQuestionParams::reason),
      field("on_word_of", &DismissQuestionParams::on_word_of).default_value(),
      field("said", &DismissQuestionParams::said).default_value());
};

template <>
struct Describe<SetFavourAsksParams> {
  static constexpr std::string_view name = "SetFavourAsksParams";
  static constexpr auto fields = std::make_tuple(field("enabled", &SetFavourAsksParams::enabled),
                                                 field("reason", &SetFavourAsksParams::reason));
};

// `countries` is marked because leaving it out is allowed and amounts to the empty list;
// `language` has no such fallback.
template <>
struct Describe<SetLanguageParams> {
  static constexpr std::string_view name = "SetLanguageParams";
  static constexpr auto fields =
      std::make_tuple(field("language", &SetLanguageParams::language),
                      field("countries", &SetLanguageParams::countries).default_value());
};

template <>
struct Describe<SendFavourParams> {
  static constexpr std::string_view name = "SendFavourParams";
  static constexpr auto fields = std::make_tuple(
      field("kind", &SendFavourParams::kind), field("text", &SendFavourParams::text),
      field("attribution", &SendFavourParams::attribution),
      field("reply_to", &SendFavourParams::reply_to));
};

template <>
struct Describe<ListQuestionsParams> {
  static constexpr std::string_view name = "ListQuestionsParams";
  static constexpr auto fields = std::make_tuple(field("status", &ListQuestionsParams::status),
                                                 field("limit", &ListQuestionsParams::limit));
};

// Here `description` is marked, the reverse of the submit record, which is what allows a preview
// with no text.
template <>
struct Describe<PreviewBugReportParams> {
  static constexpr std::string_view name = "PreviewBugReportParams";
  static constexpr auto fields = std::make_tuple(
      field("description", &PreviewBugReportParams::description).default_value(),
      field("reporter_email", &PreviewBugReportParams::reporter_email).default_value());
};

}  // namespace qm::codec

namespace qm::param_schema {

using std::to_array;

// The texts are the tool's public documentation, so an edit here changes what callers are told
// even though reading a call stays the same. Defaults and ranges quoted in them are prose: 100
// rows or 500 metres changes in behaviour only where the handler applies it, and the two have to
// be kept in step.
template <>
struct FieldDocs<QueryAssetsParams> {
  // Naming FieldDoc explicitly lets the nested braces convert to rows, and to_array takes the
  // length from the list: 14 rows give `std::array<FieldDoc, 14>`, with no count to maintain. The
  // `\n` sequences are part of the text, so rewrapping a row alters the published string.
  static constexpr auto fields = to_array<FieldDoc>({
      {"query",
       "SQL SELECT query to run against the registry_items table. When omitted,\na query is built from the structured filters below (date_from, person,\ncaption_contains, item_type, identity_id, has_location, device_make,\ndevice_model). At least one of `query` or one structured filter must\nbe provided."},
      {"limit",
       "Max rows to return (default 100). A cut answer ends with a note saying more rows match."},
      {"latitude",
       "Optional: center latitude for GPS radius filter (requires longitude and radius_meters)"},
      {"longitude",
       "Optional: center longitude for GPS radius filter (requires latitude and radius_meters)"},
      {"radius_meters",
       "Optional: search radius in meters for GPS filter (default: 500). Results include a distance_m column."},
      {"date_from",
       "ISO 8601 date (YYYY-MM-DD) or full RFC3339 timestamp. Returns items\nwith captured_at >= this date."},
      {"date_to",
       "ISO 8601 date (YYYY-MM-DD) or full RFC3339 timestamp. Returns items\nwith captured_at <= this date."},
      {"person", "Substring match on the comma-separated `people` column (case-insensitive)."},
      {"caption_contains",
       "Substring match on the `caption` column (case-insensitive). For\nfull-text search across caption + transcription + ocr_text, use the\n`search_captions` tool instead."},
      {"item_type", "Filter by item_type (\"photo\", \"video\", \"voice_memo\", \"time_entry\")."},
      {"identity_id", "Filter by identity (e.g. \"ludra-personal\")."},
      {"has_location",
       "When true, only items with non-null GPS coordinates. When false, only\nitems without GPS. When omitted, no filter."},
      {"device_make", "Substring match on the `device_make` column (case-insensitive)."},
      {"device_model",
       "Substring match on the `device_model` column (case-insensitive).\nExample: \"iPhone 12 Pro\"."},
  });
};

template <>
struct FieldDocs<GetAssetParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"search", "File path substring or transcription text to search for"}});
};

// Two rows for two fields, in the order of the Describe tuple. The tables in this header keep that
// order, which makes a forgotten row easy to spot.
template <>
struct FieldDocs<ListRecentItemsParams> {
  static constexpr auto fields = to_array<FieldDoc>(
      {{"hours", "Hours to look back (default 24)"}, {"limit", "Max results (default 50)"}});
};

template <>
struct FieldDocs<VaultSyncParams> {
  // Spelled out as an array of length zero because to_array takes a built-in array, and C++ has no
  // built-in arrays of zero length. The type still offers `size()` and iteration like the other
  // tables.
  static constexpr std::array<FieldDoc, 0> fields{};
};

template <>
struct FieldDocs<ReadAppLogsParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"lines", "Number of lines to read from end of log (default 100)"}});
};

template <>
struct FieldDocs<FindVaultFilesParams> {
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

// The three rows with KindOverride::Size are the 64-bit members; `path` and `compute_sizes` leave
// the third slot out. The 32-bit counts in other records have no override, so changing a member's
// width means looking at its row as well.
template <>
struct FieldDocs<ExplorePathParams> {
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

// The `asked_by` and `user_approved` rows describe one rule between them: a caller beginning with
// `dreamer:` needs the flag, so `dreamer:detective` without it is refused while `claude` without
// it is not. Keep the wording in step with the handler that applies the rule.
template <>
struct FieldDocs<SubmitBugReportParams> {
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

// `cadence` is a plain string in the record, so these rows are where a caller learns which words
// are accepted. A cadence added to the handler stays undiscoverable until it is named here.
template <>
struct FieldDocs<TriggerDreamerParams> {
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

// The limits of 2000 and 140 characters are stated here and not enforced by the std::string
// members. A check that uses `size()` counts bytes: a reason of 140 letters `ä` is 280 bytes in
// UTF-8, so it would fail a byte limit of 140 while meeting the documented one.
template <>
struct FieldDocs<ScheduleRoundParams> {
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

// `preview` is meant for web pages and asks for http or https, a restriction that lives in the
// text, as the member is an ordinary string. The code that opens the page has to check the scheme
// itself.
template <>
struct FieldDocs<OpenReviewParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"paths",
       "The Markdown files to show, in order: paths relative to the vault, or absolute (a draft in the team's\nfolder). A folder shows every Markdown file in it, in name order."},
      {"title",
       "What the person is looking at, e.g. \"Draft: comparison page vs Harvest\". Shown above the files."},
      {"preview",
       "For a website draft: the page as it will look on the site, at the site's dev-preview URL or a local\n`npm run dev` URL you started (http or https). The view then shows that page beside the Markdown and reloads\nit when the file changes. Leave it out for anything that is not a web page."},
  });
};

// The `cadence` row shows how the session name is formed: `period-close` selects names that begin
// with `qm-dreamer-period-close-`, and the newest of them gets the text.
template <>
struct FieldDocs<SendDreamerMessageParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"text",
       "Free-form note to inject into the running session as a new user turn —\nfor telling it something it didn't ask about (no decision card needed)."},
      {"cadence",
       "Target the newest `qm-dreamer-<cadence>-*` session (e.g. \"period-close\").\nOmit to target the newest dreamer session of any cadence."},
      {"map",
       "On a map brand, the map the words are about: only that map's round (or a\nround over every map) takes them, never another map's."},
  });
};

template <>
struct FieldDocs<RoundStatusParams> {
  static constexpr std::array<FieldDoc, 0> fields{};
};

// Swaps the type used for the schema: a question stores its buttons as SuggestedAction, but their
// published shape is taken from ActionWithAnswer. Both have to go on describing JSON that the
// codec can read into SuggestedAction. The specialisation has to be visible before the schema of
// AskQuestionParams is instantiated, since C++ does not allow specialising a template after its
// use.
template <>
struct SchemaRecord<SuggestedAction> {
  using type = ActionWithAnswer;
  // The name callers see for a button's record. It differs from both C++ type names, so renaming
  // either type leaves the published schema as it is.
  static constexpr std::string_view name = "SuggestedActionParam";
};

// Says what the JSON type of `updates` cannot: an object is expected, and its keys are merged, so
// fields left out of it keep their current value.
template <>
struct FieldDocs<UpdateConfigParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"updates", "JSON object with config fields to update (merged into current config)"},
  });
};

// Written for ActionWithAnswer, not SuggestedAction, because SchemaRecord above directs the schema
// there. An omitted `answer` falls back to the label: a button with only the label `Not yet`
// submits `Not yet`.
template <>
struct FieldDocs<ActionWithAnswer> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"label", "What the button says. Short — it sits in a row of up to three."},
      {"answer",
       "What pressing it submits, when that differs from the label. \"Show me the\n31\" can send \"show me the 31 candidates for June\". Defaults to the label."},
  });
};

template <>
struct FieldDocs<AskQuestionParams> {
  // Some rows are built from several adjacent string literals, which the compiler joins into one
  // text. The missing commas between those pieces are deliberate: a comma would end the
  // description and push the next piece into the slot that other tables use for KindOverride, so
  // the row would not compile. Spaces and line breaks at the joins have to be inside the quotes.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"question", "The question text (one sentence)."},
      {"asked_by",
       "Who/what is asking: \"utility-cron\", \"dreamer:detective\",\n\"dreamer:narrative\", \"user\", etc. Defaults to \"claude\"."},
      {"urgency", "Urgency: \"low\" | \"medium\" | \"high\" (default \"medium\")."},
      {"context",
       "Human-readable paragraph explaining what triggered the question.\n\n**Working notes, addressed to nobody** — the agent's reasoning about a\ntransaction the question already names. Nothing renders it on an\nordinary card and nothing sends it to the phone, deliberately: see\n`note` for the field that is read BY the person."},
      {"note",
       "**Prose addressed to the PERSON, shown under the question.**\n\nThe test for writing one: *does the agent hold something the person\ncannot get to from where they are standing?* — *\"There were twenty\nphotos I could not place\"* passes; restating the transaction the\nquestion already names does not. Absence is the ordinary case.\n\n**The test: could somebody answer this card WITHOUT being at the Mac?**\n\nThe phone shows the question and the buttons. It does not show the\nscreen the question came from, what you were doing, or anything you\nsaid a moment earlier — so a question that only makes sense in context\narrives on the phone as a riddle. "
       "Maja"
       ", 2026-08-31, on the first-run\nsetup card: *\"on the iOS companion it just says 'tell me about your\nbooks', and then you can answer it. There's no context around what you\nusually send to your accountant or anything… you can literally think\nit's about what books you like to read. It's completely unintelligible\nfor new users.\"*\n\n**Setup questions need one most**, because they reach somebody who does\nnot yet know what the app is for. One line of note fixes it: what the\nanswer is used for, or an example of a good one — *\"whatever you'd tell\na new accountant: the business, how often you file, and who it goes\nto.\"*\n\nThis is not a licence to explain every card. A question that names its\nown subject (*\"Was the €29.99 Hallo Mobilfunk charge business?\"*) is\nalready answerable from a phone and needs nothing.\n\n**This is also where a favour ask goes.** Its `question:` has to stay a\none-line headline (it becomes the SQLite `name` column), so the ask\nitself is a note. It was written to `context` until 2026-08-31, which\nis why the phone showed a headline and three buttons with no favour\nbetween them — `context` never leaves the Mac, and `note` is carried as\na `.questionNote` block that the companion already renders. "
       "Maja"
       ":\n*\"there's no point in having two different ways to display questions.\nThese are just questions. A favour ask is a question.\"*"},
      {"related_entities", "Related entity slugs (e.g. person/place slugs)."},
      {"related_assets", "Related asset file paths."},
      {"books",
       "Which set of books this question is about — the books SLUG\n(\""
       "lindqvist-studio"
       "\"), as it appears in `bookkeeping/books/{slug}.md` and\nin the period's directory path.\n\nSet it on every question raised while closing a NAMED set of books.\nThe phone's inbox spans every vault and every set of books inside them,\nso an unattributed card is a question with no owner: \"Hallo Mobilfunk\ncharged €29.99\" says nothing about whose books are being asked about.\nLeave it unset for a sole trader's implicit set — absence means \"not\nattributed\", never \"the first set\"."},
      {"about",
       "Leadloom: the party or asset slug this card is about\n(`"
       "maja-berg"
       "`, `pricing-page`), so focusing on someone or something\nnarrows *Needs you* to their cards. Set it whenever a card is about one\nperson, organisation or asset; leave it unset for a card about the map."},
      {"talk",
       "Leadloom / The Salesmith: on a card that proposes a move,\n`yes` when the move means a live conversation (a call, a video call, a\nmeeting, a demo, a visit, an event, or a message asking for one) and `no`\nfor everything written (a page, a listing, an integration, a mail or a\nfollow-up in writing, a reply, a chat, a support answer, a community post).\nLeave it unset on a card that proposes no move. The app draws a mark from it."},
      {"sector",
       "Leadloom / The Salesmith: the map sector this card serves\n(`organic`, `audience`, `team`, `referrals`, `partner_sales`, `paid`), so\nthe map can show where it belongs. Set it on every card about a bet."},
      {"bet",
       "Leadloom / The Salesmith: the bet this card moves on, its\nfile name in the map's `bets/` without `.md` (`accountancy-firms`)."},
      {"studio",
       "Leadloom / The Salesmith: the studio asking (`content`), on\nevery card a studio's session raises, so the person's answer goes back to\nthat studio's session and not to a map's round. A round leaves it unset."},
      {"chores",
       "Leadloom / The Salesmith: `yes` on a card that only asks for\nwhat you need to carry on (a sign-in, a device code, a merge, a restart, a\nkey). It UPDATES the map's one open *Things I need from you* card (same\n`books`) instead of adding another: put every chore still open in its\n`note`, one line each. A growth decision is never a chore."},
      {"workstream",
       "Tendwell: the workstream asking (`"
       "acme-timesheet"
       "`), on every card\na workstream's session raises, so the person's answer goes back to that\nworkstream's session."},
      {"list",
       "Tendwell: the card is answered by ticking a list, drawn on the Mac, Windows and the phone\nlike the first screen's: `business` (a new set for the person's company, with `books:` its slug)\nor `team` (a team or project vault's first question). Use `kind: setup`. The answer comes back as\nthe ticked lines and the person's own words."},
      {"review",
       "A draft for the person to look at before answering (a page, a post, a\nletter, a plan, a campaign): the path of ONE Markdown file, absolute or\nrelative to the vault. The card stays short, the question and its\nbuttons; it gains an *Open review* button that opens the draft rendered\nin its own window, with a box to say what to change. Whatever the person\nsays there is this card's answer, delivered like any other. Revise the\ndraft and ask again with a new card for the next version. Use it instead\nof putting the draft's text in `note`.\n\nA review page can hold whatever helps the person decide: the draft\nitself, screenshots and images saved beside it (`![what it shows](shot.png)`),\na ```` ```mermaid ```` diagram of a plan or a flow, a table of what changed\nsince the last version, `> [!warning] Title` callouts, `[[other draft]]`\nlinks. Write it as Markdown and name the `.md`; never render it yourself:\nthe app draws it with review-md, on the Mac, Windows and the phone alike.\nNothing in the page runs: scripts and raw-HTML handlers are taken out.\n\nLeadloom / The Salesmith: a map's draft or a content\nstudio's gallery is copy, and its frontmatter must name\n`from_the_person:` and `craft:`. Copy for strangers (anything but a\nnote to one named person, `party:`, or a reply in a thread, `channel:\nreply`) also needs a `brief:` block with `reader:` and `awareness:`,\n`hooks_tried:` (at least 5) and `reader_test:` (one line), from\ncontent-studio's SKILL.md and references/brief.md. Refused without them."},
      {"period",
       "Period-close period this question belongs to (\"2026-05\", \"2026-Q2\").\nSet it on every question asked while closing a period: the app scopes\neach period's view to its own cards (period-less cards show\neverywhere), and marking a period closed dismisses its open cards."},
      {"kind",
       "What KIND of interruption this is: \"login\" | \"judgment\" | \"setup\" |\n\"missing-doc\" | \"allocation\" | \"payment\" | \"photos\". Optional, but set\nit whenever it is obvious.\n\n\"photos\" (the map brands) asks to read the photo library, e.g. business\ncards or badges the person photographed. Put the grant FIRST in\nsuggested_actions (\"Let me look at Photos => Photos is allowed, go\nahead\"): on the Mac that press raises macOS's Photos prompt and turns\nphoto reading on before your answer arrives. It needs the Mac.\n\n\"payment\" (Coinwise) is one bill to approve: the bill, the checks\nmade, and pay / not yet / don't pay. It is answerable on the phone; the\nbank's own confirmation afterwards is a separate \"login\" card.\n\n\"allocation\" means \"which set of books was this for\" — the answer\ngeneralises (\""
       "Acme Oy"
       ", and Bauhaus is always "
       "Acme Oy"
       "\"), so record what\nit teaches you rather than only the one item it settles.\n\n\"login\" is the load-bearing one: it means answering requires a browser\nsession on the Mac (strong authentication, a bank re-login), so the\niPhone companion CANNOT action it. That is the only signal that turns\nthe companion's \"Needs your Mac\" screen on — without it the phone\nshows an ordinary question card the user cannot actually answer from\nwhere they are standing.\n\nIt is also what turns \"seven of the nine interruptions were just\nlogins\" from a hand-measured anecdote into something the app knows\nabout itself."},
      {"suggested_actions",
       "Up to three one-press answers to offer beneath the question.\n\nEach must be an ANSWER, not a navigation — \"Show me\", \"Done, carry on\",\n\"I'll photograph it\", \"Send it without\". Pressing one submits it exactly\nas if the person had typed it, so a button that only scrolls a window is\nnot expressible and would be a lie about what the press does.\n\nSet them where you can name the likely answers, and put the LIKELIEST\nFIRST — the first is drawn as the filled button. Leave them off where\nyou cannot: a `setup` card with buttons on it is guessing at somebody's\nbusiness before they have described it, and zero actions is the normal\ncase there. The free-text field is always present regardless; these are\nshortcuts over it, never the only path."},
  });
};

// The `on_word_of` and `said` rows refer to each other, and the dismiss table points back here for
// the full explanation, so a change to this wording affects the meaning of both tools.
template <>
struct FieldDocs<AnswerQuestionParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"slug", "Slug of the question to answer."},
      {"answer", "The answer text (freeform). Written into the frontmatter and body."},
      {"answered_by", "Who/what is answering: \"user\" | \"claude\" | etc. Defaults to \"user\"."},
      {"on_word_of",
       "Strategy only: `strategy` when it answers this card on the person's word in a talk with it. The card then\nsays *by Strategy, on your word* and quotes `said`."},
      {"said", "With `on_word_of`: the person's own sentence that told it to."},
  });
};

template <>
struct FieldDocs<DismissQuestionParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"slug", "Slug of the question to dismiss."},
      {"reason", "Optional reason (appended to the body)."},
      {"on_word_of",
       "Strategy only: `strategy` when it dismisses this card on the person's word (see `answer_question`)."},
      {"said", "With `on_word_of`: the person's own sentence that told it to."},
  });
};

// `reason` records who decided, `user` or `agent`, despite its name. Leaving it out counts as the
// user's own decision, so an inferred change has to be labelled `agent` by the caller.
template <>
struct FieldDocs<SetFavourAsksParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"enabled", "`false` to stop asking, `true` to allow it again."},
      {"reason",
       "Who decided. Defaults to \"user\" — use \"agent\" only when you inferred it\nrather than being told."},
  });
};

// Both codes have two letters but differ in kind and case: languages are lower case (`sv`),
// countries upper case (`SE`). Swedish as spoken in Finland is `sv` with `["FI"]`, which is why
// one cannot be derived from the other.
template <>
struct FieldDocs<SetLanguageParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"language",
       "The language to speak to the person in, as a two-letter code: \"fi\",\n\"sv\", \"en\", \"de\", ..."},
      {"countries",
       "Where the person lives, most important first, as two-letter country\ncodes (\"FI\", \"SE\"). The first decides which banks and examples the app\nnames. Empty is allowed: the language's words with no country's\nexamples."},
  });
};

// `kind` is open-ended, as the text ends its list with "other", so a handler should not reject a
// word it does not know. The condition on `attribution` is stated in its row because the schema of
// an optional string cannot carry it.
template <>
struct FieldDocs<SendFavourParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"kind", "What this is: \"testimonial\" | \"feedback\" | \"interview\" | \"intro\" | other."},
      {"text", "The words themselves, exactly as the user approved them."},
      {"attribution",
       "For a testimonial, how they want to be credited: \"full\" (name and\nbusiness) | \"first-name\" | \"anonymous\". Required for a testimonial;\nomitting it means we cannot publish it."},
      {"reply_to", "Optional reply-to address, if they offered one."},
  });
};

// Both defaults, `open` and 50, apply to an absent key. A limit that is sent, including 0, is a
// value of its own and does not fall back to 50.
template <>
struct FieldDocs<ListQuestionsParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"status", "Status filter: \"open\" (default) | \"answered\" | \"dismissed\" | \"all\"."},
      {"limit", "Max results (default 50)."},
  });
};

// The rows repeat the submit tool's rule that the email is the user's and not the agent's, since a
// caller may read this tool's schema alone. An omitted `description` is a supported call here and
// yields the shape of the payload without the text.
template <>
struct FieldDocs<PreviewBugReportParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"description",
       "Optional draft description so the preview reflects the text that\nwould actually be submitted. Leave empty to see the payload shape\nbefore composing the body."},
      {"reporter_email",
       "Optional reporter email (the user's, not the agent's). Same\nnullability as the "
       "GTK"
       "'s preview pane."},
  });
};

}  // namespace qm::param_schema
