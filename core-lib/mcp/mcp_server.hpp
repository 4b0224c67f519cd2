#pragma once
// The MCP tool table: which tools are catalogued, in which group, which are
// offered, and the handshake, tools/list and tools/call answers built from it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/mcp_types.hpp"

namespace qm::mcp_server {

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

}  // namespace qm::mcp_server
