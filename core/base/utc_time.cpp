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
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::string rfc3339(Instant t, Suffix suffix, Precision precision) {
  const auto whole = floor<seconds>(t);
  const std::int64_t ns = (t - whole).count();
  if (precision == Precision::WholeSeconds || ns == 0) return seconds_text(whole, suffix);
  std::string fraction;
  if (ns % 1'000'000 == 0)
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  else if (ns % 1'000 == 0)
    fraction = fmt::format(".{:06}", ns / 1'000);
  else
    fraction = fmt::format(".{:09}", ns);
  // The fraction goes between the seconds and the suffix.
  std::string out = seconds_text(whole, suffix);
  out.insert(out.size() - (suffix == Suffix::Z ? 1 : 6), fraction);
  return out;
}

std::string rfc3339_from_unix(std::int64_t unix_seconds, Suffix suffix) {
  return seconds_text(sys_seconds(seconds(unix_seconds)), suffix);
}

std::string compact_stamp(Instant t) {
  const auto [date, time] = fields_of(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace qm::utc_time
