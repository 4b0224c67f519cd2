#pragma once
// The week ahead's family calendar, for the agent that puts the week
// together: `propose` files the week's events and asks the person on one
// card; `approved` says exactly what may be added now.

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_workstreams.hpp"
#include "utils/vault_edition.hpp"

namespace qm::tools_workstreams {

/// The tool as this program runs it (the life-archive edition).
ToolOutcome week_ahead_calendar(const McpServer& server, WeekAheadCalendarParams params);
/// The tool as the program of `edition` runs it.
ToolOutcome week_ahead_calendar_in(vault_edition::Edition edition, const McpServer& server,
                                   WeekAheadCalendarParams params);

}  // namespace qm::tools_workstreams
