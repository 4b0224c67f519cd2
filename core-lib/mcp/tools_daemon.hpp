#pragma once
// Tools that reach what the daemon runs (vault sync, local models) over its
// loopback HTTP API, and the log reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_life_archive.hpp"
#include "mcp/tool_params_transcriptions.hpp"

namespace qm::tools_daemon {

ToolOutcome vault_sync(const McpServer& server, VaultSyncParams params);
ToolOutcome local_llm_status(const McpServer& server, LocalLlmStatusParams params);
ToolOutcome local_llm_unload(const McpServer& server, LocalLlmUnloadParams params);
ToolOutcome read_app_logs(const McpServer& server, ReadAppLogsParams params);
/// Asks the daemon to look through the Media folder and the photo folders now.
ToolOutcome rescan_photos(const McpServer& server);
/// Asks the app to show one transcription in its viewer.
ToolOutcome open_transcription(const McpServer& server, OpenTranscriptionParams params);
/// Asks the daemon to caption these photos now.
ToolOutcome request_captions(const McpServer& server, RequestCaptionsParams params);

/// The port of the daemon that serves this vault: the port file's, once the
/// daemon answers on it; waits up to 5 seconds.
Result<std::uint16_t> find_vault_daemon_port();

/// What a route of the vault's daemon answered.
struct DaemonAnswer {
  long status = 0;
  std::string body;
};

/// POSTs to a route of the vault's daemon and waits up to 30 seconds (a POST
/// without a body sends none). -32603 with the look-up's text when no daemon
/// answers for this vault, and "Daemon not reachable at {url}: {error}"
/// followed by `unreachable_tail` when the request fails in transport.
std::expected<DaemonAnswer, RpcError> post_to_daemon(std::string_view path,
                                                     const std::optional<std::string>& json_body,
                                                     std::string_view unreachable_tail);
/// The tail of the transport failure most daemon tools answer.
inline constexpr std::string_view kIsTheAppRunning = " — is the app running?";

/// "## {label} (last {n} of {total} lines)\nPath: {path}\n\n{lines}", or the
/// no-file / could-not-read forms.
std::string log_section(std::string_view label, std::uint32_t lines,
                        const std::filesystem::path& path);

}  // namespace qm::tools_daemon
