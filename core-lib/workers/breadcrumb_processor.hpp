#pragma once
// The breadcrumb processor: runs the importers of the configured breadcrumb
// sources (every hour for the active identity's enabled ones, or one source
// on request), records each source's last import, indexes the data.json the
// importer wrote and reports every import on the progress stream.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "models/breadcrumb_source.hpp"
#include "utils/app_events.hpp"
#include "workers/worker_manager.hpp"

namespace qm {
struct RegistrySlot;
}

namespace qm::breadcrumb_processor {

/// What an import needs besides the source.
struct Context {
  std::shared_ptr<EventEmitter> events;
  std::shared_ptr<RegistrySlot> registry;
  /// Empty: the importers are not part of the build, and an import only
  /// indexes the source's data.json as it already stands.
  worker_manager::ImportBreadcrumbSource importer;
};

/// One pass over the active identity's enabled sources: entries imported.
Result<std::uint64_t> sync_all(const Context& context);
/// The source with this id, whatever its identity or switch.
Result<std::uint64_t> sync_source(const std::string& source_id, const Context& context);
Result<std::uint64_t> import_source(const BreadcrumbSource& source, const std::filesystem::path& registry_dir,
                                    const std::filesystem::path& notes_dir, const Context& context);
/// Indexes "parsed-time-logs/breadcrumb-{id}/data.json" when it exists; logged.
void index_imported_entries(const std::filesystem::path& notes_dir, const std::string& source_id,
                            RegistrySlot* registry);

/// The worker "breadcrumb_processor": a pass 30 s after start, then 3600 s
/// after the end of each pass.
void run(worker_manager::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::breadcrumb_processor
