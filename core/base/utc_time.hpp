#pragma once
// Instants written as UTC text: every stored or reported time of the system
// goes through here, so that no text meant as UTC is ever formatted in the
// machine's own zone (the {fmt} chrono formatting of a system-clock time is
// local time).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::utc_time {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

/// How the zone is written after the time.
enum class Suffix : std::uint8_t {
  Z,         // 2024-05-01T12:00:00.500Z
  PlusZero,  // 2024-05-01T12:00:00.500+00:00
};

/// Which part of the second is written.
enum class Precision : std::uint8_t {
  AsNeeded,      // a fraction only when it is not zero, in 3, 6 or 9 digits
  WholeSeconds,  // the second, the fraction dropped (rounded down)
};

/// The current time.
Instant now();

/// RFC 3339 in UTC: "2024-05-01T12:00:00" then the fraction and the suffix.
std::string rfc3339(Instant t, Suffix suffix, Precision precision = Precision::AsNeeded);

/// The current time in the same form; by default the form of notes' front
/// matter and of the index, "+00:00" with a fraction as needed.
std::string now_rfc3339(Suffix suffix = Suffix::PlusZero, Precision precision = Precision::AsNeeded);

/// The same for a time in whole seconds since 1970 (any year from -32767 to
/// 32767, beyond the nanosecond range of an Instant).
std::string rfc3339_from_unix(std::int64_t unix_seconds, Suffix suffix);

/// The compact stamp of file names, "20240501-120000", in UTC.
std::string compact_stamp(Instant t);

/// Unix seconds of an RFC 3339 text "YYYY-MM-DDTHH:MM:SS[.fraction]" with
/// "Z" or a "+HH:MM"/"-HH:MM" offset; none for any other text.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

/// A calendar date as "YYYY-MM-DD" (the date of whatever zone it was taken
/// in; nothing is converted).
std::string date_text(std::chrono::year_month_day date);

}  // namespace qm::utc_time
