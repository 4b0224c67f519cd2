#pragma once
// Tools an agent working in the vault calls without a shell: finding vault
// files by name and path, and ending the background run the app started.

#include <string_view>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_vault_files {

ToolOutcome find_vault_files(const McpServer& server, FindVaultFilesParams params);
ToolOutcome signal_run_complete(const McpServer& server);

/// A file-name glob, byte by byte: "?" one byte, "*" any run, neither
/// matching "/"; nothing else is special.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qm::tools_vault_files
