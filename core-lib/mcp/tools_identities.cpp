/*
 * Shows the configured identities as Markdown and adds new ones to the configuration. A listing
 * loads the configuration afresh and passes it to a formatter that touches no files. Creating one
 * checks the id first and then gives the config service two callbacks: one edits the configuration
 * or returns the reason to refuse, the other words the reply. The two share a flag that tells
 * whether this was the first identity.
 */
#include "mcp/tools_identities.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utc_time.hpp"
#include "mcp/tool_services.hpp"
#include "utils/config_service.hpp"
#include "utils/slug.hpp"

namespace qm::tools_identities {
namespace {

Result<AppConfig> load(const McpServer&) {
  auto config = config_service::load_config();
  if (!config) return fail(fmt::format("Failed to read config: {}", config.error().display()));
  return config;
}

}  // namespace

std::string identities_listing(const AppConfig& config) {
  std::string out = "## Identities\n\n";
  if (config.identities.empty())
    return out + "No identities configured. Use `create_identity` to create one.\n";
  for (const auto& identity : config.identities) {
    // With no active id set, no identity gets the mark.
    bool active = config.active_identity_id && *config.active_identity_id == identity.id;
    out += fmt::format("### {} ({}){}\n", identity.display_name, identity.id,
                       active ? " \u2726 ACTIVE" : "");
    out += fmt::format("Created: {}\n\n", identity.created_at);
    bool heading = false;
    // Sources sit in one flat list and are matched by identity id, so the whole list is walked
    // again for each identity.
    for (const auto& source : config.cloud_sources) {
      if (source.identity_id != identity.id) continue;
      // The heading waits for the first match, so an identity without cloud sources shows no empty
      // section. The flag is reset before the devices, which work the same way.
      if (!heading) out += "**Cloud Sources:**\n";
      heading = true;
      // Only the number of known tokens is printed, never the tokens.
      out += fmt::format("- {} ({}) \u2014 {} | tokens: {} historical\n", source.label, source.id,
                         source.provider, source.known_tokens.size());
    }
    if (heading) out += "\n";
    heading = false;
    for (const auto& device : config.device_sources) {
      if (device.identity_id != identity.id) continue;
      if (!heading) out += "**Device Sources:**\n";
      heading = true;
      std::vector<std::string> partitions;
      for (const auto& partition : device.partitions)
        partitions.push_back(
            fmt::format("{} ({})", partition.name, partition.mount_point.value_or("not mounted")));
      out += fmt::format("- {} ({}) \u2014 partitions: {}\n", device.label, device.id,
                         fmt::join(partitions, ", "));
    }
    if (heading) out += "\n";
  }
  return out;
}

ToolOutcome list_identities(const McpServer& server) {
  auto config = load(server);
  if (!config) return tool_outcome::internal_error(config.error().display());
  return tool_outcome::text(identities_listing(*config));
}

ToolOutcome create_identity(const McpServer& server, CreateIdentityParams p) {
  // The id names the identity's folders, so it must be a slug.
  auto id = slug::validate(p.id);
  // The second test refuses an id that would pass only in an altered form. The caller then knows
  // that the id stored is the one it sent.
  if (!id || *id != p.id)
    return tool_outcome::error_text(fmt::format(
        "Identity id '{}' is not a slug: use 1 to 64 lower-case letters, digits and single hyphens (e.g. 'ludra-personal')",
        p.id));
  // Declared outside both callbacks because the first sets it and the second reads it.
  bool first = false;
  return tool_services::change_config_or_refuse(
      server,
      [&](AppConfig& config) -> std::optional<std::string> {
        auto& identities = config.identities;
        // The duplicate check runs on the very configuration about to be changed. Returning text
        // refuses the change, and returning nullopt accepts it.
        if (std::any_of(identities.begin(), identities.end(), [&](const Identity& i) { return i.id == p.id; }))
          return fmt::format("Identity '{}' already exists", p.id);
        // This must be read before the push_back below, after which the list is no longer empty.
        first = identities.empty();
        Identity identity;
        identity.id = p.id;
        identity.display_name = p.display_name;
        identity.created_at = utc_time::now_rfc3339();
        identity.demo_dataset_root = p.demo_dataset_root;
        identity.is_default = first;
        identities.push_back(std::move(identity));
        // The first identity becomes active even with set_active false. A later one becomes active
        // unless set_active is false, so leaving the option out switches to it.
        if (first || p.set_active.value_or(true)) config.active_identity_id = p.id;
        return std::nullopt;
      },
      [&] {
        return fmt::format("Created identity '{}' ({}){}", p.display_name, p.id, first ? " \u2014 set as active" : "");
      });
}

}  // namespace qm::tools_identities
