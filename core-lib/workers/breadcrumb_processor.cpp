/*
 * Imports breadcrumbs in a loop until the stop token fires, handing each pass the event stream and
 * index slot the worker was given.
 */
#include "workers/breadcrumb_processor.hpp"

#include "base/log.hpp"
#include "services/importers/breadcrumb_import.hpp"
#include "utils/periodic.hpp"

namespace qm::breadcrumb_processor {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("breadcrumb_processor");
  return l;
}

}  // namespace

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  const auto interval = worker_types::period_or_override(std::chrono::seconds(3600));
  logger()->info("breadcrumb_processor: starting (interval={}s)",
                 std::chrono::duration_cast<std::chrono::seconds>(interval).count());
  // Each pass dereferences both pointers, so a worker that lacks either one ends here.
  if (!inputs.events || !inputs.registry) {
    logger()->warn("breadcrumb_processor: no event stream or index slot; not running");
    return;
  }
  // The shorter wait wins: 30 s with the default 3600 s, but 5 s when the interval is overridden
  // to 5 s.
  if (!periodic::sleep_for(std::min<std::chrono::milliseconds>(interval, std::chrono::seconds(30)), stop)) return;
  // One source's failure is logged by the sync and does not stop the others.
  do {
    breadcrumb_import::manual_sync(std::nullopt, *inputs.events, *inputs.registry);
  } while (periodic::sleep_for(interval, stop));
}

}  // namespace qm::breadcrumb_processor
