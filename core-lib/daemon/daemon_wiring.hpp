#pragma once
// The one place where the daemon reaches subsystems that are not part of this
// build yet: entity generation, the data migrations, the vault-layout
// migration and the vault's folders, demo data, the GPU scheduler, the
// question cards answered by a recording, the resource monitor and the
// local-model idle manager, the agent sessions, the browser-verification
// sessions, and the status route's sources owned by other subsystems (vault
// sync, photo-library access, the photo server's token).
//
// Each of them is one member of `OptionalServices`, empty until its subsystem
// is wired in `services()` (daemon_wiring.cpp). A caller skips its step
// quietly while the member is empty, and reports every failure of a wired
// service as its step says.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "integrations/photo_files.hpp"
#include "models/app_config.hpp"
#include "records/vault_sync_snapshot.hpp"

namespace qm::daemon_wiring {

struct EntityCounts {
  std::uint64_t people_created = 0, people_updated = 0, places_created = 0, places_updated = 0,
                groups_created = 0, groups_updated = 0, events_created = 0;
};

/// What the vault-layout (v4) migration would do.
struct V4MigrationPreview {
  std::vector<std::string> old_folders;
  std::vector<std::string> legacy_dirs;
  std::string identity_id;
  std::string identity_display_name;
  std::size_t recommended_primary_idx = 0;
  bool needs_migration = false;
  bool identity_exists = false;
};

/// One of the person's known places of the knowledge graph.
struct KnownPlace {
  std::string name;
  double latitude = 0, longitude = 0;
  double radius_meters = 0;
};

/// Starts a task of its own for the daemon.
using TaskStarter = std::function<Status(const std::shared_ptr<DaemonState>& state)>;

struct OptionalServices {
  // ---- the index's neighbours
  /// Entity notes from the index.
  std::function<Result<EntityCounts>(const std::filesystem::path& registry_dir,
                                     const std::string& identity, const RegistryIndex& index)>
      generate_entities;
  /// The photo-link rewrite of a migration identifier ("photo_url_v1", "photo_url_v2").
  std::function<Status(const std::filesystem::path& registry_dir, std::string_view id,
                       std::uint16_t port)>
      run_photo_url_migration;

  // ---- start-up corrections of the configuration
  /// The vision-backend check; applies its outcome to `config` and answers
  /// whether it changed anything.
  std::function<Result<bool>(AppConfig& config, const std::optional<std::string>& raw_text)>
      vlm_backend_reseed;

  // ---- the vault's layout (both migration members are set together)
  /// Whether the v3 folder migration is pending.
  std::function<Result<bool>(const AppConfig& config)> needs_v3_folder_migration;
  std::function<Result<V4MigrationPreview>()> preview_v4_migration;
  std::function<Result<std::string>(const std::string& primary, const std::string& identity_id,
                                    const std::string& display_name, DaemonState& state)>
      run_v4_migration;
  /// The known places of the knowledge graph, read from the notes folder
  /// (the geocoding worker names photos taken inside one).
  std::function<Result<std::vector<KnownPlace>>(const std::filesystem::path& notes_dir)>
      load_places;
  /// The vault's folder skeleton.
  std::function<Status(const std::filesystem::path& folder)> scaffold_data_folder;
  /// Makes sure the vault's folder tree exists for the enabled features.
  std::function<Status(const std::filesystem::path& data_dir, const AppFeatures& features,
                       const std::vector<LifeDomain>& life_domains, bool notes_is_link)>
      create_vault;

  // ---- demo data of a demo identity
  /// Writes the demo voice memos; answers how many.
  std::function<Result<std::uint64_t>(const std::string& root, const std::string& identity,
                                      const RegistryIndex* index)>
      seed_demo_voice;
  /// Prunes retired demo photos; answers how many.
  std::function<Result<std::uint64_t>(const std::string& root, const std::string& identity,
                                      const RegistryIndex& index)>
      match_demo_photos;

  // ---- tasks of their own
  /// The caption-retry task (started detached).
  std::function<Status()> start_caption_retry_task;
  /// The sweeper of finished agent sessions (a thread of its own).
  std::function<Status()> start_session_sweeper;
  /// Creates the GPU scheduler, publishes it in the state's slot and starts
  /// its dispatch loop.
  TaskStarter start_gpu_scheduler;
  /// Queues one note for transcription on the running GPU scheduler at once
  /// (the retry, re-transcribe and import routes): note path, speech model,
  /// capture time in Unix seconds. Answers whether a scheduler took it.
  std::function<bool(DaemonState& state, const std::filesystem::path& note,
                     const std::string& model, std::optional<std::int64_t> captured_at)>
      enqueue_transcription;
  /// Answers the question card that waits for a transcribed recording with
  /// its words (a recording without words leaves the card unlinked):
  /// registry folder, note, transcript. Its outcome is not looked at.
  std::function<void(const std::filesystem::path& registry_dir, const std::filesystem::path& note,
                     const std::optional<std::string>& words)>
      answer_with_recording;
  /// The resource monitor and the local-model idle manager, each a task of its own.
  TaskStarter start_resource_monitor;
  TaskStarter start_local_llm_idle;
  /// Kills the vault's browser-verification terminal sessions (blocking).
  std::function<void()> reap_browser_sessions;

  // ---- sources of the status routes (empty: the value is left out)
  /// The Full Disk Access proxy's token (read from or created in its token file).
  std::function<std::string()> fda_token;
  /// The vault-sync worker's published snapshot; none before it publishes
  /// one or while it is writing it.
  std::function<std::optional<VaultSyncSnapshot>()> vault_sync_snapshot;
  /// The photo library's access state recorded for this process, if any.
  std::function<std::optional<std::string>()> photos_access;

  // ---- the tools' path policy
  /// Whether a tool (and the folder explore) may read a path: none, or the
  /// refusal text.
  std::function<std::optional<std::string>(std::string_view path)> check_tool_path;

  // ---- the photo library's access probe (blocking: it may run the probe helper)
  /// Whether photos may be read; the live-photo route refuses without it.
  std::function<photo_files::PhotosAccess()> photos_access_status;
};

/// The process's optional services, filled once on first use.
const OptionalServices& services();

/// The name of the terminal multiplexer that hosts agent sessions.
std::string session_host_name();

}  // namespace qm::daemon_wiring
