#pragma once
// Date-time texts of notes and of the daemon's answers, read into whole
// seconds since 1970-01-01T00:00:00Z for sorting and for saying how long ago.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::note_times {

/// "YYYY-MM-DD[T t blank]HH:MM:SS[.fraction](Z|±HH[[:]MM])"; none for any
/// other text. A day past the month's end or a 60th second counts on.
std::optional<std::int64_t> parse_datetime(std::string_view text);

/// Days from 1970-01-01 to a civil date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

/// Two ASCII digits at `at` as 0 to 99.
std::optional<unsigned> two_digits(std::string_view text, std::size_t at);

}  // namespace qm::note_times
