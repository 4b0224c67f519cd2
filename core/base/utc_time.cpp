/*
 * Turns nanosecond instants, Unix seconds and calendar dates into fixed-width text, and reads RFC
 * 3339 text back into Unix seconds. The RFC 3339 writers meet in one helper that prints whole
 * seconds; a fraction, when wanted, is spliced into its result afterwards. Splitting a time into
 * date and clock time rounds down, so times before 1970 also come out right. Nothing is shared
 * between calls.
 */
#include "base/utc_time.hpp"

#include <fmt/format.h>

namespace qm::utc_time {
namespace {

using namespace std::chrono;

struct Fields {
  year_month_day date;
  hh_mm_ss<nanoseconds> time;
};

Fields fields_of(Instant t) {
  const auto day = floor<days>(t);
  return {year_month_day(day), hh_mm_ss<nanoseconds>(t - day)};
}

// Whole seconds, for times far outside the range of a nanosecond count.
std::string seconds_text(sys_seconds t, Suffix suffix) {
  // Rounding down keeps the time of day from going negative: -1 s falls on 1969-12-31 with
  // 23:59:59 left over, where truncation would give 1970-01-01 and minus one second.
  const auto day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(t - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     suffix == Suffix::Z ? "Z" : "+00:00");
}

}  // namespace

Instant now() {
  // The system clock's tick differs between standard libraries, so it is cast to the nanoseconds
  // of Instant.
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::string rfc3339(Instant t, Suffix suffix, Precision precision) {
  // Rounding down leaves ns between 0 and 999'999'999 before 1970 too: -0.5 s becomes second -1
  // plus 500'000'000 ns, written 23:59:59.500.
  const auto whole = floor<seconds>(t);
  const std::int64_t ns = (t - whole).count();
  if (precision == Precision::WholeSeconds || ns == 0) return seconds_text(whole, suffix);
  std::string fraction;
  // The coarsest unit that loses nothing wins, so this order matters: 500'000'000 ns gives ".500",
  // 250'000 ns ".000250" and 1'500 ns ".000001500".
  if (ns % 1'000'000 == 0)
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  else if (ns % 1'000 == 0)
    fraction = fmt::format(".{:06}", ns / 1'000);
  else
    fraction = fmt::format(".{:09}", ns);
  // The fraction goes between the seconds and the suffix.
  std::string out = seconds_text(whole, suffix);
  // Counts back from the end, past "Z" (1 character) or "+00:00" (6), so a longer year does not
  // shift the place.
  out.insert(out.size() - (suffix == Suffix::Z ? 1 : 6), fraction);
  return out;
}

std::string now_rfc3339(Suffix suffix, Precision precision) {
  return rfc3339(now(), suffix, precision);
}

std::string rfc3339_from_unix(std::int64_t unix_seconds, Suffix suffix) {
  // Stays in seconds throughout, since a 64-bit nanosecond count reaches only from about 1677 to
  // 2262.
  return seconds_text(sys_seconds(seconds(unix_seconds)), suffix);
}

std::string compact_stamp(Instant t) {
  const auto [date, time] = fields_of(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  // The fixed part takes 19 characters and the zone at least one, so the reads up to index 18
  // below stay inside the text.
  if (text.size() < 20) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Fraction digits are passed over, not rounded: 12:00:00.9 counts as 12:00:00.
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  int offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    auto oh = num(at + 1, 2), om = num(at + 4, 2);
    if (!oh || !om) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  }
  using namespace std::chrono;
  const auto day = sys_days(year(*y) / month(static_cast<unsigned>(*mo)) / static_cast<unsigned>(*d));
  // The offset is subtracted to reach UTC: 2024-05-01T12:00:00+02:00 is day 19844, so 1714521600 +
  // 43200 - 7200 = 1714557600. The LL factor makes the sum 64-bit, which dates after early 2038
  // need.
  return day.time_since_epoch().count() * 86400LL + *h * 3600 + *mi * 60 + *s - offset;
}

std::string date_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace qm::utc_time
