#pragma once
// Where the daemon's log files live.

#include <filesystem>
#include <string_view>

#include "utils/platform.hpp"

namespace qm::support {

/// The per-user log folder; touches nothing on disk.
///   Windows: home / "AppData" / "Local" / app name / "Logs"
///   macOS:   home / "Library/Logs" / bundle id
///   Linux:   xdg state home (default home / ".local/state") / app name in
///            lower case / "Logs"
/// `xdg_state_home` is $XDG_STATE_HOME when set to an absolute path, else empty.
std::filesystem::path platform_logs_dir(const std::filesystem::path& home,
                                        std::string_view bundle_id, std::string_view app_name,
                                        Platform platform,
                                        const std::filesystem::path& xdg_state_home = {});

}  // namespace qm::support
