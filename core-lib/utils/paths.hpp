#pragma once
// Where the daemon keeps its files outside the vault: the installation's
// names, the per-user log, cache and data folders, the per-vault cache folder
// (shared with the desktop application), program lookup beside the daemon,
// the edition markers of a vault and the move of its legacy hidden folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "utils/platform.hpp"

namespace qm::paths {

/// $QUILLMERE_APP_NAME when set to non-empty UTF-8 text, else "Quillmere".
const std::string& app_name();
/// $QUILLMERE_BUNDLE_ID under the same conditions, else kDefaultBundleId.
const std::string& bundle_id();
inline constexpr std::string_view kDefaultBundleId = "app.quillmere.Quillmere";
/// The machine's host name, normalised by host_slug; "unknown-mac" when it
/// cannot be read. Computed once per process.
const std::string& host_name();

/// Lower-cases ASCII letters, turns every run of other characters into one
/// '-', trims '-' at both ends; "unknown-mac" when nothing is left.
std::string host_slug(std::string_view name);
/// host_slug of a raw host name, after removing one ".local" ending.
std::string host_name_from_raw(std::string_view raw);

/// The user's home folder: $HOME when set and not empty, else the account's
/// home from the user database; none when neither is known.
std::optional<std::string> home_dir();
/// The account's home folder from the user database alone (no environment).
std::optional<std::string> account_home_dir();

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

enum class KeyRule { Posix, Windows };
/// The key of a vault root under the cache folder's "vaults":
/// D:\Archive\Vault -> D__Archive_Vault, /Users/me/Vault/ -> _Users_me_Vault.
std::string vault_key(std::string_view path_text, KeyRule rule = KeyRule::Windows);

/// Moves an index left by older versions directly in the cache folder into
/// the keyed per-vault folder (main file, then -wal, then -shm).
void migrate_legacy_index(const std::filesystem::path& cache_dir,
                          const std::filesystem::path& keyed_dir);

inline constexpr std::string_view kRegistryIndexFile = "registry_index.sqlite";
inline constexpr std::string_view kDaemonPortFile = "daemon.port";
inline constexpr std::string_view kAgentCwdFolder = "agent-cwd";

/// The per-vault cache folder of a vault root: cache folder / "vaults" /
/// vault_key(root). This rule is shared with the desktop application, which
/// looks for "daemon.port" there; both programs call this one function.
std::filesystem::path vault_cache_dir_for(const std::filesystem::path& cache_dir,
                                          const std::filesystem::path& vault_root);

/// The per-vault cache folder of the configured vault, resolved afresh on
/// every call and created when missing; never fails. Without a configured
/// vault: the cache folder itself, or, when QM_CONFIG_DIR is set, a folder
/// keyed on the configuration directory. The first keyed resolution in a
/// process moves a legacy index into place.
std::filesystem::path vault_cache_dir();

/// vault_cache_dir() / "agent-cwd", created when missing (a failure is
/// ignored): the daemon's working directory and where agent runs start.
std::filesystem::path agent_cwd();

/// The active identity's folder of the configuration on disk, with this
/// host's name; none when the configuration does not load or has no active
/// identity.
std::optional<std::string> get_current_identity_folder();
/// The folders the workers scan for the current identity (see dated_paths);
/// empty, with a warning, when there is no current identity.
std::vector<std::filesystem::path> media_dirs_for_processing(const std::filesystem::path& registry);
std::vector<std::filesystem::path> photo_dirs_for_processing(const std::filesystem::path& registry);
std::vector<std::filesystem::path> voice_dirs_for_processing(const std::filesystem::path& registry);

/// Editions, by the hidden marker folder at the top of a vault, in the order
/// the markers are tested.
enum class Edition { Quillmere, Scribewell, Tallyhand, Tendwell, Coinwise, Leadloom, Salesmith };
/// The first marker folder (an existing directory) in the fixed order decides;
/// a vault without one is a life-archive vault.
Edition vault_edition(const std::filesystem::path& vault);
/// This daemon's own hidden folder name.
inline constexpr std::string_view kEditionHiddenFolder = ".quillmere";

/// The hidden folder name of older versions.
inline constexpr std::string_view kLegacyHiddenFolder = ".quillmere";

enum class HiddenFolderMove { NothingToDo, Moved, BothExist };

struct HiddenFolderOutcome {
  HiddenFolderMove kind = HiddenFolderMove::NothingToDo;
  std::filesystem::path moved_to;  // set when kind is Moved
};

/// Moves folder / ".quillmere" to folder / `name` with one rename. Nothing to
/// do when `name` is the legacy name or the legacy folder is not a directory;
/// both exist when the target can be seen; an error when the rename fails.
Result<HiddenFolderOutcome> rename_legacy_hidden_folder(const std::filesystem::path& folder,
                                                        std::string_view name);

/// Moves a vault's legacy hidden folder to the edition's name at start-up;
/// failures are logged and start-up goes on. Empty or missing folders are
/// left alone.
void migrate_vault_config_dir(std::string_view folder);
/// One attempt of that move: the new folder when it moved, none when nothing
/// moved, or the rename's error.
Result<std::optional<std::filesystem::path>> rename_legacy_config_dir(
    const std::filesystem::path& folder, std::string_view edition_folder = kEditionHiddenFolder);

/// The full path of this process's executable file.
Result<std::filesystem::path> current_executable();
/// The folder of this process's executable, where the programs shipped with
/// the daemon are. Errors: "Failed to get executable path: {}", "No parent
/// directory for executable".
Result<std::filesystem::path> executable_dir();
/// A program file beside the daemon's own executable (PATH is not searched).
std::optional<std::string> find_executable(std::string_view name);
/// The first of name.exe, name.cmd, name.bat, name.ps1, name that is a regular
/// file in `folder`; for "tmux" the "psmux" names are tried first.
std::optional<std::string> find_executable_in_dir(const std::filesystem::path& folder,
                                                  std::string_view name);

/// Whether `path` is `root` or lies below it, compared component by component
/// as written: nothing is resolved, so callers pass real or normalised paths.
/// A trailing separator of `root` does not count.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace qm::paths
