#pragma once
// Identity tools: the identities of config.json with their sources, and
// creating one.

#include <chrono>
#include <string>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_identities.hpp"
#include "models/app_config.hpp"

namespace qm::tools_identities {

ToolOutcome list_identities(const McpServer& server);
ToolOutcome create_identity(const McpServer& server, CreateIdentityParams params);

/// The Markdown listing of the identities and their sources.
std::string identities_listing(const AppConfig& config);

}  // namespace qm::tools_identities
