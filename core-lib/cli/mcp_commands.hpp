#pragma once
// The `mcp-server` and `tool` subcommands: the program's MCP server on the
// standard streams, and its tools called from a shell.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "mcp/mcp_server.hpp"

namespace qm::cli {

/// The MCP server of this configuration: index, Registry folder, config.json
/// and the application's log. Errors: "Failed to load config", "Failed to get
/// config path".
Result<McpServer> build_mcp_server();

/// Serves the MCP server on stdin and stdout until the client closes them.
Status run_mcp_server();

/// Runs `tool` with the words after it; `program` is the first process
/// argument. A tool-reported error ends the process with exit code 1.
Status run_tool_command(const std::vector<std::string>& args, const std::string& program);

}  // namespace qm::cli
