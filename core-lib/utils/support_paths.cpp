/*
 * Joins a per-user log path from its arguments alone, by platform; macOS goes by the bundle id,
 * the others by the app name.
 */
#include "utils/support_paths.hpp"

namespace qm::support {

std::filesystem::path platform_logs_dir(const std::filesystem::path& home,
                                        std::string_view bundle_id, std::string_view app_name,
                                        Platform platform,
                                        const std::filesystem::path& xdg_state_home) {
  switch (platform) {
    case Platform::Windows:
      return home / "AppData" / "Local" / app_name / "Logs";
    case Platform::MacOs:
      return home / "Library/Logs" / bundle_id;
    case Platform::Linux:
      // Linux shares the final return, which also covers a value outside the named cases.
      break;
  }
  return platform::xdg_app_dir(xdg_state_home, home, ".local/state", app_name) / "Logs";
}

}  // namespace qm::support
