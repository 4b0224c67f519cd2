#pragma once
// parse_tslog: one time log parsed on demand with the app's own parser, as a
// report of its days and entries.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_time_logs.hpp"

namespace qm::tools_time_logs {

ToolOutcome parse_tslog(const McpServer& server, ParseTslogParams params);

}  // namespace qm::tools_time_logs
