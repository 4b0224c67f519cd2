#pragma once
// Photo tools: showing the person a photo of the archive in their file
// manager.

#include <string_view>

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_photos {

ToolOutcome reveal_in_photos(const McpServer& server, RevealInPhotosParams params);

/// A photo identifier as the photo library writes it: 36 characters, each a
/// hexadecimal digit or "-".
bool is_photo_id(std::string_view text);

}  // namespace qm::tools_photos
