#pragma once
// week_ahead_calendar: the one door through which the week-ahead agent adds
// events to the family calendar, only after the person said yes on one card.
// Catalogued in the workstreams group, which this build does not offer.

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_workstreams.hpp"

namespace qm::tools_week_ahead {

ToolOutcome week_ahead_calendar(const McpServer& server, WeekAheadCalendarParams params);

}  // namespace qm::tools_week_ahead
