#pragma once
// On this day: what the archive holds on one calendar day in each earlier
// year, what was captured at about one time of day (one item a day), and on
// request the whole archive by quarter hour. Reads the index through a
// read-only connection and the month notes for their titles.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/life_periods.hpp"
#include "records/on_this_day_records.hpp"
#include "registry/read_only.hpp"

namespace qm::on_this_day {

/// The view of `date` ("M-D") around `time` ("H:MM") within `window`
/// minutes; none for a date or time that does not read, or a failed query.
std::optional<on_this_day_records::OnThisDay> archive_by_year(const std::filesystem::path& notes,
                                                              const registry::ReadOnlyIndex& index,
                                                              std::string_view date, std::string_view time,
                                                              life_periods::CivilDate today, int window = 15);

/// The archive by quarter hour ("HHMM"): at most 12 items a slot, one a day.
std::map<std::string, std::vector<on_this_day_records::MomentEntry>> minute_slots(
    const registry::ReadOnlyIndex& index);

/// GET /life/onthis's work: the daemon's index (none before it has one open:
/// nothing to show) and the configured vault's Notes folder, today's date and
/// the clock as defaults.
std::optional<on_this_day_records::OnThisDay> for_query(const on_this_day_records::OnThisQuery& query,
                                                       const registry::ReadOnlyIndex* index);

}  // namespace qm::on_this_day
