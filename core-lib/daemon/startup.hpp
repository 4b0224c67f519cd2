#pragma once
// Start-up steps of the daemon command around the index: the fresh-install
// bootstrap, the start-up data corrections and the decision to hold the
// workers while a migration or onboarding waits.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "models/app_config.hpp"

namespace qm::startup {

/// The process's current directory as text, or "?".
std::string current_dir_text();

/// Whether the configuration is a fresh install that the bootstrap sets up.
bool needs_fresh_install_bootstrap(const AppConfig& config,
                                   const std::optional<std::string>& active_identity);

/// Sets up a data folder in the home folder, a personal identity and its
/// iCloud source, saves the configuration and scaffolds the folder. Errors:
/// "Could not resolve home directory", "Failed to persist fresh-install bootstrap".
Status fresh_install_bootstrap(AppConfig& config);

/// The folder that the fresh-install bootstrap found occupied and left
/// untouched: a process-wide slot, empty at start, that GET /status reports.
void set_declined_vault_folder(std::optional<std::string> folder);
std::optional<std::string> declined_vault_folder();

/// The one-time corrections and the every-start photo-reading correction;
/// each failure only warns. `slot` is the daemon's index, which the caption
/// retry reads.
void run_startup_corrections(const std::filesystem::path& registry_dir, std::uint16_t port,
                             std::shared_ptr<RegistrySlot> slot);

/// Whether a vault-layout migration (v3 or v4) is pending; false while
/// neither is part of the build.
bool layout_migration_pending(const AppConfig& config);

/// Whether the start is held (a migration pending, or pre-onboarding). Prints
/// the banner and the hold lines; with `force_migrate` runs a pending
/// vault-layout migration, whose failure is the only error.
Result<bool> decide_hold(bool force_migrate, bool pre_onboarding,
                         const std::shared_ptr<DaemonState>& state);

}  // namespace qm::startup
