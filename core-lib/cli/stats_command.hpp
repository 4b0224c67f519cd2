#pragma once
// The `stats` command: the registry index's counts per kind and its year
// bands (how much of each year is processed), as a text report or, with
// --json, one JSON document. Everything goes to `out`.

#include <ostream>

#include "base/error.hpp"

namespace qm::stats_command {

struct StatsArgs {
  bool json = false;
};

/// Errors: "Failed to load config", "Registry path not found: {}", "Failed
/// to open registry index", "Failed to get counts", "Failed to get year bands".
Status run(const StatsArgs& args, std::ostream& out);

/// A band's share done: processed / total × 100, rounded half away from
/// zero; 0 for an empty band.
double percent_complete(std::int64_t processed, std::int64_t total);

}  // namespace qm::stats_command
