#pragma once
// The one place where the daemon's start-up reaches subsystems that are not
// part of this build yet: entity generation, the data migrations, the
// vault-layout migration, demo data, the sidecars, the GPU scheduler, the
// resource monitor and the local-model idle manager, the browser-verification
// sessions, and the status route's sources owned by other subsystems (vault
// sync, photo-library access, the agent session host, the photo server's
// token). Each call answers kNotBuilt until its
// subsystem is wired here; callers skip the step quietly on that answer and
// report every other failure as their step says.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "models/app_config.hpp"
#include "records/vault_sync.hpp"

namespace qm::wiring {

inline constexpr std::string_view kNotBuilt = "not part of this build yet";

/// Whether an error is the not-built answer.
bool is_not_built(const Error& error);

struct EntityCounts {
  std::uint64_t people_created = 0, people_updated = 0, places_created = 0, places_updated = 0,
                groups_created = 0, groups_updated = 0, events_created = 0;
};

/// Entity notes from the index.
Result<EntityCounts> generate_entities(const std::filesystem::path& registry_dir,
                                       const std::string& identity, const RegistryIndex& index);

/// The photo-link rewrite of a migration identifier ("photo_url_v1", "photo_url_v2").
Status run_photo_url_migration(const std::filesystem::path& registry_dir, std::string_view id,
                               std::uint16_t port);

/// The vision-backend check; applies its outcome to `config` and answers
/// whether it changed anything.
Result<bool> vlm_backend_reseed(AppConfig& config, const std::optional<std::string>& raw_text);

/// The caption-retry task (started detached).
Status start_caption_retry_task();

/// Whether the v3 folder migration is pending.
Result<bool> needs_v3_folder_migration(const AppConfig& config);

struct V4MigrationPreview {
  std::vector<std::string> old_folders;
  std::vector<std::string> legacy_dirs;
  std::string identity_id;
  std::string identity_display_name;
  std::size_t recommended_primary_idx = 0;
  bool needs_migration = false;
  bool identity_exists = false;
};
Result<V4MigrationPreview> preview_v4_migration();
Result<std::string> run_v4_migration(const std::string& primary, const std::string& identity_id,
                                     const std::string& display_name, DaemonState& state);

/// The media folders to watch: configured or default, sorted, no duplicates.
Result<std::vector<std::string>> normalized_media_folders(const AppConfig& config);

/// Demo data of a demo identity: voice memos written, retired photos pruned.
Result<std::uint64_t> seed_demo_voice(const std::string& root, const std::string& identity,
                                      const RegistryIndex* index);
Result<std::uint64_t> match_demo_photos(const std::string& root, const std::string& identity,
                                        const RegistryIndex& index);

/// The vault's folder skeleton.
Status scaffold_data_folder(const std::filesystem::path& folder);

/// Makes sure the vault's folder tree exists for the enabled features.
Status create_vault(const std::filesystem::path& data_dir, const AppFeatures& features,
                    const std::vector<LifeDomain>& life_domains, bool notes_is_link);

/// Starts the sweeper of finished agent sessions (a thread of its own).
Status start_session_sweeper();

/// Creates the GPU scheduler, publishes it in the state's slot and starts its
/// dispatch loop.
Status start_gpu_scheduler(const std::shared_ptr<DaemonState>& state);

/// The resource monitor and the local-model idle manager, each a task of its own.
Status start_resource_monitor(const std::shared_ptr<DaemonState>& state);
Status start_local_llm_idle(const std::shared_ptr<DaemonState>& state);

/// The Full Disk Access proxy's token (read from or created in its token
/// file); empty while the photo server is not part of the build.
std::string fda_token();

/// The vault-sync worker's published snapshot; none before it publishes one
/// or while it is writing it.
std::optional<VaultSyncSnapshot> vault_sync_snapshot();

/// The photo library's access state recorded for this process, if any.
std::optional<std::string> photos_access();

/// The name of the terminal multiplexer that hosts agent sessions.
std::string session_host_name();

/// The folder that the fresh-install bootstrap found occupied and left
/// untouched: a process-wide slot, empty at start.
void set_declined_vault_folder(std::optional<std::string> folder);
std::optional<std::string> declined_vault_folder();

/// Kills the vault's browser-verification terminal sessions (blocking).
void reap_browser_sessions();

}  // namespace qm::wiring
