#pragma once
// Archive tools over the registry index: agent SQL and filter-built asset
// queries (with the GPS radius filter), the statistics overview and the
// single-asset search.

#include <string>
#include <string_view>

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_assets {

ToolOutcome query_assets(const McpServer& server, QueryAssetsParams params);
ToolOutcome get_asset(const McpServer& server, GetAssetParams params);
ToolOutcome get_stats(const McpServer& server);

/// The first gate for agent SQL: none when the text may run, else the
/// refusal ("Only SELECT queries are allowed. Found: {}", "Query must start
/// with SELECT or WITH").
std::optional<std::string> screen_agent_sql(std::string_view query);

}  // namespace qm::tools_assets
