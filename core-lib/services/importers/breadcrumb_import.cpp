/*
 * Runs breadcrumb imports and reports them through events, the log and the configuration. The
 * syncs load the configuration, choose sources by id or by active identity, and hand each to
 * import_source, which runs the importer, then the time stamp, then the indexing. An importer
 * failure ends the step before the stamp, so the source keeps its earlier import time. A failed
 * stamp or a failed indexing is only logged, and the import still counts as done.
 */
#include "services/importers/breadcrumb_import.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"

namespace qm::breadcrumb_import {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("breadcrumb_import");
  return l;
}

importers::Folders folders_of(const AppConfig& config) {
  return {app_config::registry_dir(config), app_config::notes_dir(config)};
}

// Turns an exception from an importer into an ordinary error, so that import_source can still emit
// its "-error" event and manual_sync can go on to the next source.
Result<std::uint64_t> run_guarded(const BreadcrumbSource& source,
                                  const importers::Folders& folders) {
  try {
    return importers::run_importer(source, folders);
  } catch (const std::exception& e) {
    return fail("Importer task panicked: {}", e.what());
  } catch (...) {
    return fail("Importer task panicked: unknown exception");
  }
}

// Finds the source again by id inside the update, because the caller holds only a copy of the
// record and a change to that copy would not be saved. An id that is no longer configured changes
// nothing and is not reported. The time is read here, after the importer has returned.
void stamp_import_time(const std::string& id) {
  const std::string now = utc_time::now_rfc3339();
  auto saved = config_service::update_config([&](AppConfig& config) -> Status {
    for (auto& s : config.breadcrumb_sources)
      if (s.id == id) s.last_imported_at = now;
    return {};
  });
  if (!saved)
    logger()->warn("breadcrumb_import: could not stamp the import of {}: {}", id,
                   saved.error().display());
}

}  // namespace

// Returns nothing to its caller: a missing file, or one whose existence cannot be checked, is
// passed over silently, and the other outcomes go to the log.
void index_data_file(const fs::path& file, RegistrySlot& registry) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  registry.with_index([&](const RegistryIndex* index) {
    // The slot hands over a null pointer while no index is open. The data file is already written
    // by then, so the import itself loses nothing.
    if (!index) {
      logger()->warn("breadcrumb_processor: index not open yet, {} waits for the next rebuild",
                     file.string());
      return;
    }
    auto indexed = registry::index_time_log_file(*index, file);
    if (indexed)
      logger()->info("breadcrumb_processor: indexed {} entries of {}", *indexed, file.string());
    else
      logger()->warn("breadcrumb_processor: could not index {}: {}", file.string(),
                     indexed.error().display());
  });
}

// Both tests must hold. The comparison is exact, so the empty identity that manual_sync passes
// when none is active matches only sources whose identity_id is empty too.
std::vector<BreadcrumbSource> sources_to_sync(const std::vector<BreadcrumbSource>& sources,
                                              const std::string& identity) {
  std::vector<BreadcrumbSource> chosen;
  for (const auto& s : sources)
    if (s.enabled && s.identity_id == identity) chosen.push_back(s);
  return chosen;
}

Result<std::uint64_t> import_source(const BreadcrumbSource& source,
                                    const importers::Folders& folders, EventEmitter& events,
                                    RegistrySlot& registry) {
  const std::string prefix = fmt::format("breadcrumb-import-{}", source.id);
  events.emit(prefix + "-started", {{"source_id", source.id},
                                    {"label", source.label},
                                    {"source_type", importers::kind_name(source.source_type)}});
  auto count = run_guarded(source, folders);
  if (!count) {
    // The text is rendered once, so the event's listeners and the caller get the same message.
    const std::string error = count.error().display();
    events.emit(prefix + "-error",
                {{"source_id", source.id}, {"label", source.label}, {"error", error}});
    return fail(error);
  }
  // Stamped only after success: the chat importers ask their tools for what came after
  // last_imported_at, so a stamp on a failed import would make the next one pass over messages
  // that were not stored.
  stamp_import_time(source.id);
  index_data_file(importers::data_file(folders.notes_dir, source.id), registry);
  events.emit(prefix + "-complete",
              {{"source_id", source.id}, {"label", source.label}, {"count", *count}});
  logger()->info("breadcrumb_processor: imported {} entries from '{}' ({})", *count, source.label,
                 source.id);
  return count;
}

// Reads the configuration anew on each call and runs the first source with this id. The enabled
// flag and the identity are not looked at here, so a disabled source can still be synced by its
// id.
Result<std::uint64_t> sync_source(const std::string& id, EventEmitter& events,
                                  RegistrySlot& registry) {
  auto config = config_service::load_config();
  if (!config) return fail(config.error().message());
  for (const auto& s : config->breadcrumb_sources)
    if (s.id == id) return import_source(s, folders_of(*config), events, registry);
  return fail("Source {} not found", id);
}

void initial_sync(const std::string& id, EventEmitter& events, RegistrySlot& registry) {
  if (auto r = sync_source(id, events, registry); !r)
    logger()->error("Initial breadcrumb sync for new source {} failed: {}", id,
                    r.error().display());
}

void manual_sync(const std::optional<std::string>& id, EventEmitter& events,
                 RegistrySlot& registry) {
  if (id) {
    if (auto r = sync_source(*id, events, registry); !r)
      logger()->error("Manual breadcrumb sync for {} failed: {}", *id, r.error().display());
    return;
  }
  // Without an id the configuration is loaded once, and its folders and active identity serve the
  // whole run.
  auto config = config_service::load_config();
  if (!config) {
    logger()->error("Manual breadcrumb sync-all failed: {}", config.error().message());
    return;
  }
  const importers::Folders folders = folders_of(*config);
  // sources_to_sync returns copies, so the list being walked stays as it was while each import
  // stamps the saved configuration.
  for (const auto& source :
       sources_to_sync(config->breadcrumb_sources, config->active_identity_id.value_or(""))) {
    if (auto r = import_source(source, folders, events, registry); !r)
      logger()->error("breadcrumb_processor: source '{}' ({}) failed: {}", source.label, source.id,
                      r.error().display());
  }
}

}  // namespace qm::breadcrumb_import
