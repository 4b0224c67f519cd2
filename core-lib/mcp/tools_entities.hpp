#pragma once
// The entity tools: the people, places and groups the index lists, one
// entity's note by its slug, and the corrections an agent makes to a note (one
// editable front-matter field, or the body).

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_entities {

ToolOutcome list_people_entities(const McpServer& server);
ToolOutcome list_places_entities(const McpServer& server);
ToolOutcome list_group_entities(const McpServer& server);
ToolOutcome get_entity(const McpServer& server, GetEntityParams params);
ToolOutcome update_entity(const McpServer& server, UpdateEntityFieldParams params);
ToolOutcome update_entity_notes(const McpServer& server, UpdateEntityNotesParams params);

}  // namespace qm::tools_entities
