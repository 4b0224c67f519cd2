/*
 * Defines the argument records for month timelines, film rendering, local model control, photo and
 * entity lookups, entity edits and photo export, then names and documents their fields. A call's
 * JSON reaches a record through the key and member pairs in its Describe specialization, while
 * FieldDocs supplies the wording for the same keys. Ranges, formats and defaults such as "max 120"
 * or "default 50" exist here only as wording, and the records hold the value as given. A new
 * argument therefore needs a member, a Describe entry and a FieldDocs entry with one spelling of
 * the key.
 */
#pragma once
// The parameters records of the tools for photos, people and places, timelines, films and the local
// models: one record per tool that takes arguments, read from the call's "arguments" object by the
// codec and published as the tool's input schema.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

// The month is kept as text, for example "2024-07"; the YYYY-MM form is told to the caller in
// FieldDocs and not expressed by the type.
struct MonthTimelineParams {
  std::string month;
};

struct RenderFilmParams {
  // A default-constructed nlohmann::json is already null, so this member needs no std::optional to
  // show absence.
  nlohmann::json edl;  // null: not given
  // The edit list can come inline or from this file. The record can hold both or neither, so code
  // that reads it has to decide between them.
  std::optional<std::string> edl_path;
};

// The tool takes no arguments, yet it has an empty record so that it fits the same Describe and
// FieldDocs pattern as the others.
struct LocalLlmStatusParams {};

struct LocalLlmUnloadParams {
  // Absent and 0 mean different things to the caller: no value stands for the documented 15
  // minutes, while 0 ends a hold early. Testing the number alone would merge the two.
  std::optional<std::uint64_t> hold_minutes;
  std::optional<std::string> reason;
};

struct SearchByPersonParams {
  std::string name;
  // Left empty when the caller gives no limit; the documented 50 is not filled in here. If that
  // default changes, the "default 50" wording in the FieldDocs entries has to change too.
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
  // No value means a match across caption, transcription and ocr_text; a value names one of them.
  std::optional<std::string> column;
  std::optional<std::uint32_t> limit;
};

struct GetEntityParams {
  std::string slug;
};

struct UpdateEntityFieldParams {
  std::string entity_type;
  std::string slug;
  std::string field;
  // One string serves fields of several kinds: "true" or "false" for is_me, a comma-separated list
  // such as "Ann,Annie" for aliases. The empty string is meaningful, since it is documented to
  // clear the field, so it must not be read as "not given".
  std::string value;
};

struct UpdateEntityNotesParams {
  std::string entity_type;
  std::string slug;
  // Documented as a full replacement of the notes, so a caller who wants to append has to send the
  // old text along with the new.
  std::string body;
};

struct RequestCaptionsParams {
  std::vector<std::string> uuids;
};

struct AttachPhotoParams {
  std::string uuid;
};

struct AttachPhotosParams {
  std::vector<std::string> uuids;
};

struct RevealInPhotosParams {
  std::string uuid;
};

struct ExportAssetParams {
  std::string uuid;
  // Empty when the caller leaves the destination to the tool, in which case the documented target
  // is a cache exports directory and the path is returned.
  std::optional<std::string> dest_path;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<MonthTimelineParams> {
  static constexpr std::string_view name = "MonthTimelineParams";
  static constexpr auto fields = std::make_tuple(field("month", &MonthTimelineParams::month));
};

template <>
struct Describe<RenderFilmParams> {
  static constexpr std::string_view name = "RenderFilmParams";
  // The two fields are marked differently because their types show absence differently: edl is
  // bare JSON whose null means not given, edl_path is a std::optional.
  static constexpr auto fields =
      std::make_tuple(field("edl", &RenderFilmParams::edl).null_as_default(),
                      field("edl_path", &RenderFilmParams::edl_path).default_value());
};

template <>
struct Describe<LocalLlmStatusParams> {
  static constexpr std::string_view name = "LocalLlmStatusParams";
  // An empty tuple is the description of a record without fields; the specialization still
  // supplies its name.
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

template <>
struct Describe<GetEntityParams> {
  static constexpr std::string_view name = "GetEntityParams";
  static constexpr auto fields = std::make_tuple(field("slug", &GetEntityParams::slug));
};

template <>
struct Describe<UpdateEntityFieldParams> {
  // The type name is a string literal of its own and doesn't follow a rename of the struct, so the
  // two are kept equal by hand.
  static constexpr std::string_view name = "UpdateEntityFieldParams";
  static constexpr auto fields =
      std::make_tuple(field("entity_type", &UpdateEntityFieldParams::entity_type),
                      field("slug", &UpdateEntityFieldParams::slug),
                      field("field", &UpdateEntityFieldParams::field),
                      field("value", &UpdateEntityFieldParams::value));
};

template <>
struct Describe<UpdateEntityNotesParams> {
  static constexpr std::string_view name = "UpdateEntityNotesParams";
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &UpdateEntityNotesParams::entity_type),
      field("slug", &UpdateEntityNotesParams::slug), field("body", &UpdateEntityNotesParams::body));
};

template <>
struct Describe<RequestCaptionsParams> {
  static constexpr std::string_view name = "RequestCaptionsParams";
  static constexpr auto fields = std::make_tuple(field("uuids", &RequestCaptionsParams::uuids));
};

template <>
struct Describe<AttachPhotoParams> {
  static constexpr std::string_view name = "AttachPhotoParams";
  static constexpr auto fields = std::make_tuple(field("uuid", &AttachPhotoParams::uuid));
};

template <>
struct Describe<AttachPhotosParams> {
  static constexpr std::string_view name = "AttachPhotosParams";
  static constexpr auto fields = std::make_tuple(field("uuids", &AttachPhotosParams::uuids));
};

template <>
struct Describe<RevealInPhotosParams> {
  static constexpr std::string_view name = "RevealInPhotosParams";
  static constexpr auto fields = std::make_tuple(field("uuid", &RevealInPhotosParams::uuid));
};

template <>
struct Describe<ExportAssetParams> {
  static constexpr std::string_view name = "ExportAssetParams";
  static constexpr auto fields = std::make_tuple(field("uuid", &ExportAssetParams::uuid),
                                                 field("dest_path", &ExportAssetParams::dest_path));
};

}  // namespace qm::codec

namespace qm::param_schema {

using std::to_array;

template <>
struct FieldDocs<MonthTimelineParams> {
  // The outer braces are the array and the inner ones its single FieldDoc, so to_array deduces a
  // length of one.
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
struct FieldDocs<LocalLlmStatusParams> {
  // The array type is spelled out because std::to_array has no elements to deduce from here, and
  // C++ has no built-in array of length zero.
  static constexpr std::array<FieldDoc, 0> fields{};
};

template <>
struct FieldDocs<LocalLlmUnloadParams> {
  // These texts carry the limits the std::uint64_t member can't show: 45 asks for a 45-minute
  // hold, 120 is the stated ceiling, and 0 ends a hold.
  static constexpr auto fields = to_array<FieldDoc>({
      {"hold_minutes",
       "Keep the local model unloaded (no captions, no reload) for this many minutes. Default 15, max 120, 0 to\nend a hold early."},
      {"reason", "Who asks and why, e.g. \"ACE-Step 60 s take\"."},
  });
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
  // Two routes narrow a search to one column: the prefix in the query, as in `caption:sunset`, or
  // the column argument set to "caption". Bare words are joined with AND, so `sunset beach` needs
  // both words, while `"sunset beach"` in quotes needs them side by side.
  static constexpr auto fields = to_array<FieldDoc>({
      {"query",
       "FTS5 MATCH query against the caption + transcription + ocr_text mirror.\nSupports the SQLite FTS5 query syntax: bare terms are AND-ed,\n`\"phrase search\"` for exact phrases, `NEAR(a b, 5)` for proximity,\n`term*` for prefix, `field:term` to restrict to a column\n(caption/transcription/ocr_text). Example: `\"sunset\" AND beach`."},
      {"column",
       "Restrict to a single column (\"caption\", \"transcription\", \"ocr_text\").\nWhen omitted, matches across all three."},
      {"limit", "Max results (default 50)"},
  });
};

template <>
struct FieldDocs<GetEntityParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"slug", "Entity slug (e.g., \"tovin-sarmark\", \"stockholm-sweden\")"},
  });
};

template <>
struct FieldDocs<UpdateEntityFieldParams> {
  // The permitted field names are listed to the caller only in this text, as the member is a free
  // string. Keep the list in step with what the tool accepts.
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

template <>
struct FieldDocs<UpdateEntityNotesParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"entity_type",
       "Entity type: \"people\", \"places\", \"sources\", \"events\", \"eras\", or \"narratives\""},
      {"slug", "Entity slug (e.g., \"tovin-sarmark\", \"stockholm-sweden\")"},
      {"body", "New body text (markdown notes). Replaces existing body, preserves frontmatter."},
  });
};

template <>
struct FieldDocs<RequestCaptionsParams> {
  // The wording steers the caller to a small confirmed selection; the vector itself sets no bound
  // on how many identifiers are sent.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuids",
       "PhotoKit local identifiers (the `photo_uuid` column) of the photos to\ncaption on demand — pass ONLY the user-confirmed receipts, never the\nwhole library."},
  });
};

template <>
struct FieldDocs<AttachPhotoParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuid",
       "Apple PhotoKit local identifier of the photo (the same UUID found\nin `query_assets` results under the `photo_uuid` column). Format is\n`XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX`."},
  });
};

template <>
struct FieldDocs<AttachPhotosParams> {
  // The stated limit keeps a reply manageable: ten photos at 50 to 100 KB each come to about 0.5
  // to 1 MB before any encoding.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuids",
       "List of Apple PhotoKit UUIDs to fetch. Max 10 per call (each photo\nis a ~50–100 KB JPEG and large MCP results slow Claude down)."},
  });
};

template <>
struct FieldDocs<RevealInPhotosParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuid", "Apple PhotoKit local identifier of the photo to reveal."},
  });
};

template <>
struct FieldDocs<ExportAssetParams> {
  // The extension is detected from the image bytes only when the destination lacks one: /tmp/a
  // gets a detected extension, while /tmp/a.heic already has its own.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuid",
       "Apple PhotoKit local identifier of the photo (the `photo_uuid` column\nin query_assets / search_ocr results). Format\n`XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX`."},
      {"dest_path",
       "Absolute destination path to write the image file to (e.g.\n`/Users/me/receipts/le-mistral.heic`). Parent directories are created.\nWhen omitted, the file is written to a cache exports directory and the\npath is returned. The file extension is auto-detected from the image\nbytes when the destination has none."},
  });
};

}  // namespace qm::param_schema
