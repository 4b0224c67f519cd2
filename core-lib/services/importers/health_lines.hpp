#pragma once
// A health day as breadcrumb lines: a day summary, walks and runs, other
// activities, time in daylight, loud surroundings, headphones, logged
// events, sleep, hand washing and a raised heart rate while not moving.

#include <cstdint>
#include <string>
#include <vector>

#include "services/importers/health_day.hpp"
#include "services/importers/importers.hpp"

namespace qm::health_lines {

/// The day's lines in time order ("source" "Health", the day's date and
/// offset); none when the date does not read.
std::vector<importers::BreadcrumbEntry> day_lines(const health_day::HealthDay& day);

/// 12345 -> "12,345" (rounded, halves away from zero).
std::string group_thousands(std::int64_t value);

}  // namespace qm::health_lines
