#pragma once
// The bookkeeping edition's period-close tools: the run header an agent
// round keeps up to date, the verified send to the accountant, what a
// bookkeeping round would sweep now, the period's thread, its material and
// deliverable rows, the named sets of books, and the switch of the
// after-close favour ask.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_period_close.hpp"

namespace qm::tools_period_close {

ToolOutcome period_close_set_phase(const McpServer& server, PeriodCloseSetPhaseParams params);
ToolOutcome period_close_mark_sent(const McpServer& server, PeriodCloseMarkSentParams params);
ToolOutcome period_close_round_scope(const McpServer& server);
ToolOutcome set_favour_asks(const McpServer& server, SetFavourAsksParams params);
ToolOutcome period_close_record(const McpServer& server, PeriodCloseRecordParams params);
ToolOutcome period_close_upsert_material(const McpServer& server, PeriodCloseUpsertMaterialParams params);
ToolOutcome period_close_upsert_deliverable(const McpServer& server, PeriodCloseUpsertDeliverableParams params);
ToolOutcome period_close_write_round(const McpServer& server, PeriodCloseRoundParams params);
ToolOutcome period_close_list_books(const McpServer& server);
ToolOutcome list_sets(const McpServer& server);
ToolOutcome period_close_create_books(const McpServer& server, PeriodCloseCreateBooksParams params);
ToolOutcome create_set(const McpServer& server, CreateSetParams params);

}  // namespace qm::tools_period_close
