#pragma once
// Where the sidecar processes and the daemon keep their cache files.

#include <filesystem>
#include <string_view>

#include "utils/platform.hpp"

namespace qm::sidecar {

/// The per-user cache folder; touches nothing on disk.
///   Windows: home / "AppData" / "Local" / app name / "Cache"
///   macOS:   home / "Library/Caches" / bundle id
///   Linux:   xdg cache home (default home / ".cache") / app name in lower case
/// `xdg_cache_home` is $XDG_CACHE_HOME when set to an absolute path, else empty.
std::filesystem::path platform_cache_dir(const std::filesystem::path& home,
                                         std::string_view bundle_id, std::string_view app_name,
                                         Platform platform,
                                         const std::filesystem::path& xdg_cache_home = {});

}  // namespace qm::sidecar
