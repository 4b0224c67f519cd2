#include "mcp/tools_photos.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "integrations/photo_files.hpp"
#include "registry/read_only.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm::tools_photos {

namespace fs = std::filesystem;

namespace {

// "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const fs::path& path) {
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

bool is_photo_id(std::string_view text) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
         });
}

ToolOutcome reveal_in_photos(const McpServer&, RevealInPhotosParams p) {
  if (!is_photo_id(p.uuid))
    return tool_outcome::error_text(
        fmt::format("Invalid UUID format: {} (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)", p.uuid));
  auto config = config_service::load_config();
  if (!config) return tool_outcome::error_text(config.error().display());
  auto index = registry::open_read_only();
  if (!index) return tool_outcome::error_text(index.error().display());
  auto found = photo_files::source_file_for_photo(*index, p.uuid, photo_files::photo_roots(*config));
  if (!found) return tool_outcome::error_text(found.error().display());
  if (!*found)
    return tool_outcome::error_text(
        fmt::format("No photo {} in the index. Find photo ids with query_assets or search_captions.", p.uuid));
  const fs::path file = **found;
  // The desktop's file manager selects the file; without one, the folder
  // opens in whatever the desktop opens folders with.
  process::RunOptions options;
  options.time_limit = std::chrono::seconds(10);
  auto shown = process::run("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                      "/org/freedesktop/FileManager1", "--method",
                                      "org.freedesktop.FileManager1.ShowItems",
                                      fmt::format("['{}']", file_uri(file)), ""},
                            options);
  if (shown && shown->status.success())
    return tool_outcome::text(fmt::format(
        "Opened the file manager with {} selected (the user can now open it at full size).", file.string()));
  auto opened = process::run("xdg-open", {file.parent_path().string()}, options);
  if (!opened || !opened->status.success())
    return tool_outcome::error_text(fmt::format(
        "Could not open the file manager: {}",
        !opened ? opened.error().display()
                : fmt::format("xdg-open {}: {}", opened->status.describe(), opened->stderr_text)));
  return tool_outcome::text(fmt::format("Opened the folder of {} (the user can now open it at full size).", file.string()));
}

}  // namespace qm::tools_photos
