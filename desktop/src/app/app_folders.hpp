#pragma once
// Where the desktop application keeps its per-user files, and which vault it
// serves. The vault comes from the first --vault argument (read once, at the
// very start) or is the product folder in the home folder. The per-user
// folders are the daemon's own (utils/user_dirs, utils/vault_paths), so both
// programs agree on where the port file and the logs lie.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::app_folders {

/// The value the arguments (after the program name) give the vault: the first
/// argument that is exactly "--vault" (then the next argument) or begins with
/// "--vault=" decides; a missing or blank value gives none. Later ones are
/// ignored; the value is kept untrimmed.
std::optional<std::string> vault_argument_value(std::span<const std::string> args);

/// Whether any argument is exactly "--vault" or begins with "--vault=",
/// whatever its value.
bool has_vault_argument(std::span<const std::string> args);

/// Fixes the process's vault value; the first call wins.
void fix_vault_value(std::optional<std::string> value);
/// The fixed vault value, when one is in force.
std::optional<std::string> vault_value();

/// $HOME (else the account's home), or the empty path.
std::filesystem::path home_dir();
/// home / "Quillmere".
std::filesystem::path default_vault_dir();
/// The vault value when one is in force, else the default vault folder.
std::filesystem::path vault_root();

/// True when the folder holds a folder ".quillmere" or a folder "Registry".
bool is_vault_folder(const std::filesystem::path& folder);

/// The per-user folders (not created here).
std::filesystem::path logs_dir();
std::filesystem::path cache_dir();
/// The per-vault cache folder the daemon of `vault` keeps its port file in.
std::filesystem::path vault_cache_dir(const std::filesystem::path& vault);
/// The vault's daemon.port.
std::filesystem::path port_file_path(const std::filesystem::path& vault);
/// The port the vault's port file names; none when it is missing or bad.
std::optional<std::uint16_t> daemon_port(const std::filesystem::path& vault);

/// The folder a session that is not a vault session starts in: the agent
/// working folder, refused when blank or when it names the home folder
/// (compared trimmed, without trailing separators, "\\" as "/", lower-cased).
Result<std::filesystem::path> resolve_session_folder(const std::filesystem::path& agent_cwd,
                                                                         const std::filesystem::path& home);

/// Makes the vault's agent working folder (created when missing) this
/// process's current folder, so that programs started later without a folder
/// of their own never run in the home folder or wherever the app was
/// launched from. Never fails: one "floor" line in the log says what became
/// of it.
void enter_working_folder(const std::filesystem::path& vault);

/// The vault's hidden folder, which the daemon uses as its QM_CONFIG_DIR.
std::filesystem::path config_dir(const std::filesystem::path& vault);

}  // namespace qm::app_folders
