/*
 * Answers an agent's searches and listings from the registry database with SQL statements written
 * here. Each tool picks a statement and a row limit, opens the index through
 * agent_sql::open_guarded and returns the rows as text. Text from the agent travels as the bound
 * value ?1 and is not pasted into the SQL. Transcription searches, recent items and pending items
 * first request a voice-memo rescan and put a note about it ahead of the rows; the other tools
 * query at once. An index that cannot be opened gives an internal error, a statement that fails
 * gives an error text.
 */
#include "mcp/tools_searches.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "registry/agent_sql.hpp"
#include "models/app_config.hpp"

namespace qm::tools_searches {
namespace {

// Runs one fixed statement whose ?1 takes the agent's text.
ToolOutcome search(const McpServer& server, std::string_view sql, const std::string& text,
                   std::uint32_t limit) {
  // The index is opened anew for each call, so no handle is shared between tools.
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  std::vector<std::string> texts{text};
  auto rows = agent_sql::run_query_json(**index, agent_sql::with_row_limit(sql, limit),
                                              limit, texts);
  if (!rows) return tool_outcome::error_text(rows.error().display());
  return tool_outcome::text(std::move(rows->rows_text));
}

// A listing that first has the voice-memo library rescanned.
ToolOutcome listing_after_rescan(const McpServer& server, std::string_view sql, std::uint32_t limit,
                                 const std::vector<std::string>& texts = {}) {
  // The rescan is requested before the index is opened, so that whatever it has added by then can
  // appear in the rows. A failed rescan does not stop the listing; it only changes the note.
  RescanOutcome rescan = request_voice_memos_rescan(server);
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  auto rows = agent_sql::run_query_json(**index, agent_sql::with_row_limit(sql, limit),
                                              limit, texts);
  if (!rows) return tool_outcome::error_text(rows.error().display());
  ToolResult result;
  // The note is a content item of its own in front of the rows, which leaves the row text unmixed.
  // When the query fails, the note is dropped with it.
  if (auto note = rescan_note(rescan)) result.content.push_back({"text", std::move(*note)});
  result.content.push_back({"text", std::move(rows->rows_text)});
  return result;
}

ToolOutcome plain_listing(const McpServer& server, std::string_view sql, std::uint32_t limit) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  auto rows =
      agent_sql::run_query_json(**index, agent_sql::with_row_limit(sql, limit), limit);
  if (!rows) return tool_outcome::error_text(rows.error().display());
  return tool_outcome::text(std::move(rows->rows_text));
}

}  // namespace

// A server without a rescan callback gets a default outcome, since calling an empty std::function
// would throw.
RescanOutcome request_voice_memos_rescan(const McpServer& server) {
  return server.rescan_voice_memos ? server.rescan_voice_memos() : RescanOutcome{};
}

std::optional<std::string> rescan_note(const RescanOutcome& outcome) {
  if (outcome.failure)
    return fmt::format(
        "Note: {0} is not running for this vault and could not be started ({1}), so recent recordings may be missing. Open {0} and ask again.",
        app_config::kProductName, *outcome.failure);
  std::vector<std::string> parts;
  if (outcome.app_opened)
    parts.push_back(
        fmt::format("{} was not running; I opened it in the background", app_config::kProductName));
  if (outcome.voice_memos_checked)
    parts.emplace_back(
        "checked Apple Voice Memos for new recordings just now (new ones are queued for transcription)");
  else if (outcome.detail)
    parts.push_back(*outcome.detail);
  if (parts.empty()) return std::nullopt;
  return fmt::format("Note: {}.", fmt::join(parts, "; "));
}

// The match is a substring test that ignores case, newest capture first. An empty query becomes
// the pattern '%%' and so lists every item with a transcription. The preview holds the first 500
// characters, so the matching words may lie beyond it.
ToolOutcome search_transcriptions(const McpServer& server, SearchTranscriptionsParams p) {
  std::vector<std::string> texts{p.query};
  return listing_after_rescan(
      server,
      "SELECT file_path, datetime(captured_at, 'unixepoch') as captured_date, SUBSTR(transcription, 1, 500) as transcription_preview FROM registry_items WHERE transcription IS NOT NULL AND transcription != '' AND transcription LIKE '%' || ?1 || '%' COLLATE NOCASE ORDER BY captured_at DESC",
      p.limit.value_or(20), texts);
}

// Rows without OCR text need no NULL test: LIKE on NULL gives NULL, which WHERE treats as no
// match.
ToolOutcome search_ocr(const McpServer& server, SearchOcrParams p) {
  return search(
      server,
      "SELECT file_path, datetime(captured_at, 'unixepoch') as captured_date, SUBSTR(ocr_text, 1, 500) as ocr_preview, people, location_name FROM registry_items WHERE ocr_text LIKE '%' || ?1 || '%' COLLATE NOCASE AND ocr_text != '' ORDER BY captured_at DESC",
      p.query, p.limit.value_or(50));
}

// Unlike the LIKE searches, this one hands the query to SQLite's full-text MATCH, so its syntax
// applies and a malformed expression comes back as an error text. The snippet numbers 1, 2 and 3
// are column positions in registry_fts, counted from 0, and must follow that table's column order.
// bm25 gives better matches lower values, so the ascending order puts the best first.
ToolOutcome search_captions(const McpServer& server, SearchCaptionsParams p) {
  std::string query(unicode::trim_white_space(p.query));
  if (query.empty()) return tool_outcome::error_text("search_captions called with empty `query`.");
  std::uint32_t limit = p.limit.value_or(50);
  std::string column = p.column ? std::string(unicode::trim_white_space(*p.column)) : std::string();
  std::string match = query;
  if (!column.empty()) {
    // The column name becomes part of the MATCH expression, so only these three exact, lower-case
    // names are let through.
    if (column != "caption" && column != "transcription" && column != "ocr_text")
      return tool_outcome::error_text(fmt::format(
          "Unknown column '{}'. Use one of: caption, transcription, ocr_text.", column));
    // The query "beach" with the column "ocr_text" becomes "ocr_text: beach", the full-text syntax
    // for a column filter.
    match = column + ": " + query;
  }
  // The full-text table indexes registry_items by rowid.
  return search(
      server,
      "SELECT r.file_path, r.item_type, datetime(r.captured_at, 'unixepoch') as captured_date, snippet(registry_fts, 1, '«', '»', '…', 16) as caption_snippet, snippet(registry_fts, 2, '«', '»', '…', 16) as transcription_snippet, snippet(registry_fts, 3, '«', '»', '…', 16) as ocr_snippet, bm25(registry_fts) as rank FROM registry_fts JOIN registry_items r ON r.rowid = registry_fts.rowid WHERE registry_fts MATCH ?1 ORDER BY rank",
      match, limit);
}

// `people` is searched as one string, so a part of a name is enough: "ann" also finds "Joanna".
ToolOutcome search_by_person(const McpServer& server, SearchByPersonParams p) {
  return search(
      server,
      "SELECT file_path, datetime(captured_at, 'unixepoch') as captured_date, people, location_name, locality, caption FROM registry_items WHERE people IS NOT NULL AND people LIKE '%' || ?1 || '%' COLLATE NOCASE ORDER BY captured_at DESC",
      p.name, p.limit.value_or(50));
}

// The single bound text fills both uses of ?1. An item that matches by place name and by locality
// is still listed once; the country is shown but not searched.
ToolOutcome search_by_location(const McpServer& server, SearchByLocationParams p) {
  return search(
      server,
      "SELECT file_path, datetime(captured_at, 'unixepoch') as captured_date, location_name, locality, country, people, caption FROM registry_items WHERE (location_name IS NOT NULL AND location_name LIKE '%' || ?1 || '%' COLLATE NOCASE) OR (locality IS NOT NULL AND locality LIKE '%' || ?1 || '%' COLLATE NOCASE) ORDER BY captured_at DESC",
      p.name, p.limit.value_or(50));
}

// The window goes by the file's modification time, not the capture time, so an old photo changed
// today is listed. With the default of 24 hours the cutoff is 24 * 3600 = 86400 seconds before
// now.
ToolOutcome list_recent_items(const McpServer& server, ListRecentItemsParams p) {
  std::string sql = fmt::format(
      "SELECT file_path, item_type, status, visual_status, audio_status, datetime(captured_at, 'unixepoch') as captured_date, datetime(file_mtime, 'unixepoch') as modified_date FROM registry_items WHERE file_mtime > (CAST(strftime('%s', 'now') AS INTEGER) - {} * 3600) ORDER BY file_mtime DESC",
      p.hours.value_or(24));
  return listing_after_rescan(server, sql, p.limit.value_or(50));
}

// One unfinished stage is enough: an item whose `status` is 'done' still appears while its audio
// stage is neither 'done' nor 'not_applicable'. NULL in a stage does not count as pending. AND
// binds tighter than OR, so the first test needs no brackets.
ToolOutcome get_pending_items(const McpServer& server) {
  return listing_after_rescan(
      server,
      "SELECT file_path, item_type, status, visual_status, audio_status, datetime(captured_at, 'unixepoch') as captured_date FROM registry_items WHERE status IS NOT NULL AND status != 'done' OR (visual_status IS NOT NULL AND visual_status NOT IN ('done', 'not_applicable')) OR (audio_status IS NOT NULL AND audio_status NOT IN ('done', 'not_applicable')) ORDER BY captured_at DESC",
      100);
}

// The recursive query splits the comma-separated names. The added comma gives the last name an end
// too: "Ana, Bo" becomes "Ana, Bo,", which yields "Ana" with " Bo," left over, then "Bo" with
// nothing left, and the recursion stops. Empty names are filtered out before counting.
ToolOutcome get_people_stats(const McpServer& server) {
  return plain_listing(
      server,
      "WITH RECURSIVE split(file_path, person, rest) AS (SELECT file_path, TRIM(SUBSTR(people || ',', 1, INSTR(people || ',', ',') - 1)), SUBSTR(people || ',', INSTR(people || ',', ',') + 1) FROM registry_items WHERE people IS NOT NULL AND people != '' UNION ALL SELECT file_path, TRIM(SUBSTR(rest, 1, INSTR(rest, ',') - 1)), SUBSTR(rest, INSTR(rest, ',') + 1) FROM split WHERE rest != '') SELECT person as name, COUNT(*) as photo_count FROM split WHERE person != '' GROUP BY person ORDER BY photo_count DESC",
      500);
}

ToolOutcome get_location_stats(const McpServer& server) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  // A failed query becomes an "Error:" line under its own title, so the other section is still
  // shown and the whole answer remains a normal text.
  auto section = [&](std::string_view title, std::string_view sql) {
    auto rows =
        agent_sql::run_query_json(**index, agent_sql::with_row_limit(sql, 200), 200);
    return rows ? fmt::format("{}\n{}", title, rows->rows_text)
                : fmt::format("{}\nError: {}", title, rows.error().display());
  };
  std::string places = section(
      "## Semantic Locations",
      "SELECT location_name as name, COUNT(*) as photo_count FROM registry_items WHERE location_name IS NOT NULL AND location_name != '' GROUP BY location_name ORDER BY photo_count DESC");
  // Grouping by country as well keeps cities of the same name in different countries apart.
  std::string cities = section(
      "## Cities/Localities",
      "SELECT locality, country, COUNT(*) as photo_count FROM registry_items WHERE locality IS NOT NULL AND locality != '' GROUP BY locality, country ORDER BY photo_count DESC");
  return tool_outcome::text(places + "\n\n" + cities);
}

}  // namespace qm::tools_searches
