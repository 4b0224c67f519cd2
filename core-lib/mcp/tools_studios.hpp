#pragma once
// The studio tools: the vault's studios with their queues, a new studio, and
// a brief written into a studio's queue and handed to its session.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_studios.hpp"

namespace qm::tools_studios {

ToolOutcome create_studio(const McpServer& server, CreateStudioParams params);
ToolOutcome studio_brief(const McpServer& server, StudioBriefParams params);

}  // namespace qm::tools_studios
