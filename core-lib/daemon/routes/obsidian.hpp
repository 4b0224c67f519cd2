#pragma once
// GET /obsidian/status and POST /obsidian/install: the vault's Obsidian
// plug-in, in the configured Notes folder (the default configuration's when
// config.json cannot be loaded). Both answer 200; a failed install answers
// "ok" false.

#include <filesystem>

#include "daemon/routes/route_context.hpp"
#include "records/obsidian_records.hpp"

namespace qm::routes_obsidian {

http::Response status_route(routes::RouteContext& context, const http::Request& request);
http::Response install_route(routes::RouteContext& context, const http::Request& request);

/// Their answers for a given Notes folder.
obsidian_records::ObsidianPluginStatus plugin_status(const std::filesystem::path& notes_dir);
obsidian_records::ObsidianInstallResult install(const std::filesystem::path& notes_dir);

}  // namespace qm::routes_obsidian
