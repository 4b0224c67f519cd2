#pragma once
// Tools that reach past the archive to the person's computer: a folder tree
// listed to a depth, and the screen as a picture. The app's window offers no
// introspection endpoint, so JavaScript cannot be run in it from here.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_frontend.hpp"

namespace qm::tools_frontend {

ToolOutcome explore_path(const McpServer& server, ExplorePathParams params);
ToolOutcome eval_frontend(const McpServer& server, EvalFrontendParams params);
ToolOutcome screenshot_frontend(const McpServer& server);

}  // namespace qm::tools_frontend
