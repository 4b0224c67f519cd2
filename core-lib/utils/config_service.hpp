#pragma once
// The daemon's one road to config.json: where it lives, a process-wide cache
// keyed on the file's identity, the defaults while it does not exist, the
// repair of outdated values on load, and saves.
//
// Every load hands out the caller's own copy; a change reaches the disk and
// the other callers only through save_config. The desktop application writes
// the same file; a load notices through the file's changed status.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/app_config.hpp"

namespace qm::config_service {

/// The hidden configuration folder names of the editions.
inline constexpr std::array<std::string_view, 7> kEditionConfigDirs = {
    ".quillmere", ".scribewell", ".tallyhandai", ".tendwell",
    ".coinwise",  ".leadloom",   ".salesmith"};

/// The full path of config.json: QM_CONFIG_DIR when set (created if missing),
/// else the per-user folder ($XDG_CONFIG_HOME, default ~/.config) / "Quillmere"
/// (created if missing), unless only ~/Quillmere/.quillmere/config.json exists.
/// Errors: "Failed to create QM_CONFIG_DIR config directory", "Could not
/// determine config directory", "Failed to create config directory".
Result<std::filesystem::path> config_file_path();

/// The folder that holds config.json, by the same rule.
Result<std::filesystem::path> config_dir();

/// The configuration (the caller's own copy). A missing file gives the
/// defaults; errors: the path errors, "Failed to read config file", "Failed to
/// parse config file" (with the reader's message as cause).
Result<AppConfig> load_config();

/// Like load_config, but when config.json exists and cannot be read or parsed,
/// answers the last record this process read from the file or saved (logging
/// a warning), so that folders derived from it stay where they were. With no
/// such record the error is returned: never a default that points elsewhere.
Result<AppConfig> load_config_or_last_good();

/// The configuration, or the defaults when it cannot be loaded: for the
/// views that show what they can and report nothing about the file.
AppConfig load_config_or_defaults();

/// Writes config.json and makes the record the cached one.
Status save_config(const AppConfig& config);

/// Changes config.json in one step that no other writer interleaves with:
/// under a lock file beside it ("config.json.lock", taken by every process
/// that changes the file this way) and this process's own lock, the file is
/// read afresh, `change` edits the record and the record is saved. A change
/// that fails saves nothing and answers its error; answers the saved record.
Result<AppConfig> update_config(const std::function<Status(AppConfig&)>& change);

/// Writes config.json (temporary file beside it, then one rename; mode 0600)
/// without touching the cache. Errors: the path errors, "Failed to write
/// config file".
Status write_config_file(const AppConfig& config);

/// Empties the cache, so that the next load reads the file afresh.
void invalidate_cache();

// One-value lookups in the configuration on disk. A configuration that does
// not load gives none (false for the switch); the caller words its own message.

/// "quillmere_path" when it is not empty.
std::optional<std::string> quillmere_path();
/// "active_identity_id" as stored, the empty text included.
std::optional<std::string> active_identity_id();
/// Whether voice memos are captured, by the feature switches in force.
bool voice_memo_capture_enabled();

/// A model name whose tag (after the last ':') has a '-'-separated piece
/// "cloud", ignoring ASCII case and surrounding white space.
bool is_cloud_model(std::string_view model);

/// The backend that the old local-agent switch stood for.
ClaudeBackend legacy_backend(bool use_local_claude, std::string_view model);

/// Whether the last component of `dir` is one of the editions' hidden
/// configuration folder names.
bool is_edition_config_dir(const std::filesystem::path& dir);

}  // namespace qm::config_service
