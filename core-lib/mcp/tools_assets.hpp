#pragma once
// Archive tools over the registry index: agent SQL and filter-built asset
// queries (with the GPS radius filter, both run by the registry's agent_sql),
// the statistics overview and the single-asset search.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_assets {

ToolOutcome query_assets(const McpServer& server, QueryAssetsParams params);
ToolOutcome get_asset(const McpServer& server, GetAssetParams params);
ToolOutcome get_stats(const McpServer& server);

}  // namespace qm::tools_assets
