#pragma once
// The records the MCP family shares: the server record every tool reads, the
// shape of a tool's handler and the route the table builds from it. The table
// (mcp_server) and the tool modules both include this header and never each
// other, so a tool knows nothing of the table that offers it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mcp/tool_outcome.hpp"

namespace qm {

struct McpServer;

/// Reads the tool's parameters from the call's arguments (null when the call
/// carried none) and runs its body on the calling thread.
using ToolHandler = ToolOutcome (*)(const McpServer& server, const nlohmann::json& arguments);
using SchemaGetter = const nlohmann::json& (*)();

/// One offered tool: what tools/list shows and what tools/call runs.
struct ToolRoute {
  std::string_view name;
  std::string_view description;
  SchemaGetter input_schema;
  ToolHandler handler;
};

/// What asking the vault's daemon to rescan the voice-memo library came to.
struct RescanOutcome {
  std::optional<std::string> failure;  // no daemon could be reached or started
  std::optional<std::string> detail;   // what went wrong with the request
  bool app_opened = false;
  bool voice_memos_checked = false;  // the scan ran and finished
};

/// The MCP server record: the four paths the tools work with and the routes of
/// the tools it offers. Built once per `mcp-server` run (and per `tool`
/// command), read-only afterwards and shared by every call in flight.
struct McpServer {
  std::filesystem::path registry_path;  // registry_index.sqlite
  std::filesystem::path registry_dir;   // the vault's Registry folder
  std::filesystem::path config_path;    // config.json
  std::filesystem::path log_path;       // the application's own log
  std::vector<ToolRoute> tool_router;   // sorted by name
  /// Asks the vault's daemon for a voice-memo rescan before the listings of
  /// recent recordings; empty: none is asked (the command line sets it).
  std::function<RescanOutcome()> rescan_voice_memos;
  /// Brings up a daemon that can read the photo library (the running one,
  /// else the installed app's) and answers its port; empty: the vault's
  /// running daemon is asked (the command line sets it).
  std::function<Result<std::uint16_t>()> photo_library_daemon;

  /// The route of an offered tool; null when there is none.
  const ToolRoute* find_tool(std::string_view name) const;
};

}  // namespace qm
