/*
 * Answers the entity tools from two sources: the registry's entities table, which gives the
 * listings and finds a note by slug, and the note files themselves. The three list functions share
 * one query and differ only in the type, the heading and the text for an empty result. Reading one
 * entity takes two steps, the row for its path and then the file at that path. The two updates
 * open no index here: they hand the type, slug and new content to the entities service and word
 * its result.
 */
#include "mcp/tools_entities.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "registry/agent_sql.hpp"
#include "services/entities/entities.hpp"
#include "utils/file_text.hpp"

namespace qm::tools_entities {

namespace fs = std::filesystem;

namespace {

// Every entity of a type: the index holds thousands at most.
constexpr std::uint64_t kAllRows = 1'000'000;

// A string is taken as it stands, because dump() would put quotes round it. A number goes through
// dump(), so 12 gives "12", and null gives empty text.
std::string text_of(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// The outcome tells the failures apart: an index that does not open is an internal error, a failed
// query is a tool error, and a missing table or an empty listing is ordinary text that says what
// to do next.
ToolOutcome query_entities(const McpServer& server, const std::string& type, std::string_view heading,
                           std::string_view empty) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  const std::array<std::string, 1> args = {type};
  auto rows = agent_sql::read_rows(
      **index,
      "SELECT name, slug, date_start, date_end, asset_count, confidence FROM entities WHERE entity_type = ?1 "
      "ORDER BY asset_count DESC",
      kAllRows, args);
  if (!rows) {
    // The missing table is recognised by the wording of the database's message alone, so a change
    // to that wording would send this case to the plain error below.
    if (rows.error().message.find("no such table") != std::string::npos)
      return tool_outcome::text(
          "entities table not found — open the app to trigger schema migration, then generate entities.");
    return tool_outcome::error_text(rows.error().message);
  }
  if (rows->rows.empty()) return tool_outcome::text(std::string(empty));
  std::vector<std::string> lines;
  for (const auto& row : rows->rows) {
    // The start decides first: without it the span is "unknown dates" even when an end is stored.
    // A start S with a null end gives "S – present", and with an end E it gives "S – E".
    const auto& start = row["date_start"];
    const auto& end = row["date_end"];
    const std::string span = start.is_null() ? "unknown dates"
                             : end.is_null() ? fmt::format("{} – present", text_of(start))
                                             : fmt::format("{} – {}", text_of(start), text_of(end));
    // A null count is printed as 0 and a null confidence as "unknown", so an incomplete row still
    // gets its line.
    const auto& count = row["asset_count"];
    lines.push_back(fmt::format("{} ({}) — {} photos, {} [{}]", text_of(row["name"]), text_of(row["slug"]),
                                count.is_null() ? "0" : text_of(count), span,
                                row["confidence"].is_null() ? "unknown" : text_of(row["confidence"])));
  }
  // Each row adds exactly one line, so the number of lines is also the number of entities in the
  // heading.
  return tool_outcome::text(fmt::format("## {} ({} entities)\n\n{}", heading, lines.size(), fmt::join(lines, "\n")));
}

}  // namespace

ToolOutcome list_people_entities(const McpServer& server) {
  return query_entities(server, "person", "People",
                        "No person entities found. Open the app and click 'Generate Entities' to create them from Apple Photos face clusters.");
}

ToolOutcome list_places_entities(const McpServer& server) {
  return query_entities(server, "place", "Places",
                        "No place entities found. Open the app and click 'Generate Entities' to create them from GPS-tagged photos.");
}

ToolOutcome list_group_entities(const McpServer& server) {
  return query_entities(server, "group", "Groups",
                        "No group entities found. Groups are auto-detected during entity generation from people who frequently appear together in photos.");
}

ToolOutcome get_entity(const McpServer& server, GetEntityParams p) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  // The slug is bound to ?1 and not pasted into the SQL, so quotes in it cannot change the query.
  // No entity type takes part in the match.
  const std::array<std::string, 1> args = {p.slug};
  auto rows = agent_sql::read_rows(**index, "SELECT file_path FROM entities WHERE slug = ?1", 1, args);
  if (!rows)
    return tool_outcome::error_text(fmt::format("Error looking up entity '{}': {}", p.slug, rows.error().message));
  if (rows->rows.empty())
    return tool_outcome::error_text(fmt::format(
        "Entity '{}' not found in the index. Use list_people_entities, list_places_entities, or list_group_entities to see available entities.",
        p.slug));
  const std::string stored = text_of(rows->rows[0]["file_path"]);
  // The index keeps paths below the vault; an older one kept them whole.
  fs::path path(stored);
  // With the registry in /v/reg, a stored "a/b.md" becomes /v/a/b.md, while an absolute path is
  // used unchanged.
  if (path.is_relative()) path = server.registry_dir.parent_path() / path;
  auto text = file_text::read_all(path);
  if (!text)
    return tool_outcome::error_text(fmt::format("Entity '{}' is indexed but file could not be read at {}: {}", p.slug,
                                                stored, text.error().message()));
  // The heading shows the path as the index stores it, not the joined one.
  return tool_outcome::text(fmt::format("## Entity: {} ({})\n\n{}", p.slug, stored, *text));
}

// An empty value is passed on like any other, and the reply then shows "(cleared)" in its place.
ToolOutcome update_entity(const McpServer&, UpdateEntityFieldParams p) {
  if (auto done = entities::update_entity_field(p.entity_type, p.slug, p.field, p.value); !done)
    return tool_outcome::error_text(done.error().display());
  return tool_outcome::text(fmt::format("Updated {}/{}.md: {} = {}", p.entity_type, p.slug, p.field,
                                        p.value.empty() ? "(cleared)" : p.value));
}

ToolOutcome update_entity_notes(const McpServer&, UpdateEntityNotesParams p) {
  if (auto done = entities::replace_entity_note_body(p.entity_type, p.slug, p.body); !done)
    return tool_outcome::error_text(done.error().display());
  return tool_outcome::text(
      fmt::format("Updated notes for {}/{}.md ({} chars)", p.entity_type, p.slug, p.body.size()));
}

// Builds the same line as query_entities from typed fields, but is stricter: a row without a count
// gives no line here, where the listing above prints 0. The dates follow the same three cases.
std::optional<std::string> format_entity_line(const EntityRow& row) {
  if (!row.name || !row.slug || !row.asset_count) return std::nullopt;
  std::string dates;
  if (!row.date_start)
    dates = "unknown dates";
  else if (!row.date_end)
    dates = fmt::format("{} \u2013 present", *row.date_start);
  else
    dates = fmt::format("{} \u2013 {}", *row.date_start, *row.date_end);
  return fmt::format("{} ({}) \u2014 {} photos, {} [{}]", *row.name, *row.slug, *row.asset_count,
                     dates, row.confidence.value_or("unknown"));
}

}  // namespace qm::tools_entities
