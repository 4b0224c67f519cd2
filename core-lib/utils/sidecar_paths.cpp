/*
 * Joins a per-user cache path from its arguments alone, by platform; macOS goes by the bundle id,
 * the others by the app name.
 */
#include "utils/sidecar_paths.hpp"

namespace qm::sidecar {

std::filesystem::path platform_cache_dir(const std::filesystem::path& home,
                                         std::string_view bundle_id, std::string_view app_name,
                                         Platform platform,
                                         const std::filesystem::path& xdg_cache_home) {
  switch (platform) {
    case Platform::Windows:
      return home / "AppData" / "Local" / app_name / "Cache";
    case Platform::MacOs:
      return home / "Library/Caches" / bundle_id;
    // Leaves the switch so that the function ends in a return whatever the value.
    case Platform::Linux:
      break;
  }
  return platform::xdg_app_dir(xdg_cache_home, home, ".cache", app_name);
}

}  // namespace qm::sidecar
