#pragma once
// The iMessage importer: the Messages database ("Library/Messages/chat.db"
// below the home folder, with its write-ahead log) is copied into a private
// folder, read read-only, and every message newer than the last import
// becomes one breadcrumb "{sender}: {text}" under its chat's name. The copy
// is removed in every case.

#include <cstdint>

#include "base/error.hpp"
#include "services/importers/importers.hpp"

namespace qm::imessage {

/// Errors: "Could not find home directory", "iMessage database not found.
/// Ensure Full Disk Access is granted.", "Failed to create temp dir: {}",
/// "Failed to copy iMessage DB: {}", "Failed to open iMessage DB: {}",
/// "iMessage query failed: {}", "iMessage query map failed: {}".
Result<std::uint64_t> import(const BreadcrumbSource& source, const BreadcrumbIMessage& settings,
                             const importers::Folders& folders);

}  // namespace qm::imessage
