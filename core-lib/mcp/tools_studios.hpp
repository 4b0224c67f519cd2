#pragma once
// create_studio: the vault's studios with their queues, or a new studio.

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_studios.hpp"

namespace qm::tools_studios {

ToolOutcome create_studio(const McpServer& server, CreateStudioParams params);

}  // namespace qm::tools_studios
