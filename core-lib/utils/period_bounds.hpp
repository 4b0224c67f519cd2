#pragma once
// The local-time bounds of a month period ("YYYY-MM"), as Unix seconds.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace qm::period_bounds {

/// The local midnight that begins a date: the earlier instant when the clock
/// was set back over midnight; none when midnight does not occur that day.
std::optional<std::int64_t> local_midnight(std::int32_t year, std::uint32_t month, std::uint32_t day);

/// The first instant of the month and of the next month, local time; none
/// unless the text is four characters, "-" and two characters reading as a
/// year and a month 1 to 12 (a "+" may lead either number).
std::optional<std::pair<std::int64_t, std::int64_t>> month_bounds(std::string_view period);

}  // namespace qm::period_bounds
