#pragma once
// The week ahead's family calendar, for the agent that puts the week
// together: `propose` files the week's events and asks the person on one
// card; `approved` says exactly what may be added now. The workstreams
// themselves: listed or made, and given jobs.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_workstreams.hpp"
#include "decisions/product_editions.hpp"
#include "utils/vault_edition.hpp"

namespace qm::tools_workstreams {

/// The tool as this program runs it (the life-archive edition).
ToolOutcome week_ahead_calendar(const McpServer& server, WeekAheadCalendarParams params);
/// The tool as the program of `edition` runs it.
ToolOutcome week_ahead_calendar_in(vault_edition::Edition edition, const McpServer& server,
                                   WeekAheadCalendarParams params);

/// The life-areas view of the tab `set` (the person's own life when blank).
ToolOutcome list_areas(const McpServer& server, ListAreasParams params);
ToolOutcome list_areas_in(product_editions::Edition edition, const McpServer& server, ListAreasParams params);
/// Lists the workstreams, or makes one (with its wake-up when `wake_at` is
/// given), as this program runs it (the life-archive edition: refused).
ToolOutcome create_workstream(const McpServer& server, CreateWorkstreamParams params);
ToolOutcome create_workstream_in(product_editions::Edition edition, const McpServer& server,
                                 CreateWorkstreamParams params);
/// Writes a job into a workstream's queue and starts (or feeds) its session.
ToolOutcome workstream_job(const McpServer& server, WorkstreamJobParams params);
ToolOutcome workstream_job_in(product_editions::Edition edition, const McpServer& server,
                              WorkstreamJobParams params);

}  // namespace qm::tools_workstreams
