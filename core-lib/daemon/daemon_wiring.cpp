#include "daemon/daemon_wiring.hpp"

#include "base/log.hpp"

#include "daemon/gpu_scheduler_loop.hpp"
#include "daemon/local_llm.hpp"
#include "daemon/whisper_jobs.hpp"
#include "integrations/folder_access_token.hpp"
#include "integrations/folder_explore.hpp"
#include "services/caption_unreachable_retry.hpp"
#include "services/demo_seed.hpp"
#include "services/photo_url_migration.hpp"
#include "registry/index.hpp"
#include "services/vault_layout.hpp"
#include "services/vault_sync.hpp"
#include "utils/task_pool.hpp"
#include "workers/resource_monitor.hpp"

namespace qm::daemon_wiring {
namespace {

OptionalServices wire_services() {
  OptionalServices wired;
  wired.scaffold_data_folder = [](const std::filesystem::path& folder) {
    return vault_layout::scaffold_data_folder(folder, /*mobile_sync=*/false);
  };
  wired.create_vault = vault_layout::create_vault;
  wired.run_photo_url_migration = photo_url_migration::run_photo_url_migration;
  wired.vault_sync_snapshot = vault_sync::status_snapshot;
  wired.fda_token = [] { return folder_access_token::create_token_file(); };
  // The tools' full path policy comes with the tools; until then the least
  // of it: only absolute paths.
  wired.check_tool_path = folder_explore::refuse_relative_path;
  wired.start_gpu_scheduler = gpu_scheduler_loop::start_gpu_scheduler;
  wired.enqueue_transcription = whisper_jobs::enqueue_now;
  wired.seed_demo_voice = [](const std::string& root, const std::string& identity,
                             const RegistryIndex* index) {
    return demo_seed::seed_demo_voice(root, identity, index);
  };
  wired.match_demo_photos = [](const std::string& root, const std::string& identity,
                               const RegistryIndex& index) {
    return demo_seed::match_demo_photos(root, identity, index);
  };
  wired.start_caption_retry_task = []() -> Status {
    task_pool::spawn([] {
      auto requeued =
          caption_unreachable_retry::requeue_processing_notes(registry::default_index_path());
      auto logger = log::get("cli");
      if (!requeued)
        logger->warn("caption_unreachable_retry failed: {}", requeued.error().display());
      else if (*requeued > 0)
        logger->info("caption_unreachable_retry: {} photo notes set back to pending", *requeued);
    });
    return {};
  };
  wired.start_resource_monitor = [](const std::shared_ptr<DaemonState>&) -> Status {
    task_pool::spawn([](std::stop_token stop) { resource_monitor::run(stop); });
    return {};
  };
  wired.start_local_llm_idle = [](const std::shared_ptr<DaemonState>& state) -> Status {
    task_pool::spawn([state](std::stop_token stop) { local_llm::run_idle_manager(state, stop); });
    return {};
  };
  return wired;
}

}  // namespace

const OptionalServices& services() {
  // A subsystem sets its members here when it becomes part of the build.
  static const OptionalServices wired = wire_services();
  return wired;
}

// Agent sessions run in tmux on this platform.
std::string session_host_name() {
  return "tmux";
}

}  // namespace qm::daemon_wiring
