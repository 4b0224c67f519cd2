/*
 * Lists the removable volumes and edits the cloud sources, device sources and active identity held
 * in the config. The listing reads the config and the kernel's mount table and changes nothing.
 * The other tools check their arguments, then give change_config_or_refuse an edit callback, which
 * returns a refusal text or nullopt, and a second callback that words the success answer. Ids,
 * folders and times worked out in the edit reach the answer through locals captured by reference,
 * so the edit has to run before the answer is worded.
 */
#include "mcp/tools_sources.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/utc_time.hpp"
#include "mcp/tool_services.hpp"
#include "services/agents/tool_path_guard.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::tools_sources {

namespace fs = std::filesystem;

namespace {

// The pointer leads into config.identities, so it holds only while that vector is unchanged; null
// means no identity has the id.
const Identity* find_identity(const AppConfig& config, std::string_view id) {
  for (const auto& identity : config.identities)
    if (identity.id == id) return &identity;
  return nullptr;
}

// The folders the desktop mounts removable media in for this account.
std::vector<fs::path> media_roots() {
  std::vector<fs::path> roots;
  // An account without a passwd entry or name yields no roots, and removable_mounts then finds
  // nothing.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    roots.push_back(fs::path("/media") / pw->pw_name);
    roots.push_back(fs::path("/run/media") / pw->pw_name);
  }
  return roots;
}

// A mountinfo field with its octal escapes ("\040" for a space) read.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. In "My\040Disk" i is 2, the digits at 3 to 5
    // read as 32, a space, and i moves on by 3 so that the loop's own step lands on "D".
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      auto [end, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      // All three must be octal digits; after a shorter read, as in "\04x", the backslash is
      // copied as it stands.
      if (ec == std::errc() && end == field.data() + i + 4) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> removable_mounts(std::string_view mountinfo, const std::vector<fs::path>& roots) {
  std::vector<std::string> mounts;
  for (auto line : ascii::split(mountinfo, '\n')) {
    const auto fields = ascii::split(line, ' ');
    if (fields.size() < 5) continue;
    // Unescaped after the split, because a space inside a volume's name would otherwise cut the
    // field in two. The mount point is the fifth field of a mountinfo line.
    const std::string point = unescaped(fields[4]);
    const fs::path path(point);
    // Just direct children of a root count: with the root /media/user, /media/user/DISK is listed
    // and /media/user/DISK/sub is not.
    for (const auto& root : roots)
      if (path.parent_path() == root) mounts.push_back(point);
  }
  return mounts;
}

std::string volumes_listing(const AppConfig& config, const std::vector<std::string>& mounts) {
  std::string out = "## Detected Volumes\n\n";
  for (const auto& mount : mounts) {
    bool configured = false;
    // Mount points are compared whole, so a configured one with a trailing slash does not match
    // the mount.
    for (const auto& device : config.device_sources)
      for (const auto& partition : device.partitions) configured = configured || partition.mount_point == mount;
    out += fmt::format("- **{}** — `{}` [{}]\n", fs::path(mount).filename().string(), mount,
                       configured ? "✓ configured" : "○ not configured");
  }
  if (mounts.empty()) out += "No external volumes detected.\n";
  return out;
}

// Numbers are shared by all prefixes: "icloud" with icloud-2 and dropbox-7 gives icloud-8. The
// length of the list is a lower bound, so three ids without a number lead to 4.
std::string next_source_id(std::string_view prefix, const std::vector<std::string>& ids) {
  std::uint64_t highest = 0;
  for (const auto& id : ids) {
    const auto dash = id.rfind('-');
    if (dash == std::string::npos) continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(id.data() + dash + 1, id.data() + id.size(), n);
    // The whole tail must be a number that fits: "disk-7a" stops before the end and is passed
    // over, as is an id that ends in a dash.
    if (ec == std::errc() && end == id.data() + id.size()) highest = std::max(highest, n);
  }
  return fmt::format("{}-{}", prefix, std::max<std::uint64_t>(highest, ids.size()) + 1);
}

ToolOutcome detect_volumes(const McpServer& server) {
  auto config = tool_services::load_config_file(server);
  if (!config) return std::move(config.error());
  // An unreadable mount table is no error here; it counts as no mounts, and the answer says that
  // none were detected.
  auto mountinfo = file_text::read_all("/proc/self/mountinfo");
  return tool_outcome::text(
      volumes_listing(*config, mountinfo ? removable_mounts(*mountinfo, media_roots()) : std::vector<std::string>{}));
}

ToolOutcome add_cloud_source(const McpServer& server, AddCloudSourceParams p) {
  // The provider names a folder of the identity's Registry folder.
  const std::string provider = slug::slugify_ascii(p.provider);
  // Tested on the slug, not the raw text, since a provider made of nothing but punctuation is not
  // empty until it is slugified.
  if (provider.empty())
    return tool_outcome::error_text(fmt::format(
        "Provider '{}' gives no folder name: use a short name such as icloud, google-drive or dropbox", p.provider));
  CloudSource source;
  fs::path folder;
  return tool_services::change_config_or_refuse(
      server,
      [&](AppConfig& config) -> std::optional<std::string> {
        // Comes before the folder is made and the entry is added, so an unknown identity leaves
        // neither behind.
        if (!find_identity(config, p.identity_id)) return fmt::format("Identity '{}' not found", p.identity_id);
        std::vector<std::string> ids;
        for (const auto& s : config.cloud_sources) ids.push_back(s.id);
        source = CloudSource{next_source_id(provider, ids), p.identity_id, provider, p.label, std::nullopt, {},
                             p.content_types.value_or(std::vector<std::string>{}), utc_time::now_rfc3339(), ""};
        // Copied rather than read from the clock again, so both times are the same text.
        source.last_seen = source.created_at;
        folder = server.registry_dir / config_sources::cloud_source_dir(source);
        // A folder that cannot be made does not stop the change: the source is added all the same
        // and the answer still names the path.
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        config.cloud_sources.push_back(source);
        return std::nullopt;
      },
      [&] {
        return fmt::format("Added cloud source '{}' ({}) to identity '{}'\nRegistry path: {}", source.label, source.id,
                           source.identity_id, folder.string());
      });
}

ToolOutcome add_device_source(const McpServer& server, AddDeviceSourceParams p) {
  // Asked before the arguments are looked at, so an unattended session gets this refusal whatever
  // it passes.
  if (tool_path_guard::tool_path_scope().unattended)
    return tool_outcome::error_text(
        "Refused: this session runs with nobody watching, and adding a source is the person's decision. Ask them with a question card instead.");
  const std::string device = slug::slugify_ascii(p.device_name);
  if (device.empty())
    return tool_outcome::error_text(
        fmt::format("Device name '{}' gives no folder name: use a short name such as purple-hd", p.device_name));
  DeviceSource source;
  std::vector<std::string> paths;
  // All names are slugified before the config is opened for change, so one bad partition name
  // refuses the whole call with no folder made.
  for (const auto& partition : p.partitions) {
    std::string name = slug::slugify_ascii(partition.name);
    if (name.empty())
      return tool_outcome::error_text(
          fmt::format("Partition name '{}' gives no folder name: use a short name such as main", partition.name));
    source.partitions.push_back(Partition{std::move(name), partition.mount_point, partition.volume_uuid});
  }
  return tool_services::change_config_or_refuse(
      server,
      [&](AppConfig& config) -> std::optional<std::string> {
        if (!find_identity(config, p.identity_id)) return fmt::format("Identity '{}' not found", p.identity_id);
        std::vector<std::string> ids;
        for (const auto& s : config.device_sources) ids.push_back(s.id);
        source.id = next_source_id(device, ids);
        source.identity_id = p.identity_id;
        source.device_name = device;
        source.label = p.label;
        source.created_at = utc_time::now_rfc3339();
        source.last_seen = source.created_at;
        // The list lives outside the callback; emptying it keeps each folder listed once should
        // the edit run again.
        paths.clear();
        // The folder is worked out from the source as well as the partition, hence after the
        // source's fields are set. Without partitions no folder is made and the answer's path list
        // is empty.
        for (const auto& partition : source.partitions) {
          const fs::path folder = server.registry_dir / config_sources::partition_dir(source, partition);
          std::error_code ignored;
          fs::create_directories(folder, ignored);
          paths.push_back(fmt::format("  - {}", folder.string()));
        }
        config.device_sources.push_back(source);
        return std::nullopt;
      },
      [&] {
        return fmt::format("Added device source '{}' ({}) to identity '{}'\nRegistry paths:\n{}", source.label,
                           source.id, source.identity_id, fmt::join(paths, "\n"));
      });
}

ToolOutcome remove_cloud_source(const McpServer& server, RemoveSourceParams p) {
  return tool_services::change_config_or_refuse(
      server,
      [&](AppConfig& config) -> std::optional<std::string> {
        // Takes out each entry with this id; a count of zero is what tells an unknown id from a
        // removal. The edit touches the config list and not the source's Registry folder.
        if (std::erase_if(config.cloud_sources, [&](const CloudSource& s) { return s.id == p.source_id; }) == 0)
          return fmt::format("Cloud source '{}' not found", p.source_id);
        return std::nullopt;
      },
      [&] { return fmt::format("Removed cloud source '{}'", p.source_id); });
}

ToolOutcome remove_device_source(const McpServer& server, RemoveSourceParams p) {
  return tool_services::change_config_or_refuse(
      server,
      [&](AppConfig& config) -> std::optional<std::string> {
        // The partitions are part of the entry and go with it; their folders are not touched by
        // the edit.
        if (std::erase_if(config.device_sources, [&](const DeviceSource& s) { return s.id == p.source_id; }) == 0)
          return fmt::format("Device source '{}' not found", p.source_id);
        return std::nullopt;
      },
      [&] { return fmt::format("Removed device source '{}'", p.source_id); });
}

ToolOutcome set_active_identity(const McpServer& server, SetActiveIdentityParams p) {
  return tool_services::change_config_or_refuse(
      server,
      [&](AppConfig& config) -> std::optional<std::string> {
        // Checked first so that the active id is not set to an identity the config lacks.
        if (!find_identity(config, p.id)) return fmt::format("Identity '{}' not found", p.id);
        config.active_identity_id = p.id;
        return std::nullopt;
      },
      [&] { return fmt::format("Active identity set to '{}'", p.id); });
}

}  // namespace qm::tools_sources
