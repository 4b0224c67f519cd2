#pragma once
// Where a vault's files live outside the vault: the per-vault cache folder
// (shared with the desktop application) and what it holds, the folders the
// workers scan for the current identity, and the marker that makes a vault
// the made-up demo household.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
struct AppConfig;
}

namespace qm::vault_paths {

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

/// The active identity's question cards: registry folder / identity id /
/// "questions"; none without an active identity.
std::optional<std::filesystem::path> questions_dir(const AppConfig& config);

/// The question cards of the identity whose data lies in `vault`: registry
/// folder / active identity (as configured) / "questions", when the
/// configuration loads, its vault folder and `vault` both resolve to the same
/// folder and its active identity is not blank; none otherwise.
std::optional<std::filesystem::path> questions_dir_for_vault(const std::filesystem::path& vault);

/// Whether the vault is the made-up demo household: its ".coinwise" folder
/// holds a file (not a folder) "demo-household". False when that cannot be
/// read. Both programs send nothing on its behalf.
bool is_demo_household(const std::filesystem::path& vault);

}  // namespace qm::vault_paths
