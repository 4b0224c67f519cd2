#pragma once
// Tools that reach what the daemon runs (vault sync, local models) over its
// loopback HTTP API, and the log reader.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_daemon {

ToolOutcome vault_sync(const McpServer& server, VaultSyncParams params);
ToolOutcome local_llm_status(const McpServer& server, LocalLlmStatusParams params);
ToolOutcome local_llm_unload(const McpServer& server, LocalLlmUnloadParams params);
ToolOutcome read_app_logs(const McpServer& server, ReadAppLogsParams params);
/// Asks the daemon to look through the Media folder and the photo folders now.
ToolOutcome rescan_photos(const McpServer& server);

/// The port of the daemon that serves this vault: the port file's, once the
/// daemon answers on it; waits up to 5 seconds.
Result<std::uint16_t> find_vault_daemon_port();

/// "## {label} (last {n} of {total} lines)\nPath: {path}\n\n{lines}", or the
/// no-file / could-not-read forms.
std::string log_section(std::string_view label, std::uint32_t lines,
                        const std::filesystem::path& path);

}  // namespace qm::tools_daemon
