#pragma once
// One calendar day of health data in the person's local time, between its
// producers (the health export reader, the phone's posted days) and its
// renderers (the day lines, the 5-minute table), and the time conventions
// they share: a slot is the minute of the local day at which a 5-minute
// interval begins; the day's offset is its "tz"; clock texts are always in
// that offset.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/phone_health_records.hpp"

namespace qm::health_day {

using Span = phone_health_records::Span;

struct HealthDay {
  std::optional<std::int64_t> resting_hr;
  /// "YYYY-MM-DD".
  std::string date;
  /// "+HHMM" / "-HHMM".
  std::string tz;
  std::vector<Span> spans;
  /// metric -> slot -> amount (every amount > 0).
  std::map<std::string, std::map<std::int64_t, double>> sums;
  /// metric -> slot -> (average, highest).
  std::map<std::string, std::map<std::int64_t, std::pair<double, double>>> levels;
};

/// The UTC instant of local midnight at the start of the day; none when its
/// date does not read.
std::optional<std::int64_t> day_start(const HealthDay& day);

/// "HH:MM" of an instant in an offset (seconds), the day wrapping.
std::string clock_at(std::int64_t unix_seconds, std::int64_t offset_seconds);

/// Days since 1970-01-01 of a "%Y-%m-%d" date; none when it does not read.
std::optional<std::int64_t> days_of(std::string_view date);

/// A value taken to the nearest whole number, halves away from zero,
/// saturating (not-a-number gives 0).
std::int64_t round_half_away(double value);

}  // namespace qm::health_day
