#pragma once
// The health days the phone posts: layout 1 (day totals and workouts)
// rendered here, layout 2 (5-minute series and spans) turned into a
// HealthDay and rendered like an exported day. They are merged day by day
// into the data file of the source "apple-health-iphone".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "records/phone_health_records.hpp"
#include "services/importers/health_day.hpp"
#include "services/importers/importers.hpp"

namespace qm::phone_health {

/// A layout-2 day as a HealthDay; none for another layout, a "tz" that is
/// not 5 ASCII bytes or a date that does not read.
std::optional<health_day::HealthDay> health_day_from_phone(
    const phone_health_records::PhoneHealthDay& day);

/// The breadcrumb lines of a layout-1 day (an empty list for a day that is refused).
std::vector<importers::BreadcrumbEntry> totals_lines(
    const phone_health_records::PhoneHealthDay& day);

struct Stored {
  std::uint64_t entries = 0;
  std::uint64_t refused = 0;
};

/// Builds every posted day's lines (and 5-minute tables) and merges them
/// into the phone source's data file: the dates posted replace their earlier
/// entries, other dates stay. Blocking.
Result<Stored> store_days(const std::vector<phone_health_records::PhoneHealthDay>& days,
                          const std::string& identity, const importers::Folders& folders);

}  // namespace qm::phone_health
