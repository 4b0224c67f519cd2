#pragma once
// The entity tools that read: the people, places and groups the index lists,
// and one entity's note by its slug.

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_entities {

ToolOutcome list_people_entities(const McpServer& server);
ToolOutcome list_places_entities(const McpServer& server);
ToolOutcome list_group_entities(const McpServer& server);
ToolOutcome get_entity(const McpServer& server, GetEntityParams params);

}  // namespace qm::tools_entities
