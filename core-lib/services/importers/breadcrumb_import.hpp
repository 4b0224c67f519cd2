#pragma once
// The import step of breadcrumb sources, and the syncs that run it: one
// source by its id, or every enabled source of the active identity, one
// after another. A step emits "breadcrumb-import-{id}-started", runs the
// source's importer, stamps the source's "last_imported_at" on success,
// indexes its data.json and emits "-complete" (or "-error" when the
// importer fails). The syncs are blocking; the routes run them as tasks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "models/breadcrumb_source.hpp"
#include "registry/slot.hpp"
#include "services/importers/importers.hpp"
#include "utils/app_events.hpp"

namespace qm::breadcrumb_import {

/// The enabled sources whose identity_id equals `identity`, in order.
std::vector<BreadcrumbSource> sources_to_sync(const std::vector<BreadcrumbSource>& sources,
                                              const std::string& identity);

/// The whole import step of one source (a copy of its record).
Result<std::uint64_t> import_source(const BreadcrumbSource& source,
                                    const importers::Folders& folders, EventEmitter& events,
                                    RegistrySlot& registry);

/// Looks the source up in the configuration ("Source {} not found") and
/// runs its import step.
Result<std::uint64_t> sync_source(const std::string& id, EventEmitter& events,
                                  RegistrySlot& registry);

/// Indexes a source's data file when it exists (the outcome is logged).
void index_data_file(const std::filesystem::path& file, RegistrySlot& registry);

/// The first import of a source just added; a failure is logged.
void initial_sync(const std::string& id, EventEmitter& events, RegistrySlot& registry);

/// One source when an id is given, else every enabled source of the active
/// identity; failures are logged, and one failing source does not stop the
/// others.
void manual_sync(const std::optional<std::string>& id, EventEmitter& events,
                 RegistrySlot& registry);

}  // namespace qm::breadcrumb_import
