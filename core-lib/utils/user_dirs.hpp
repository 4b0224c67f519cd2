#pragma once
// The installation's names and the per-user folders the daemon keeps its
// files in outside the vault: home, logs, cache and data.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/platform.hpp"

namespace qm::user_dirs {

/// $QUILLMERE_APP_NAME when set to non-empty UTF-8 text, else "Quillmere".
const std::string& app_name();
/// $QUILLMERE_BUNDLE_ID under the same conditions, else kDefaultBundleId.
const std::string& bundle_id();
inline constexpr std::string_view kDefaultBundleId = "app.quillmere.Quillmere";
/// The file in the app's local data folder that holds the secret carrying
/// the person's answers to round-permission cards (the daemon writes it,
/// 0600, at every start; the desktop application reads it).
inline constexpr std::string_view kAnswerTokenFile = ".answer-token";

/// The user's home folder: $HOME when set and not empty, else the account's
/// home from the user database; none when neither is known.
std::optional<std::string> home_dir();
/// The account's home folder from the user database alone (no environment).
std::optional<std::string> account_home_dir();

/// The folder of one XDG user-dirs entry ("XDG_PICTURES_DIR") from
/// user-dirs.dirs, else home / fallback; none without a home. An entry that
/// names the home itself stands for "no such folder" and gives the fallback.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key, std::string_view fallback);

/// The per-user log folder (never created here).
std::filesystem::path app_logs_dir();
/// The per-user cache folder.
std::filesystem::path app_cache_dir();
/// The per-user data folder: $XDG_DATA_HOME / app on Linux, the platform's
/// application-data folder keyed by the bundle id elsewhere.
std::filesystem::path app_data_dir();
/// The app's local data folder, for files that stay on this computer (the
/// folder-access token, the explore cache): the data folder on Linux, which
/// has no separate local one.
std::filesystem::path app_local_data_dir();
/// The speech models' folder in the per-user local data folder
/// ($XDG_DATA_HOME, else home / ".local/share"); error "Could not find local
/// data directory" without a home. The daemon keeps its models there and the
/// desktop application removes them.
Result<std::filesystem::path> speech_models_dir();

// The same folders for a given home, installation and platform; they touch
// nothing on disk. An `xdg_*` argument is the XDG variable's value when set to
// an absolute path, else empty.

/// The per-user log folder:
///   Windows: home / "AppData" / "Local" / app name / "Logs"
///   macOS:   home / "Library/Logs" / bundle id
///   Linux:   xdg state home (default home / ".local/state") / app name in
///            lower case / "Logs"
std::filesystem::path platform_logs_dir(const std::filesystem::path& home,
                                        std::string_view bundle_id, std::string_view app_name,
                                        Platform platform,
                                        const std::filesystem::path& xdg_state_home = {});
/// The per-user cache folder:
///   Windows: home / "AppData" / "Local" / app name / "Cache"
///   macOS:   home / "Library/Caches" / bundle id
///   Linux:   xdg cache home (default home / ".cache") / app name in lower case
std::filesystem::path platform_cache_dir(const std::filesystem::path& home,
                                         std::string_view bundle_id, std::string_view app_name,
                                         Platform platform,
                                         const std::filesystem::path& xdg_cache_home = {});
std::filesystem::path platform_data_dir(const std::filesystem::path& home,
                                        std::string_view bundle_id, std::string_view app_name,
                                        Platform platform,
                                        const std::filesystem::path& xdg_data_home = {});

}  // namespace qm::user_dirs
