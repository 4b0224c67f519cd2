/*
 * Feeds triage work to the GPU queue and runs it when its turn comes. On each tick the scanner
 * loads the configuration, asks the registry index for the waiting notes and queues those the
 * queue does not hold yet. The worker built here is later called with a note and hands it to the
 * triage processor.
 */
#include "daemon/triage_tasks.hpp"

#include <condition_variable>
#include <mutex>

#include "base/log.hpp"
#include "integrations/ollama_client.hpp"
#include "registry/queries.hpp"
#include "utils/config_service.hpp"
#include "utils/periodic.hpp"
#include "utils/task_pool.hpp"
#include "workers/triage_processor.hpp"

namespace qm::triage_tasks {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("triage_tasks");
  return l;
}

}  // namespace

Result<std::vector<fs::path>> find_pending(RegistrySlot& registry) {
  auto rows = QM_TRY(registry.with_index([](const RegistryIndex* index) {
    return index ? registry::triage_queue(*index)
                 : Result<std::vector<std::string>>(fail("Registry index not initialized"));
  }));
  std::vector<fs::path> paths;
  paths.reserve(rows.size());
  for (auto& row : rows)
    paths.emplace_back(std::move(row));
  return paths;
}

std::size_t scan_once(gpu_scheduler::GpuScheduler& queue, RegistrySlot& registry,
                      const AppConfig& config) {
  if (!config.triage_enabled) return 0;
  // The comparison is strict: with 9 triage requests waiting the tick still scans and may add ten,
  // making 19, while with 10 it stops here before touching the index.
  if (queue.queue_summary().triage > kQueuedThreshold) return 0;
  auto pending = find_pending(registry);
  if (!pending) {
    logger()->debug("Triage scanner: failed to find pending: {}", pending.error().display());
    return 0;
  }
  std::size_t queued = 0;
  for (auto& path : *pending) {
    if (queued == kPerTickLimit) break;
    // A note already in the queue is passed over before the count, so it does not use up one of
    // the tick's ten places.
    if (queue.is_queued(path)) continue;
    queue.enqueue_request(std::nullopt, config.triage_model, std::move(path),
                          gpu_scheduler::WorkType::Triage, gpu_scheduler::Priority::Normal);
    ++queued;
  }
  return queued;
}

void run_scanner(gpu_scheduler::GpuScheduler& queue, RegistrySlot& registry, std::stop_token stop) {
  const auto start = periodic::Clock::now();
  auto due = start;
  while (!stop.stop_requested()) {
    // A configuration that fails to load costs this tick only; the deadline still moves on and the
    // next tick asks for it again.
    if (auto config = config_service::load_config()) scan_once(queue, registry, *config);
    due = periodic::next_deadline(periodic::MissedTick::Burst, start, kScanPeriod, due,
                                  periodic::Clock::now());
    if (!periodic::sleep_until(due, stop)) return;
  }
}

void spawn_scanner(std::shared_ptr<gpu_scheduler::GpuScheduler> queue,
                   std::shared_ptr<DaemonState> state) {
  task_pool::spawn([queue = std::move(queue), state = std::move(state)](std::stop_token stop) {
    task_pool::BlockingSection long_running;
    run_scanner(*queue, *state->registry, stop);
    if (!stop.stop_requested()) logger()->error("Triage scanner exited unexpectedly");
  });
}

decltype(gpu_scheduler_loop::Workers::triage) make_worker(const std::shared_ptr<DaemonState>& state,
                                                          std::string ollama_base_url) {
  auto client = std::make_shared<ollama_client::OllamaClient>(std::move(ollama_base_url));
  std::shared_ptr<EventEmitter> events = state->events;
  // The lambda holds both shared pointers, so the raw pointers handed on below stay valid while
  // the worker exists. The model and the other settings come from each call's configuration,
  // whereas the base URL was fixed when the worker was made.
  return [client, events](const fs::path& note, const AppConfig& config) -> Status {
    return triage_processor::triage_asset({
        .model = config.triage_model,
        .life_domains = config.life_domains,
        .auto_reminders = config.triage_auto_reminders,
        .note = note,
        .vault_root = app_config::notes_dir(config),
        .client = client.get(),
        .events = events.get(),
    });
  };
}

}  // namespace qm::triage_tasks
