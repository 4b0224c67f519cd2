/*
 * Turns a worker name into a running task. A constant table pairs names with plain function
 * pointers; start_worker looks the name up, then spawns a task that hands the inputs and the stop
 * token to the body found there. Ownership of the inputs moves along: from the caller into the
 * task, then into the body. kind_of reads the same table, so the two agree on what a name is.
 * vault_sync goes through a small adapter, since its run function takes an input type of its own.
 */
#include "workers/worker_manager.hpp"

#include <array>

#include "base/log.hpp"
#include "registry/slot.hpp"
#include "services/vault/vault_sync.hpp"
#include "workers/breadcrumb_processor.hpp"
#include "workers/round_scheduler.hpp"
#include "workers/geocoding_processor.hpp"
#include "workers/media_watcher.hpp"
#include "workers/metadata_enrichment_processor.hpp"
#include "workers/questions_watcher.hpp"
#include "workers/reconciler.hpp"
#include "workers/rollup_processor.hpp"
#include "workers/rollup_watcher.hpp"
#include "workers/time_logs_source_watcher.hpp"
#include "workers/time_logs_watcher.hpp"
#include "workers/time_rollup_processor.hpp"
#include "workers/utility_claude_cron.hpp"

namespace qm::worker_manager {
namespace {

// Fetched once and kept. A later log::init still changes its level, because that walks the
// registered loggers.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("worker_manager");
  return l;
}

// A worker body: receives the inputs and runs its own loop until it returns.
using Body = void (*)(worker_types::WorkerInputs inputs, std::stop_token stop);

struct Row {
  std::string_view name;
  WorkerKind kind;
  Body body;  // set exactly for WorkerKind::Body
};

void run_vault_sync(worker_types::WorkerInputs inputs, std::stop_token stop) {
  if (inputs.data_dir.empty()) {
    logger()->warn("vault_sync: no vault folder is configured");
    return;
  }
  vault_sync::WorkerInputs sync;
  sync.vault_root = inputs.data_dir;
  sync.events = std::move(inputs.events);
  // The lambda holds its own share of the registry, so the slot stays alive as long as with_index
  // does; without a registry, with_index is left as it was built.
  if (inputs.registry)
    sync.with_index = [registry = std::move(inputs.registry)](
                          const std::function<void(const RegistryIndex*)>& use) {
      registry->with_index(use);
    };
  // A failed run ends this task: the error chain is logged and nothing here starts it again.
  if (auto ended = vault_sync::run(std::move(sync), stop); !ended)
    logger()->error("vault_sync ended: {}", ended.error().display());
}

// Each worker's body is wired into its row as its subsystem lands; until then
// the row answers no task, so start-up reports the worker as not available
// instead of pretending it runs.
constexpr std::array kTable = {
    Row{"media_watcher", WorkerKind::Body, media_watcher::run},
    Row{"vault_sync", WorkerKind::Body, run_vault_sync},
    Row{"reconciler", WorkerKind::Body, reconciler::run},
    Row{"time_logs_watcher", WorkerKind::Body, time_logs_watcher::run},
    Row{"time_rollup_processor", WorkerKind::Body, time_rollup_processor::run},
    Row{"dreamer_cron", WorkerKind::Body, round_scheduler::run},
    Row{"questions_watcher", WorkerKind::Body, questions_watcher::run},
    Row{"rollup_watcher", WorkerKind::Body, rollup_watcher::run},
    Row{"rollup_processor", WorkerKind::Body, rollup_processor::run},
    Row{"geocoding_processor", WorkerKind::Body, geocoding_processor::run},
    Row{"metadata_enrichment_processor", WorkerKind::Body, metadata_enrichment_processor::run},
    Row{"breadcrumb_processor", WorkerKind::Body, breadcrumb_processor::run},
    Row{"time_logs_source_watcher", WorkerKind::Body, time_logs_source_watcher::run},
    Row{"voice_watcher", WorkerKind::NoTask, nullptr},
    Row{"photo_watcher", WorkerKind::NoTask, nullptr},
    Row{"utility_claude_cron", WorkerKind::Body, utility_claude_cron::run},
};

// The answer points into the constant table, so it does not depend on the lifetime of `name`. The
// name is a key and may differ from its body's: "dreamer_cron" finds round_scheduler::run.
const Row* find(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

}  // namespace

WorkerKind kind_of(std::string_view name) {
  const Row* row = find(name);
  return row ? row->kind : WorkerKind::Unknown;
}

std::optional<WorkerTask> start_worker(worker_types::WorkerInputs inputs) {
  const Row* row = find(inputs.name);
  if (row == nullptr) {
    logger()->error("Unknown worker name: {}", inputs.name);
    return std::nullopt;
  }
  // voice_watcher and photo_watcher end here without a log line, unlike an unknown name.
  if (row->body == nullptr) return std::nullopt;
  // Mutable, so that the inputs can be moved on into the body; the move spends them, so the lambda
  // can serve one run.
  return task_pool::spawn([body = row->body, inputs = std::move(inputs)](
                              std::stop_token stop) mutable { body(std::move(inputs), stop); });
}

}  // namespace qm::worker_manager
