#pragma once
// Photo tools: a photo's thumbnail put into the agent's context, the photo
// shown to the person in their file manager, and its original exported to
// a file. Thumbnails and originals the index cannot give come from the
// vault's daemon; a photo id is checked before any address is made of it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_photos {

ToolOutcome reveal_in_photos(const McpServer& server, RevealInPhotosParams params);
ToolOutcome attach_photo(const McpServer& server, AttachPhotoParams params);
ToolOutcome attach_photos(const McpServer& server, AttachPhotosParams params);
ToolOutcome export_asset(const McpServer& server, ExportAssetParams params);

/// The extension of an image by its first bytes (jpg, png, heic, tif, gif,
/// webp); else the original's own extension in lower case, else "bin".
std::string image_extension(std::string_view bytes, const std::optional<std::filesystem::path>& original);

/// A photo identifier as the photo library writes it: 36 characters, each a
/// hexadecimal digit or "-".
bool is_photo_id(std::string_view text);

}  // namespace qm::tools_photos
