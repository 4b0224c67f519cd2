#pragma once
// The MCP server record: the four paths the tools work with and the routes of
// the tools it offers. Built once per `mcp-server` run (and per `tool`
// command), read-only afterwards and shared by every call in flight.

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

namespace mcp_server {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "quillmere";
inline constexpr std::string_view kServerVersion = "0.15.1";
/// The groups of the catalogued tools. The values are the numbers the
/// catalogue record shows as "group".
enum class ToolGroup : std::uint8_t {
  Core = 0,            // the index, configuration, questions, rounds, vault files
  LifeArchive = 1,     // photos, people and places, timelines, films, local models
  Identities = 2,      // identities and their sources
  Transcriptions = 3,  // voice memos and transcriptions
  PeriodClose = 4,     // the period close and its books
  Maps = 5,            // maps, reviews and companies
  Studios = 6,         // studios
  Frontend = 7,        // the app's own window
  TimeLogs = 8,        // time logs
  Workstreams = 9,     // life areas, workstreams and the week ahead
  Uncatalogued = 10,   // every name not in the catalogue
};

/// Whether the tools of a group are offered: every group but the maps and the
/// workstreams, which are built but not offered.
constexpr bool is_offered(ToolGroup group) {
  return group != ToolGroup::Maps && group != ToolGroup::Workstreams;
}

/// The group of a catalogued tool name; Uncatalogued for every other name.
ToolGroup tool_group(std::string_view name);

/// Which catalogued tools a server routes: the offered groups' (every
/// program), or every group's (tests of the bodies that are built but not
/// offered).
enum class ToolFilter : std::uint8_t { OfferedGroups, EveryGroup };

/// The server with every routed tool whose body is built.
McpServer new_server(std::filesystem::path registry_path, std::filesystem::path registry_dir,
                     std::filesystem::path config_path, std::filesystem::path log_path,
                     ToolFilter filter = ToolFilter::OfferedGroups);

/// The answer to `initialize`.
nlohmann::json server_info(const McpServer& server);

/// Every catalogued tool's record in registration order, offered or not:
/// name, description, inputSchema (when its record is built) and group.
nlohmann::json catalogue();

/// The tool records of tools/list (name, description, inputSchema), by name.
nlohmann::json list_tools(const McpServer& server);

/// Runs tools/call of one offered tool; a name without a route answers
/// -32602 "tool not found".
ToolOutcome call_tool(const McpServer& server, std::string_view name,
                      const nlohmann::json& arguments);

}  // namespace mcp_server
}  // namespace qm
