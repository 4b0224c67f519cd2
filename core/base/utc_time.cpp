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

}  // namespace

Instant now() {
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::string rfc3339(Instant t, Suffix suffix, Precision precision) {
  const auto [date, time] = fields_of(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()), time.hours().count(),
                                time.minutes().count(), time.seconds().count());
  const std::int64_t ns = time.subseconds().count();
  if (precision == Precision::AsNeeded && ns != 0) {
    if (ns % 1'000'000 == 0)
      out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0)
      out += fmt::format(".{:06}", ns / 1'000);
    else
      out += fmt::format(".{:09}", ns);
  }
  out += suffix == Suffix::Z ? "Z" : "+00:00";
  return out;
}

std::string rfc3339_from_unix(std::int64_t seconds, Suffix suffix) {
  return rfc3339(Instant(std::chrono::seconds(seconds)), suffix, Precision::WholeSeconds);
}

std::string compact_stamp(Instant t) {
  const auto [date, time] = fields_of(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace qm::utc_time
