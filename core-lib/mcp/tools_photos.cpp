/*
 * Serves photos to an agent in three ways: as a thumbnail in its context, as a file selected on
 * the person's desktop, and as a full-resolution original written to disk. Thumbnails are read
 * from the daemon over loopback HTTP. An export asks the index for the original's file first and
 * turns to the daemon when the index yields none. Both routes end in write_exported_original,
 * which picks the extension and decides whether the target may be written. Ids are checked before
 * they become part of a URL or a file name, and no state is kept here between calls.
 */
#include "mcp/tools_photos.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include <cmath>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "integrations/photo_files.hpp"
#include "registry/agent_sql.hpp"
#include "mcp/tools_daemon.hpp"
#include "registry/read_only.hpp"
#include "services/agents/tool_path_guard.hpp"
#include "utils/atomic_write.hpp"
#include "utils/base64.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/http_client.hpp"
#include "utils/path_guard.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"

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

std::string invalid_id(std::string_view id) {
  return fmt::format("Invalid UUID format: {} (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)", id);
}

// The photo's 600x600 JPEG thumbnail from the vault's daemon, in base64; the
// error is the text the agent reads.
Result<std::string> fetch_photo_jpeg_base64(std::string_view id) {
  // A malformed id is refused before the port lookup, so it costs no request.
  if (!is_photo_id(id)) return fail(invalid_id(id));
  auto port = tools_daemon::find_vault_daemon_port();
  if (!port) return fail(port.error().display());
  const std::string path = fmt::format("/photos/{}", id);
  const std::string url = fmt::format("http://127.0.0.1:{}{}", *port, path);
  auto answer = http_client::send(http_client::loopback_request("GET", *port, path, std::chrono::seconds(30)));
  if (!answer)
    return fail("Daemon not reachable at {}: {} — is the Quillmere app running? Start the Quillmere app, then retry.",
                url, answer.error().display());
  // A completed request can still carry an error body. Without this check that body would be
  // encoded and handed on as a JPEG.
  if (answer->status < 200 || answer->status >= 300)
    return fail("Daemon returned {} for {}: {}", http_client::status_text(answer->status), id, answer->body);
  return base64::encode(answer->body);
}

// The original's bytes and its file, from the file the index names when it
// is there.
struct Original {
  std::string bytes;
  // Empty when the bytes came from the daemon; image_extension then has only the bytes to go by.
  std::optional<fs::path> file;
};

// Every failure here, from an index that does not open to a file that has since gone, gives the
// same empty answer. export_asset takes that as the signal to ask the daemon, so a stale row does
// not end the export.
std::optional<fs::path> indexed_original(const McpServer& server, const std::string& id) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return std::nullopt;
  const std::array<std::string, 1> args = {id};
  auto rows = agent_sql::read_rows(**index, "SELECT source_file FROM registry_items WHERE photo_uuid = ?1 LIMIT 1",
                                         1, args);
  if (!rows || rows->rows.empty() || !rows->rows[0]["source_file"].is_string()) return std::nullopt;
  fs::path file = rows->rows[0]["source_file"].get<std::string>();
  // Relative paths in the index count from the folder above the registry folder: with the registry
  // in /v/reg, `Photos/a.jpg` becomes /v/Photos/a.jpg.
  if (file.is_relative()) file = server.registry_dir.parent_path() / file;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

// The folder is resolved here, while the path must already be resolved by the caller, or a link
// could make the two disagree. A folder that cannot be resolved counts as not containing the path,
// which leads to the stricter rule of not replacing files.
bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  return !ec && path_guard::is_within(path, real);
}

// Writes the original where the agent asked (the guard's check passed) or
// into the exports folder. A file outside the exports folder is never
// replaced, and no file is written through a link.
ToolOutcome write_exported_original(std::string_view id, const Original& original,
                                    const std::optional<std::string>& dest) {
  const std::string extension = image_extension(original.bytes, original.file);
  const fs::path exports = user_dirs::app_local_data_dir() / "exports";
  fs::path target = dest ? fs::path(*dest) : exports / fmt::format("{}.{}", id, extension);
  // The caller had the path checked as the agent gave it. Adding an extension makes a different
  // path, so it is checked again: `/home/a/pic` with JPEG bytes becomes `/home/a/pic.jpg`, and
  // that name needs its own approval.
  if (dest && !target.has_extension()) {
    target += "." + extension;
    if (auto allowed = tool_path_guard::check_tool_path(target.string()); !allowed)
      return tool_outcome::error_text(allowed.error().display());
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return tool_outcome::error_text(
        fmt::format("Failed to create destination directory {}: {}", target.parent_path().string(), ec.message()));
  // The folder as it is now, links followed: the guard's answer must still
  // hold for it.
  const fs::path folder = fs::canonical(target.parent_path(), ec);
  if (ec)
    return tool_outcome::error_text(
        fmt::format("Failed to create destination directory {}: {}", target.parent_path().string(), ec.message()));
  const fs::path real = folder / target.filename();
  // The canonical folder has its links resolved, while lexically_normal only tidies `.` and `..`
  // in the text, so a link along the way makes the two differ. The default target is exempt, so
  // the exports folder may itself lie behind a link.
  if (dest && folder != target.parent_path().lexically_normal())
    return tool_outcome::error_text(fmt::format(
        "Refused: `{}` goes through a link to {}. export_asset writes no file through a link: name the folder itself.",
        target.string(), folder.string()));
  // symlink_status looks at the last name without following it, so a link is noticed even when its
  // target does not exist.
  const auto kind = fs::symlink_status(real, ec).type();
  if (kind == fs::file_type::symlink)
    return tool_outcome::error_text(
        fmt::format("Refused: `{}` is a link. export_asset writes no file through a link: name the file itself.",
                    target.string()));
  const bool in_exports = inside(folder, exports);
  const std::string taken = fmt::format(
      "Refused: `{}` already exists. export_asset replaces files only in its exports folder ({}): name a new file.",
      target.string(), exports.string());
  // A status that could not be read is not `not_found` either, so outside the exports folder it
  // also counts as taken and nothing is written.
  if (kind != fs::file_type::not_found && !in_exports) return tool_outcome::error_text(taken);
  if (in_exports) {
    if (auto written = atomic_write::write_file_atomic(real, original.bytes); !written)
      return tool_outcome::error_text(fmt::format("Failed to write {}: {}", target.string(), written.error().display()));
  } else {
    // The name may have been taken since the status was read. link_new_file reports that as false
    // instead of replacing the file, and the agent gets the same refusal as for the earlier check.
    auto created = atomic_write::link_new_file(real, original.bytes);
    if (!created)
      return tool_outcome::error_text(fmt::format("Failed to write {}: {}", target.string(), created.error().message()));
    if (!*created) return tool_outcome::error_text(taken);
  }
  // Sizes are divided by 1024 and rounded to the nearest whole number: 2,500,000 bytes show as
  // 2441 KB, and 400 bytes show as 0 KB.
  return tool_outcome::text(fmt::format(
      "Exported original to {} ({} KB). The file is the full-resolution original and can be attached, emailed, or filed as-is.",
      target.string(), static_cast<long long>(std::nearbyint(static_cast<double>(original.bytes.size()) / 1024.0))));
}

}  // namespace

std::string image_extension(std::string_view b, const std::optional<fs::path>& original) {
  // Twelve bytes is what the longest test needs: WEBP is looked for at offset 8 and is four bytes
  // long. Shorter data falls through to the file's own extension.
  if (b.size() >= 12) {
    auto at = [&](std::size_t i, std::string_view bytes) { return b.substr(i, bytes.size()) == bytes; };
    if (at(0, "\xFF\xD8\xFF")) return "jpg";
    if (at(0, "\x89PNG")) return "png";
    if (at(4, "ftyp")) return "heic";
    // The length is given because these signatures hold a zero byte, at which a plain literal
    // would be cut short when turned into a string_view.
    if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4))) return "tif";
    if (at(0, "GIF8")) return "gif";
    if (at(0, "RIFF") && at(8, "WEBP")) return "webp";
  }
  // The extension comes with its dot, which substr(1) drops: `.JPEG` gives `jpeg`.
  if (original && original->has_extension()) return ascii::to_lower(original->extension().string().substr(1));
  return "bin";
}

ToolOutcome attach_photo(const McpServer&, AttachPhotoParams p) {
  auto image = fetch_photo_jpeg_base64(p.uuid);
  if (!image) return tool_outcome::error_text(image.error().message());
  return tool_outcome::image(std::move(*image), "image/jpeg");
}

ToolOutcome attach_photos(const McpServer&, AttachPhotosParams p) {
  if (p.uuids.empty()) return tool_outcome::error_text("attach_photos requires at least one UUID");
  if (p.uuids.size() > 10)
    return tool_outcome::error_text(fmt::format("attach_photos cap is 10 UUIDs per call (received {})", p.uuids.size()));
  ToolResult result;
  // Photos are fetched one after another, in the order asked. A failed one leaves an error line in
  // its place and the rest go on, so the call succeeds even with gaps. The text before each image
  // tells the agent which id it belongs to.
  for (const auto& id : p.uuids) {
    auto image = fetch_photo_jpeg_base64(id);
    if (!image) {
      result.content.emplace_back("text", fmt::format("Photo {}: ERROR — {}", id, image.error().message()));
      continue;
    }
    result.content.emplace_back("text", fmt::format("Photo {}:", id));
    result.content.push_back(ToolContent::image(std::move(*image), "image/jpeg"));
  }
  return result;
}

ToolOutcome export_asset(const McpServer& server, ExportAssetParams p) {
  const std::string id(unicode::trim_white_space(p.uuid));
  std::optional<std::string> dest;
  // A blank destination counts as none and selects the exports folder. Trimming serves this test
  // alone; the path is checked and used exactly as given.
  if (p.dest_path && !unicode::trim_white_space(*p.dest_path).empty()) {
    if (auto allowed = tool_path_guard::check_tool_path(*p.dest_path); !allowed)
      return tool_outcome::error_text(allowed.error().display());
    dest = *p.dest_path;
  }
  if (!is_photo_id(id)) return tool_outcome::error_text(invalid_id(id));
  if (auto file = indexed_original(server, id)) {
    // Once the index has named an existing file, a failed read ends the call with an internal
    // error; the daemon is not tried.
    auto bytes = file_text::read_all(*file);
    if (!bytes)
      return tool_outcome::internal_error(
          fmt::format("Failed to read on-disk original {}: {}", file->string(), bytes.error().message()));
    return write_exported_original(id, Original{std::move(*bytes), *file}, dest);
  }
  // The server may supply its own way to get a daemon that can reach the photo library; without
  // one, the vault's daemon is looked up as for thumbnails.
  auto port = server.photo_library_daemon ? server.photo_library_daemon() : tools_daemon::find_vault_daemon_port();
  if (!port)
    return tool_outcome::error_text(fmt::format(
        "Could not bring up a PhotoKit-capable daemon: {}. Install the app and start it once, then retry.",
        port.error().display()));
  const std::string path = fmt::format("/photos/{}/original", id);
  const std::string url = fmt::format("http://127.0.0.1:{}{}", *port, path);
  auto answer = http_client::send(http_client::loopback_request("GET", *port, path, std::chrono::seconds(180)));
  if (!answer) return tool_outcome::error_text(fmt::format("Daemon not reachable at {}: {}", url, answer.error().display()));
  if (answer->status < 200 || answer->status >= 300)
    return tool_outcome::error_text(fmt::format("Daemon returned {} for original {}: {}",
                                                http_client::status_text(answer->status), id, answer->body));
  return write_exported_original(id, Original{std::move(answer->body), std::nullopt}, dest);
}

bool is_photo_id(std::string_view text) {
  // The character set leaves no room for a slash, dot or percent sign, so an accepted id stays one
  // segment of a URL or file name. The cast matters because isxdigit is undefined for negative
  // char values.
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
  // Two layers of result: the outer one failed if the lookup itself broke, while an empty inner
  // one means the lookup worked and found no such photo.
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
  // A gdbus that cannot be started and one that exits with an error are treated alike: both fall
  // through to xdg-open, which gets the parent folder because it cannot select a file.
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
