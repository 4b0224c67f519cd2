#include "daemon/daemon_wiring.hpp"

#include "services/vault_layout.hpp"

namespace qm::wiring {
namespace {

Error not_built(std::string_view what) {
  return Error(std::string(kNotBuilt)).context(std::string(what));
}

}  // namespace

bool is_not_built(const Error& error) {
  return error.root_message() == kNotBuilt;
}

Result<EntityCounts> generate_entities(const std::filesystem::path&, const std::string&,
                                       const RegistryIndex&) {
  return std::unexpected(not_built("entity generation"));
}

Status run_photo_url_migration(const std::filesystem::path&, std::string_view, std::uint16_t) {
  return std::unexpected(not_built("photo-link migration"));
}

Result<bool> vlm_backend_reseed(AppConfig&, const std::optional<std::string>&) {
  return std::unexpected(not_built("vision backend reseed"));
}

Status start_caption_retry_task() {
  return std::unexpected(not_built("caption retry"));
}

Result<bool> needs_v3_folder_migration(const AppConfig&) {
  return std::unexpected(not_built("v3 folder migration"));
}

Result<V4MigrationPreview> preview_v4_migration() {
  return std::unexpected(not_built("vault-layout migration"));
}

Result<std::string> run_v4_migration(const std::string&, const std::string&, const std::string&,
                                     DaemonState&) {
  return std::unexpected(not_built("vault-layout migration"));
}

Result<std::vector<std::string>> normalized_media_folders(const AppConfig&) {
  return std::unexpected(not_built("media folders"));
}

Result<std::uint64_t> seed_demo_voice(const std::string&, const std::string&,
                                      const RegistryIndex*) {
  return std::unexpected(not_built("demo voice seed"));
}

Result<std::uint64_t> match_demo_photos(const std::string&, const std::string&,
                                        const RegistryIndex&) {
  return std::unexpected(not_built("demo photo match"));
}

Status scaffold_data_folder(const std::filesystem::path& folder) {
  return vault_layout::scaffold_data_folder(folder, /*mobile_sync=*/false);
}

Status create_vault(const std::filesystem::path& data_dir, const AppFeatures& features,
                    const std::vector<LifeDomain>& life_domains, bool notes_is_link) {
  return vault_layout::create_vault(data_dir, features, life_domains, notes_is_link);
}

Status start_session_sweeper() {
  return std::unexpected(not_built("agent session sweeper"));
}

Status start_gpu_scheduler(const std::shared_ptr<DaemonState>&) {
  return std::unexpected(not_built("GPU scheduler"));
}

Status start_resource_monitor(const std::shared_ptr<DaemonState>&) {
  return std::unexpected(not_built("resource monitor"));
}

Status start_local_llm_idle(const std::shared_ptr<DaemonState>&) {
  return std::unexpected(not_built("local-model idle manager"));
}

std::string fda_token() {
  return {};
}

std::optional<VaultSyncSnapshot> vault_sync_snapshot() {
  return std::nullopt;
}

std::optional<std::string> photos_access() {
  return std::nullopt;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

namespace {
CacheCell<std::optional<std::string>>& declined_slot() {
  static CacheCell<std::optional<std::string>> slot;
  return slot;
}
}  // namespace

void set_declined_vault_folder(std::optional<std::string> folder) {
  declined_slot().set(std::move(folder));
}

std::optional<std::string> declined_vault_folder() {
  return declined_slot().get();
}

void reap_browser_sessions() {}

}  // namespace qm::wiring
