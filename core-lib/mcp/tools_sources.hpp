#pragma once
// The source tools: the removable volumes a device source could cover, and
// adding, removing and choosing the identities' sources in config.json.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_identities.hpp"
#include "models/app_config.hpp"

namespace qm::tools_sources {

ToolOutcome detect_volumes(const McpServer& server);
ToolOutcome add_cloud_source(const McpServer& server, AddCloudSourceParams params);
ToolOutcome add_device_source(const McpServer& server, AddDeviceSourceParams params);
ToolOutcome remove_cloud_source(const McpServer& server, RemoveSourceParams params);
ToolOutcome remove_device_source(const McpServer& server, RemoveSourceParams params);
ToolOutcome set_active_identity(const McpServer& server, SetActiveIdentityParams params);

/// The mount points of a mountinfo text (its escapes read) that lie below one
/// of the folders where the desktop mounts removable media, in its order.
std::vector<std::string> removable_mounts(std::string_view mountinfo,
                                          const std::vector<std::filesystem::path>& media_roots);

/// The detect_volumes answer for these mount points.
std::string volumes_listing(const AppConfig& config, const std::vector<std::string>& mounts);

/// "{prefix}-{n}": n one more than the highest number that ends an id of the
/// list, so that a removal never makes a new id equal to one still there.
std::string next_source_id(std::string_view prefix, const std::vector<std::string>& ids);

}  // namespace qm::tools_sources
