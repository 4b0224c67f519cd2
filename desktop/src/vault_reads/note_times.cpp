/*
 * Turns date-time text into UTC seconds by checking fixed positions, then the optional fraction
 * and the required zone. Fields are read through two_digits and the date is counted by
 * days_from_civil, which does no range checks of its own.
 */
#include "vault_reads/note_times.hpp"

#include "base/ascii.hpp"

namespace qm::note_times {

std::optional<unsigned> two_digits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return std::nullopt;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  return static_cast<unsigned>((a - '0') * 10 + (b - '0'));
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
  // 1969, era 4, year of era 369 and day 307: 584388 + 134685 + 92 - 3 + 307 - 719469 = 0.
  if (month <= 2) --year;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * ((month + 9) % 12) + 2) / 5 + day;
  return era * 146097 + year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year - 719469;
}

std::optional<std::int64_t> parse_datetime(std::string_view raw) {
  const std::string_view t = ascii::trim(raw);
  // Nineteen characters of date and time plus at least one of zone; this also keeps the fixed
  // indexes below in range.
  if (t.size() < 20) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const auto y1 = two_digits(t, 0), y2 = two_digits(t, 2), mo = two_digits(t, 5), d = two_digits(t, 8),
             h = two_digits(t, 11), mi = two_digits(t, 14), s = two_digits(t, 17);
  if (!y1 || !y2 || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  std::size_t at = 19;
  // The fraction is checked but dropped, so the result is not rounded up.
  if (t[at] == '.' || t[at] == ',') {
    ++at;
    const std::size_t digits = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  if (at >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    if (at + 1 != t.size()) return std::nullopt;
  } else if (t[at] == '+' || t[at] == '-') {
    const bool minus = t[at] == '-';
    const auto zh = two_digits(t, at + 1);
    if (!zh || *zh >= 24) return std::nullopt;
    std::size_t rest = at + 3;
    unsigned zm = 0;
    // Accepts +02, +0200 and +02:00, with nothing after them.
    if (rest < t.size()) {
      if (t[rest] == ':') ++rest;
      const auto m = two_digits(t, rest);
      if (!m || *m >= 60 || rest + 2 != t.size()) return std::nullopt;
      zm = *m;
    }
    // Subtracted at the end: 12:00:00+02:00 is 10:00:00 UTC.
    offset = (minus ? -1 : 1) * static_cast<std::int64_t>(*zh * 3600 + zm * 60);
  } else {
    return std::nullopt;
  }
  const std::int64_t year = *y1 * 100 + *y2;
  return days_from_civil(year, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s - offset;
}

}  // namespace qm::note_times
