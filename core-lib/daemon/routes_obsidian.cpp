// The Obsidian plug-in group: GET /obsidian/status and POST /obsidian/install.

#include "codec/codec.hpp"
#include "daemon/routes.hpp"
#include "records/obsidian_answers.hpp"
#include "services/obsidian_plugin.hpp"
#include "utils/config_service.hpp"

namespace qm::server {
namespace {

// The routes work on the configured Notes folder, or the default
// configuration's when config.json cannot be loaded.
std::filesystem::path configured_notes_dir() {
  // Falling back to a default AppConfig means that both routes always have a folder to work on and
  // need no error path for the configuration.
  return config::notes_dir(config_service::load_config().value_or(AppConfig{}));
}

}  // namespace

// Takes the folder as an argument, so the result depends on that folder and the bundled plug-in,
// not on the configuration.
ObsidianStatus obsidian_status(const std::filesystem::path& notes_dir) {
  const bool installed = obsidian_plugin::plugin_installed(notes_dir);
  // The installed version is looked up only when the plug-in is there; otherwise it stays empty,
  // while the folder and the bundled version are still reported.
  return {installed, obsidian_plugin::plugin_dir(notes_dir).string(),
          obsidian_plugin::plugin_version(),
          installed ? obsidian_plugin::installed_version(notes_dir) : std::nullopt};
}

ObsidianInstallAnswer obsidian_install(const std::filesystem::path& notes_dir) {
  ObsidianInstallAnswer answer;
  // Set before the install, so a failed answer also tells which version was to be installed.
  answer.bundled_version = obsidian_plugin::plugin_version();
  auto report = obsidian_plugin::install_plugin(notes_dir);
  // A failure returns with `ok` and the install details at their defaults; the bare reason goes in
  // `error`, and a readable sentence in `message`.
  if (!report) {
    answer.message = fmt::format("Install failed: {}", report.error().message());
    answer.error = report.error().message();
    return answer;
  }
  answer.ok = true;
  // For a first install of version 1.2.0 into "/n/p" this gives "Installed v1.2.0 → /n/p". An
  // unknown bundled version drops the " v1.2.0" part, and kept settings add the remark in brackets
  // at the end.
  answer.message =
      fmt::format("{}{} → {}{}", report->freshly_installed ? "Installed" : "Updated",
                  answer.bundled_version ? " v" + *answer.bundled_version : std::string(),
                  report->plugin_dir.string(),
                  report->preserved_user_settings ? " (preserved existing settings)" : "");
  answer.plugin_dir = report->plugin_dir.string();
  answer.freshly_installed = report->freshly_installed;
  answer.preserved_user_settings = report->preserved_user_settings;
  return answer;
}

Response obsidian_status_route(const Request&) {
  return Response::json(codec::to_json(obsidian_status(configured_notes_dir())));
}

Response obsidian_install_route(const Request&) {
  return Response::json(codec::to_json(obsidian_install(configured_notes_dir())));
}

}  // namespace qm::server
