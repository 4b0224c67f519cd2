#pragma once
// The archive laid out in time, for agents: a month day by day.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_timeline {

ToolOutcome month_timeline(const McpServer& server, MonthTimelineParams params);

}  // namespace qm::tools_timeline
