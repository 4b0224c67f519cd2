// The two progress sinks of a rebuild and the rebuild job behind
// POST /index/rebuild.
#include <iostream>

#include "registry/internal.hpp"
#include "utils/app_events.hpp"

namespace qm::registry {

ProgressSink report_index_progress() {
  // Only the message is printed, while the event carries the percentage too. It goes under
  // "progress" here but under "progress_percent" in the rebuild sink, so the two payloads are not
  // interchangeable.
  return [](uint32_t pct, const std::string& msg) {
    std::cerr << fmt::format("  {}\n", msg);
    app_events::emit("index-progress", nlohmann::json{{"message", msg}, {"progress", pct}});
  };
}

ProgressSink report_rebuild_progress(EventEmitter& emitter) {
  // The emitter is captured by reference, so the sink must not be called once the emitter is gone.
  return [&emitter](uint32_t pct, const std::string& msg) {
    emitter.emit("index-rebuild-progress",
                 nlohmann::json{{"message", msg}, {"progress_percent", pct}});
  };
}

void index_rebuild_job(const RegistryIndex* index, EventEmitter& emitter) {
  emitter.emit("index-rebuild-started", nlohmann::json::object());
  // "index-rebuild-started" has gone out by now, so each early return sends "index-rebuild-error"
  // to close the sequence for a listener.
  if (index == nullptr) {
    emitter.emit("index-rebuild-error", nlohmann::json{{"error", "Index not initialized"}});
    return;
  }
  emitter.emit("index-rebuild-progress", nlohmann::json{{"message", "Waiting for index lock\u2026"},
                                                        {"progress_percent", 0}});
  auto n = build_full_index(*index, report_rebuild_progress(emitter));
  if (!n) {
    emitter.emit("index-rebuild-error", nlohmann::json{{"error", n.error().message()}});
    return;
  }
  if (auto r = reset_stale_processing(*index); !r)
    logger()->warn("Failed to reset stale processing entries after rebuild: {}",
                   r.error().display());
  // Sent before complete_indexes, so listeners need not wait for the secondary indexes; a failure
  // there is only logged.
  emitter.emit("index-rebuild-complete", nlohmann::json{{"total_items", *n}});
  if (auto built = complete_indexes(*index); !built)
    logger()->warn("Failed to build the secondary indexes after the rebuild: {}",
                   built.error().display());
}

}  // namespace qm::registry
