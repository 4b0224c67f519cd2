#pragma once
// The entity tools: the people, places and groups the index lists, one
// entity's note by its slug, and the corrections an agent makes to a note (one
// editable front-matter field, or the body).

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_entities {

ToolOutcome list_people_entities(const McpServer& server);
ToolOutcome list_places_entities(const McpServer& server);
ToolOutcome list_group_entities(const McpServer& server);
ToolOutcome get_entity(const McpServer& server, GetEntityParams params);
ToolOutcome update_entity(const McpServer& server, UpdateEntityFieldParams params);
ToolOutcome update_entity_notes(const McpServer& server, UpdateEntityNotesParams params);

/// One row of an entity listing, as read by position.
struct EntityRow {
  std::optional<std::string> name;
  std::optional<std::string> slug;
  std::optional<std::string> date_start;
  std::optional<std::string> date_end;
  std::optional<std::int64_t> asset_count;
  std::optional<std::string> confidence;
};

/// "{name} ({slug}) — {count} photos, {dates} [{confidence}]"; none when the
/// name, slug or count is missing.
std::optional<std::string> format_entity_line(const EntityRow& row);

}  // namespace qm::tools_entities
