/*
 * Finds notes whose captions are pending and puts requests for them on the GPU queue, one limited
 * pass at a time. A pass checks the config, the circuit and the hold, then the model server, and
 * searches for notes once these have let it through; a reason to stop ends it with 0 and leaves
 * the notes for a later pass. The daemon state may be empty: its checks are then skipped and
 * requests are still queued. Notes come from the registry index when it answers, otherwise from
 * the files.
 */
#include "daemon/caption_scanner.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "daemon/local_engine.hpp"
#include "daemon/local_llm.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "integrations/vision_model_client.hpp"
#include "registry/queries.hpp"
#include "utils/config_service.hpp"
#include "utils/log_gate.hpp"
#include "utils/periodic.hpp"
#include "utils/vault_paths.hpp"
#include "utils/vault_walk.hpp"

namespace qm::caption_scanner {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("caption_scanner");
  return l;
}

// Keeps the rows of the current identity: a row whose path lies below the
// registry counts when its first folder there is the identity's.
std::vector<PendingVisualAsset> current_identity_rows(
    const fs::path& registry, const std::vector<registry::PendingItem>& rows) {
  auto identity_folder = vault_paths::get_current_identity_folder();
  // Without a known identity this stays empty and the loop keeps all rows.
  std::optional<std::string> identity;
  if (identity_folder) identity = fs::path(*identity_folder).begin()->string();
  std::vector<PendingVisualAsset> kept;
  for (const auto& row : rows) {
    fs::path note(row.file_path);
    if (identity) {
      // Compares path text alone: from /v/registry, /v/registry/ann/a.md gives ann/a.md and is
      // checked, while /v/other/b.md gives ../other/b.md, lies outside and is kept.
      auto below = note.lexically_relative(registry);
      bool under_registry = !below.empty() && *below.begin() != "..";
      if (under_registry && vault_walk::identity_id_from_path(note, registry) != identity) continue;
    }
    kept.push_back({std::move(note), row.captured_at});
  }
  return kept;
}

}  // namespace

Result<std::vector<PendingVisualAsset>> find_pending_visual_assets(const fs::path& registry,
                                                                   RegistrySlot& slot) {
  using Rows = std::vector<registry::PendingItem>;
  // The outer optional tells a missing index from a query that failed. Both lead to the file scan
  // below, while an empty list from the index is a final answer.
  auto rows = slot.with_index([](const RegistryIndex* index) -> std::optional<Result<Rows>> {
    if (!index) return std::nullopt;
    return registry::pending_visual_items(*index);
  });
  if (rows && !*rows) {
    logger()->warn("VLM: Failed to query registry index: {}", rows->error().message());
  } else if (rows && (*rows)->empty()) {
    logger()->debug("VLM processor: Registry index reports no pending visual assets");
    return std::vector<PendingVisualAsset>{};
  } else if (rows) {
    auto kept = current_identity_rows(registry, **rows);
    logger()->info("VLM scan (via index): {} pending visual assets for current account",
                   kept.size());
    return kept;
  }
  logger()->warn("VLM: Registry index unavailable, falling back to full file scan");
  return caption_file_scan::scan_pending_visual_files(registry);
}

Status reload_swiftlm_for_pending_captions(const std::shared_ptr<DaemonState>& state) {
  if (!swiftlm_sidecar::runs_here()) return fail("SwiftLM runs on Apple Silicon only");
  auto config = config_service::load_config();
  auto model = config ? config->vlm_model : std::string();
  QM_TRY(local_llm::ensure_swiftlm_running(state, model));
  logger()->info("local-llm: SwiftLM reloaded for pending captions");
  return {};
}

std::size_t run_pass(const ScannerInputs& inputs) {
  auto config = config_service::load_config();
  if (!config) return 0;
  if (!app_config::effective_features(*config).caption_photos) return 0;
  DaemonState* state = inputs.state.get();
  // Taken once for both hold checks: at 1000, a hold until 1300 ends the pass and one until 1000
  // does not.
  const auto now = daemon_state::unix_now_secs();
  if (state) {
    if (state->vlm_circuit_open.load()) {
      logger()->debug("VLM scanner: circuit open, skipping scan");
      return 0;
    }
    if (state->local_llm.held_until() > now) return 0;
  }

  const bool use_swiftlm = config->vlm_backend == VlmBackend::Swiftlm;
  auto client = vision_model_client::make_backend(use_swiftlm, ollama_sidecar::base_url(),
                                                  vision_model_client::swiftlm_base_url());
  // The listing serves as a test that the server answers; the model names are not looked at.
  if (auto listed = vision_model_client::list_models(client); !listed) {
    auto text = fmt::format("{} unreachable ({})", vision_model_client::backend_word(client),
                            listed.error().message());
    if (log_gate::should_log("vlm.scanner.backend", text))
      logger()->warn("VLM scanner: not queueing captions: {}", text);
    // Asks for the server and still ends the pass; a later one queues once the listing succeeds.
    if (!use_swiftlm && state) local_engine::ensure_ollama_running(*state);
    return 0;
  }
  const std::string model = config->vlm_model;

  auto pending = find_pending_visual_assets(inputs.registry, *inputs.registry_slot);
  if (!pending) {
    logger()->debug("VLM scanner: failed to find pending: {}", pending.error().message());
    return 0;
  }

  if (use_swiftlm && state) {
    const bool running = state->swiftlm.get() != nullptr;
    // Reloading needs pending notes, no running SwiftLM, an unload by the daemon itself and no
    // hold, so a server stopped in another way is not started from here.
    if (!pending->empty() && !running && state->local_llm.unloaded_by_daemon() &&
        state->local_llm.held_until() <= now) {
      if (auto reloaded = reload_swiftlm_for_pending_captions(inputs.state); !reloaded) {
        const std::string why = reloaded.error().display();
        if (log_gate::should_log("vlm.scanner.reload", why))
          logger()->warn("VLM scanner: SwiftLM not reloaded: {}", why);
      }
      // Nothing is queued in the pass that reloads, whether the reload worked or not.
      return 0;
    }
    if (state->swiftlm_warming.load()) return 0;
  }

  std::size_t queued = 0;
  // Notes already queued use up the limit of 40 but not that of 20: with 60 pending and the first
  // 25 queued, the pass reaches index 39 and adds 15.
  const std::size_t looked_at = std::min(pending->size(), kLookedAtPerPass);
  for (std::size_t i = 0; i < looked_at && queued < kQueuedPerPass; ++i) {
    const auto& asset = (*pending)[i];
    if (inputs.scheduler->is_queued(asset.path)) continue;
    inputs.scheduler->enqueue_request(asset.captured_at, model, asset.path,
                                      gpu_scheduler::WorkType::Vlm, gpu_scheduler::Priority::Low);
    ++queued;
  }
  return queued;
}

void run_scanner(const ScannerInputs& inputs, std::stop_token stop) {
  // The worker is a local that lives until the wait ends, and its copy of the inputs keeps the
  // shared pointers alive for the passes.
  periodic::Worker worker({"VLM scanner", kPassPeriod, periodic::MissedTick::Burst}, stop,
                          [inputs](std::stop_token) { run_pass(inputs); });
  periodic::wait_for_stop(stop);
}

}  // namespace qm::caption_scanner
