#pragma once
// Identity tools: the identities of config.json with their sources, and
// creating one.

#include <chrono>
#include <string>

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_identities.hpp"
#include "models/app_config.hpp"

namespace qm::tools_identities {

ToolOutcome list_identities(const McpServer& server);
ToolOutcome create_identity(const McpServer& server, CreateIdentityParams params);

/// The Markdown listing of the identities and their sources.
std::string identities_listing(const AppConfig& config);

/// RFC 3339 in UTC with "+00:00" and as many fraction digits as the time
/// needs (none, 3, 6 or 9).
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace qm::tools_identities
