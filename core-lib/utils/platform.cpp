/*
 * Builds per-app folders in the XDG layout, from an environment variable's base or a fallback
 * under home.
 */
#include "utils/platform.hpp"

#include "base/ascii.hpp"

#include <cstdlib>

namespace qm::platform {

std::filesystem::path xdg_base(const char* variable) {
  const char* value = std::getenv(variable);
  // An unset, empty or relative value gives an empty path, which xdg_app_dir takes as the cue for
  // its fallback.
  if (value != nullptr && value[0] == '/') return value;
  return {};
}

std::filesystem::path xdg_app_dir(const std::filesystem::path& base,
                                  const std::filesystem::path& home, std::string_view fallback,
                                  std::string_view app_name) {
  return (base.empty() ? home / fallback : base) / xdg_app_folder(app_name);
}

std::string xdg_app_folder(std::string_view app_name) {
  return ascii::to_lower(app_name);
}

}  // namespace qm::platform
