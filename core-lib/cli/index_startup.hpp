#pragma once
// The start-up pass of the registry index: open it, build it in full or catch
// it up, repair leftovers of an earlier daemon, and publish it in the daemon
// state.

#include <filesystem>

#include "base/error.hpp"

namespace qm {
struct DaemonState;
}

namespace qm::cli {

/// Opens the configured vault's index, runs a full build (schema not current,
/// or no items) or an incremental update, resets stale "processing" states,
/// prunes orphaned question entities and puts the index into the state's
/// registry slot. The state's start-up stage text follows the steps and is
/// cleared on every way out. A failed open or pass leaves the slot unchanged
/// and answers the error.
Status init_registry_index(const std::filesystem::path& registry_dir, DaemonState& state);

}  // namespace qm::cli
