/*
 * Declares argument records in three matching parts: a struct for the values, a Describe
 * specialisation that ties each JSON key to a member, and a FieldDocs specialisation with the text
 * for each key. A call handler names the struct as its template argument, the codec fills it
 * through Describe, and the tool body receives it by value. Keys are plain strings in both tables,
 * so adding or renaming one means changing the parts together. Limits and formats named in the
 * texts are not enforced by the member types.
 */
#pragma once
// The parameters records of the archive tools: one record per tool that takes
// arguments, read from the call's "arguments" object by the codec (unknown
// keys ignored, absent or null optional keys give no value) and published as
// the tool's input schema. A record holds values only; the tool bodies apply
// the defaults that the descriptions name.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"
#include "records/create_identity_params.hpp"

namespace qm {

// Every member is optional, so {} reads as a record with nothing set. The rule that a query or at
// least one filter must be present cannot be expressed here and falls to the tool body.
struct QueryAssetsParams {
  std::optional<std::string> query;
  std::optional<std::uint32_t> limit;
  // The three GPS members are independent: a latitude without a longitude still fits the record,
  // so whoever uses them has to check the combination.
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> radius_meters;
  // Dates stay as the caller's text. Both 2026-05-01 and a full RFC 3339 timestamp fit, and
  // nothing here parses them or compares date_from with date_to.
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> person;
  std::optional<std::string> caption_contains;
  std::optional<std::string> item_type;
  std::optional<std::string> identity_id;
  // Three states matter: no value means no filter, true keeps items with coordinates, false keeps
  // those without. Using value_or(false) would turn "no filter" into "only without GPS".
  std::optional<bool> has_location;
  std::optional<std::string> device_make;
  std::optional<std::string> device_model;
};

struct MonthTimelineParams {
  // A plain string accepts any text; the YYYY-MM form is stated in the schema text and has to be
  // checked after reading.
  std::string month;
};

// Two ways to hand over one edit list, inline or as a path to a file. Both or neither can be set,
// so the body has to decide between them.
struct RenderFilmParams {
  nlohmann::json edl;  // null: not given
  std::optional<std::string> edl_path;
};

struct GetAssetParams {
  // Serves as a path fragment and as transcription text alike; no member says which of the two was
  // meant.
  std::string search;
};

struct SearchTranscriptionsParams {
  std::string query;
  // The default is 20 here but 50 in the other searches and 100 in QueryAssetsParams. Leaving the
  // member without a value lets each body apply its own.
  std::optional<std::uint32_t> limit;
};

struct ListRecentItemsParams {
  std::optional<std::uint32_t> hours;
  std::optional<std::uint32_t> limit;
};

// Records without members still give Describe and FieldDocs a type to be specialised on.
struct VaultSyncParams {};
struct LocalLlmStatusParams {};

struct LocalLlmUnloadParams {
  // No value and 0 mean different things: absence stands for the default of 15 minutes, 0 ends a
  // hold early. Test has_value() rather than the number. The maximum of 120 is not kept by the
  // type, so 500 fits here.
  std::optional<std::uint64_t> hold_minutes;
  std::optional<std::string> reason;
};

struct ReadAppLogsParams {
  std::optional<std::uint32_t> lines;
};

// Has the same members as SearchByLocationParams but is a type of its own: with_record takes a
// body whose parameter is the record type, so a person search cannot be bound to the location
// record by mistake.
struct SearchByPersonParams {
  std::string name;
  std::optional<std::uint32_t> limit;
};

struct SearchByLocationParams {
  std::string name;
  std::optional<std::uint32_t> limit;
};

struct SearchOcrParams {
  std::string query;
  std::optional<std::uint32_t> limit;
};

struct SearchCaptionsParams {
  std::string query;
  // No value means all three text columns are searched. Any other string fits the member, so a
  // wrong column name shows up only after reading.
  std::optional<std::string> column;
  std::optional<std::uint32_t> limit;
};

}  // namespace qm

namespace qm::codec {

// Each entry pairs a JSON key with a pointer to the member it fills. The compiler checks that the
// member exists, but not that the key is spelled the same way here, in FieldDocs and by the
// client.
template <>
struct Describe<QueryAssetsParams> {
  static constexpr std::string_view name = "QueryAssetsParams";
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

template <>
struct Describe<MonthTimelineParams> {
  static constexpr std::string_view name = "MonthTimelineParams";
  static constexpr auto fields = std::make_tuple(field("month", &MonthTimelineParams::month));
};

template <>
struct Describe<RenderFilmParams> {
  static constexpr std::string_view name = "RenderFilmParams";
  // edl is bare JSON whose default value is null, so an explicit null and an absent key end in the
  // same "not given" state. edl_path is an optional and carries its own "no value", hence the
  // different marker.
  static constexpr auto fields =
      std::make_tuple(field("edl", &RenderFilmParams::edl).null_as_default(),
                      field("edl_path", &RenderFilmParams::edl_path).default_value());
};

template <>
struct Describe<GetAssetParams> {
  static constexpr std::string_view name = "GetAssetParams";
  static constexpr auto fields = std::make_tuple(field("search", &GetAssetParams::search));
};

template <>
struct Describe<SearchTranscriptionsParams> {
  static constexpr std::string_view name = "SearchTranscriptionsParams";
  static constexpr auto fields =
      std::make_tuple(field("query", &SearchTranscriptionsParams::query),
                      field("limit", &SearchTranscriptionsParams::limit));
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
  // An empty tuple binds no key. Since unknown keys are ignored, stray arguments to this tool do
  // not cause a mismatch.
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Describe<LocalLlmStatusParams> {
  static constexpr std::string_view name = "LocalLlmStatusParams";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Describe<LocalLlmUnloadParams> {
  static constexpr std::string_view name = "LocalLlmUnloadParams";
  static constexpr auto fields =
      std::make_tuple(field("hold_minutes", &LocalLlmUnloadParams::hold_minutes),
                      field("reason", &LocalLlmUnloadParams::reason));
};

template <>
struct Describe<ReadAppLogsParams> {
  static constexpr std::string_view name = "ReadAppLogsParams";
  static constexpr auto fields = std::make_tuple(field("lines", &ReadAppLogsParams::lines));
};

template <>
struct Describe<SearchByPersonParams> {
  static constexpr std::string_view name = "SearchByPersonParams";
  static constexpr auto fields = std::make_tuple(field("name", &SearchByPersonParams::name),
                                                 field("limit", &SearchByPersonParams::limit));
};

template <>
struct Describe<SearchByLocationParams> {
  static constexpr std::string_view name = "SearchByLocationParams";
  static constexpr auto fields = std::make_tuple(field("name", &SearchByLocationParams::name),
                                                 field("limit", &SearchByLocationParams::limit));
};

template <>
struct Describe<SearchOcrParams> {
  static constexpr std::string_view name = "SearchOcrParams";
  static constexpr auto fields = std::make_tuple(field("query", &SearchOcrParams::query),
                                                 field("limit", &SearchOcrParams::limit));
};

template <>
struct Describe<SearchCaptionsParams> {
  static constexpr std::string_view name = "SearchCaptionsParams";
  static constexpr auto fields = std::make_tuple(field("query", &SearchCaptionsParams::query),
                                                 field("column", &SearchCaptionsParams::column),
                                                 field("limit", &SearchCaptionsParams::limit));
};

}  // namespace qm::codec

namespace qm::param_schema {

using std::to_array;

template <>
struct FieldDocs<QueryAssetsParams> {
  // to_array counts the entries itself, so a new one needs no size to be updated. FieldDoc is
  // spelled out because a braced entry has no type to deduce. A \n is part of the text the client
  // gets, not just source layout.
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
struct FieldDocs<MonthTimelineParams> {
  static constexpr auto fields = to_array<FieldDoc>({{"month", "The month, `YYYY-MM`."}});
};

template <>
struct FieldDocs<RenderFilmParams> {
  static constexpr auto fields = to_array<FieldDoc>({
      {"edl", "The edit list itself (the JSON object described in the tool's description)."},
      {"edl_path", "Or a vault-relative JSON file holding it."},
  });
};

template <>
struct FieldDocs<GetAssetParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"search", "File path substring or transcription text to search for"}});
};

template <>
struct FieldDocs<SearchTranscriptionsParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"query", "Text to search for in transcription field"},
                          {"limit", "Max results (default 20)"}});
};

template <>
struct FieldDocs<ListRecentItemsParams> {
  static constexpr auto fields = to_array<FieldDoc>(
      {{"hours", "Hours to look back (default 24)"}, {"limit", "Max results (default 50)"}});
};

template <>
struct FieldDocs<VaultSyncParams> {
  // Written as a zero-length std::array because to_array takes a C array, and C++ has none with
  // zero elements.
  static constexpr std::array<FieldDoc, 0> fields{};
};

template <>
struct FieldDocs<LocalLlmStatusParams> {
  static constexpr std::array<FieldDoc, 0> fields{};
};

template <>
struct FieldDocs<LocalLlmUnloadParams> {
  // States the default and the maximum in words only. The record carries neither, so a change in
  // the body has to be repeated here.
  static constexpr auto fields = to_array<FieldDoc>({
      {"hold_minutes",
       "Keep the local model unloaded (no captions, no reload) for this many minutes. Default 15, max 120, 0 to\nend a hold early."},
      {"reason", "Who asks and why, e.g. \"ACE-Step 60 s take\"."},
  });
};

template <>
struct FieldDocs<ReadAppLogsParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"lines", "Number of lines to read from end of log (default 100)"}});
};

template <>
struct FieldDocs<SearchByPersonParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"name", "Person name to search for (case-insensitive substring match)"},
                          {"limit", "Max results (default 50)"}});
};

template <>
struct FieldDocs<SearchByLocationParams> {
  static constexpr auto fields = to_array<FieldDoc>(
      {{"name",
        "Location name to search for (matches location_name or locality, case-insensitive)"},
       {"limit", "Max results (default 50)"}});
};

template <>
struct FieldDocs<SearchOcrParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"query", "Text to search for in OCR-extracted content from photos"},
                          {"limit", "Max results (default 50)"}});
};

template <>
struct FieldDocs<SearchCaptionsParams> {
  // The forms listed are SQLite FTS5 syntax: sunset beach needs both words anywhere, "sunset
  // beach" in quotes needs them side by side, and caption:sunset looks in one column. The escaped
  // quotes have to stay, since they are what marks a phrase.
  static constexpr auto fields = to_array<FieldDoc>({
      {"query",
       "FTS5 MATCH query against the caption + transcription + ocr_text mirror.\nSupports the SQLite FTS5 query syntax: bare terms are AND-ed,\n`\"phrase search\"` for exact phrases, `NEAR(a b, 5)` for proximity,\n`term*` for prefix, `field:term` to restrict to a column\n(caption/transcription/ocr_text). Example: `\"sunset\" AND beach`."},
      {"column",
       "Restrict to a single column (\"caption\", \"transcription\", \"ocr_text\").\nWhen omitted, matches across all three."},
      {"limit", "Max results (default 50)"},
  });
};

// Holds just the texts; the record comes from records/create_identity_params.hpp, so a key renamed
// there has to be renamed here by hand.
template <>
struct FieldDocs<CreateIdentityParams> {
  // With demo_dataset_root set, the slug doubles as a file name: family-shared has to match
  // generate/photos/manifests/family-shared.yaml in that checkout.
  static constexpr auto fields = to_array<FieldDoc>({
      {"id", "Slug ID for the identity (e.g., \"ludra-personal\", \"family-shared\")"},
      {"display_name", "Display name (e.g., \"Ludra (Personal)\", \"Family Shared\")"},
      {"set_active", "Set as active identity (default true)"},
      {"demo_dataset_root",
       "Absolute path to the root of a checked-out `quillmere-demo-identities` repository.\nWhen set, this identity is fixture-backed (photos/voice memos read\nfrom that dataset instead of PhotoKit/Apple Voice Memos) — `id` must\nmatch a `generate/photos/manifests/{id}.yaml` in that repo. Omit for\na normal, real identity (the default)."},
  });
};

}  // namespace qm::param_schema
