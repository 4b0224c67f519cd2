#pragma once
// Each local day of the archive as the month timeline shows it (counts per
// kind, breadcrumb sources, places, first and last trace, the hours string,
// the daytime gaps), kept in the index beside the rows it sums up.
//
// Every write of an item row marks the days it can fall on, in the write's
// own transaction (triggers on registry_items, so deletes and moves between
// days are marked as well); the writer sums the marked days up again before
// it commits. A reader takes the summaries of the days that are not marked
// and works the marked ones out from their rows, so a row written by another
// program, or a summary that could not be written, never shows a stale day.
// A row belongs to the local day of its stated UTC offset (else of the
// computer's zone), when that offset lies within two days of UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "records/timeline_records.hpp"
#include "registry/index.hpp"
#include "registry/read_only.hpp"

namespace qm::registry {

/// The days `first_day` .. `first_day + count - 1` (days since 1970-01-01,
/// each a local day), each none when nothing was captured on it: from the
/// summaries, and from the rows for a day still marked.
Result<std::vector<std::optional<timeline_records::Day>>> month_days(const ReadOnlyIndex& index,
                                                                     std::int64_t first_day,
                                                                     std::int64_t count);
/// The same days worked out from the rows alone (what the summaries hold).
Result<std::vector<std::optional<timeline_records::Day>>> month_days_from_rows(
    const ReadOnlyIndex& index, std::int64_t first_day, std::int64_t count);

/// Sums up again the days marked by rows written on other connections (a
/// writer of ours does it before its commit; start-up does it too).
Status summarise_marked_days(const RegistryIndex& index);

/// "HH:MM" of an instant in a zone `offset` seconds east of UTC.
std::string clock_text(std::int64_t instant, std::int64_t offset);

}  // namespace qm::registry
