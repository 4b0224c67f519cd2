/*
 * Reports on the vault's Obsidian plug-in and installs it. Each route resolves the Notes folder
 * from the config and hands it to a function that takes a plain path, so the same work can be done
 * for a given folder without a request or a config.
 */
#include "daemon/routes/obsidian.hpp"

#include "services/time_logs/obsidian_plugin.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_obsidian {
namespace {

std::filesystem::path configured_notes_dir() {
  return app_config::notes_dir(config_service::load_config().value_or(AppConfig{}));
}

}  // namespace

obsidian_records::ObsidianPluginStatus plugin_status(const std::filesystem::path& notes_dir) {
  // The installed version is looked up only when the plug-in is there and is empty otherwise. The
  // folder and the daemon's own plug-in version are filled in either way, so a caller can compare
  // the two versions.
  const bool installed = obsidian_plugin::plugin_installed(notes_dir);
  return {installed, obsidian_plugin::plugin_dir(notes_dir).string(),
          obsidian_plugin::plugin_version(),
          installed ? obsidian_plugin::installed_version(notes_dir) : std::nullopt};
}

obsidian_records::ObsidianInstallResult install(const std::filesystem::path& notes_dir) {
  // An install error becomes part of the result and is not passed on as an error, which lets the
  // route send both outcomes the same way.
  auto report = obsidian_plugin::install_plugin(notes_dir);
  if (!report)
    return obsidian_records::install_failed(report.error().message(),
                                            obsidian_plugin::plugin_version());
  return obsidian_records::install_succeeded(report->plugin_dir.string(), report->freshly_installed,
                                             report->preserved_user_settings,
                                             obsidian_plugin::plugin_version());
}

http::Response status_route(routes::RouteContext&, const http::Request&) {
  return http::json_answer(plugin_status(configured_notes_dir()));
}

http::Response install_route(routes::RouteContext&, const http::Request&) {
  return http::json_answer(install(configured_notes_dir()));
}

}  // namespace qm::routes_obsidian
