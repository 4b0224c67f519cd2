// UTC instants as text: the RFC 3339 forms and the file-name stamp, the same
// whatever the machine's zone.

#include "base/utc_time.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {

using namespace std::chrono;
using utc_time::Precision;
using utc_time::Suffix;

// New York is behind UTC, so any use of local time would shift the expected hour.
TEST(UtcTime, Rfc3339FormsInAnyZone) {
  test::ScopedTimeZone zone("America/New_York");
  const utc_time::Instant base = sys_days(2024y / 5 / 1) + hours(8);
  struct Case {
    utc_time::Instant at;
    Suffix suffix;
    Precision precision;
    const char* text;
  };
  // AsNeeded prints no fraction, or 3, 6 or 9 digits, whichever is the shortest that loses
  // nothing: 120 ms gives ".120", 5 µs gives ".000005". WholeSeconds cuts rather than rounds, so
  // 999 ms still reads as second 00. Instants before 1970 must work too.
  const Case cases[] = {
      {base, Suffix::PlusZero, Precision::AsNeeded, "2024-05-01T08:00:00+00:00"},
      {base + milliseconds(120), Suffix::PlusZero, Precision::AsNeeded,
       "2024-05-01T08:00:00.120+00:00"},
      {base + microseconds(5), Suffix::PlusZero, Precision::AsNeeded,
       "2024-05-01T08:00:00.000005+00:00"},
      {base + nanoseconds(7), Suffix::Z, Precision::AsNeeded, "2024-05-01T08:00:00.000000007Z"},
      {base + milliseconds(999), Suffix::Z, Precision::WholeSeconds, "2024-05-01T08:00:00Z"},
      {utc_time::Instant(seconds(-1)), Suffix::Z, Precision::AsNeeded, "1969-12-31T23:59:59Z"},
      {utc_time::Instant(nanoseconds(5'000'000)), Suffix::PlusZero, Precision::AsNeeded,
       "1970-01-01T00:00:00.005+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utc_time::rfc3339(c.at, c.suffix, c.precision), c.text) << c.text;
  EXPECT_EQ(utc_time::rfc3339_from_unix(1709335805, Suffix::PlusZero), "2024-03-01T23:30:05+00:00");
  // The last second that fits a four-digit year.
  EXPECT_EQ(utc_time::rfc3339_from_unix(253402300799, Suffix::Z), "9999-12-31T23:59:59Z");
  // The stamp drops the 700 ms without rounding up and contains no colons.
  EXPECT_EQ(utc_time::compact_stamp(sys_days(2024y / 3 / 1) + hours(23) + minutes(30) + seconds(5) +
                                    milliseconds(700)),
            "20240301-233005");
}

TEST(UtcTime, NowIsTheSystemClock) {
  const auto before = system_clock::now();
  const auto now = utc_time::now();
  // The system clock may tick in coarser units than nanoseconds, so its readings are converted
  // before comparing.
  EXPECT_GE(now, time_point_cast<nanoseconds>(before));
  EXPECT_LE(now, time_point_cast<nanoseconds>(system_clock::now()));
}

// The current time in each form, read back: UTC whatever the machine's zone.
TEST(UtcTime, NowAsRfc3339InEachForm) {
  test::ScopedTimeZone zone("Asia/Kolkata");
  struct Case {
    std::string text;
    std::string_view suffix;
    bool whole_seconds;
  };
  // Rounded down because the texts are read back as whole seconds; an unrounded start could lie
  // after a correct reading.
  const auto before = floor<seconds>(system_clock::now()).time_since_epoch().count();
  const Case cases[] = {
      {utc_time::now_rfc3339(), "+00:00", false},
      {utc_time::now_rfc3339(Suffix::Z), "Z", false},
      {utc_time::now_rfc3339(Suffix::Z, Precision::WholeSeconds), "Z", true},
      {utc_time::now_rfc3339(Suffix::PlusZero, Precision::WholeSeconds), "+00:00", true},
  };
  // Taken after the table is built, since the texts are produced during its initialisation.
  // Together with before it brackets all four readings, and a local time from Kolkata would miss
  // by 5.5 hours.
  const auto after = floor<seconds>(system_clock::now()).time_since_epoch().count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.text.ends_with(c.suffix));
    if (c.whole_seconds) {
      // 19 is the length of a date and time such as "2026-01-01T00:00:00", so nothing may stand
      // between the seconds and the suffix.
      EXPECT_EQ(c.text.size(), 19 + c.suffix.size());
    }
    const auto read = utc_time::parse_rfc3339_seconds(c.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_GE(*read, before);
    EXPECT_LE(*read, after);
  }
}

TEST(UtcTime, ReadsRfc3339Texts) {
  EXPECT_EQ(utc_time::parse_rfc3339_seconds("2026-01-01T00:00:00Z"), 1767225600);
  // The offset is subtracted and the fraction dropped: 01:30 at +01:30 is midnight UTC. Below,
  // 23:00 on the day before at -01:00 is the same instant.
  EXPECT_EQ(utc_time::parse_rfc3339_seconds("2026-01-01T01:30:00.250+01:30"), 1767225600);
  EXPECT_EQ(utc_time::parse_rfc3339_seconds("2025-12-31T23:00:00-01:00"), 1767225600);
  // A time without an offset names no definite instant, so it is refused rather than taken as UTC.
  EXPECT_EQ(utc_time::parse_rfc3339_seconds("2026-01-01T00:00:00"), std::nullopt);
  EXPECT_EQ(utc_time::parse_rfc3339_seconds("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace qm
