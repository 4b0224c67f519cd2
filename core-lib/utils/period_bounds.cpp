/*
 * Turns a year-month text into the Unix seconds at which that month and the next one begin in
 * local time. month_bounds checks the shape, reads both numbers and asks local_midnight for the
 * two firsts. A failure at either step gives no range at all.
 */
#include "utils/period_bounds.hpp"

#include <charconv>
#include <ctime>

namespace qm::period_bounds {
namespace {

std::optional<int> read_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "1x".
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> local_midnight(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  std::optional<std::int64_t> best;
  // A midnight repeated by a clock change has two instants, and each daylight-saving reading can
  // reach a different one.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    ::localtime_r(&t, &back);
    // mktime normalises impossible dates instead of failing: 31 April comes back as 1 May and is
    // dropped here.
    const bool is_midnight = back.tm_year == year - 1900 && back.tm_mon == static_cast<int>(month) - 1 &&
                             back.tm_mday == static_cast<int>(day) && back.tm_hour == 0 && back.tm_min == 0 &&
                             back.tm_sec == 0;
    if (is_midnight && (!best || t < *best)) best = static_cast<std::int64_t>(t);
  }
  return best;
}

std::optional<std::pair<std::int64_t, std::int64_t>> month_bounds(std::string_view period) {
  const auto dash = period.find('-');
  if (dash != 4 || period.size() != 7) return std::nullopt;
  const auto year = read_number(period.substr(0, 4));
  const auto month = read_number(period.substr(5, 2));
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  // "2024-12" ends where month 1 of 2025 begins.
  const int next_year = *month == 12 ? *year + 1 : *year;
  const int next_month = *month == 12 ? 1 : *month + 1;
  const auto start = local_midnight(*year, static_cast<std::uint32_t>(*month), 1);
  const auto end = local_midnight(next_year, static_cast<std::uint32_t>(next_month), 1);
  if (!start || !end) return std::nullopt;
  return std::make_pair(*start, *end);
}

}  // namespace qm::period_bounds
