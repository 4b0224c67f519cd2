/*
 * Checks that zoned date-times become Unix seconds, that malformed ones give no value, and that a
 * civil date becomes its day count.
 */
#include <gtest/gtest.h>

#include "vault_reads/note_times.hpp"

namespace qm {
namespace {

TEST(Stamp, DateTimesWithAZoneAreReadIntoUnixSeconds) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> secs;
  };
  // An offset is subtracted: 10:00+01:00 is 09:00Z, 3600 less, and -0530 adds 19800. Fractions are
  // dropped. Day 31 of February rolls over to 3 March, but month 13 or hour 24 is refused.
  const Case cases[] = {
      {"2026-03-01T10:00:00Z", 1772359200},
      {"2026-03-01 10:00:00+01:00", 1772355600},
      {"2026-03-01t10:00:00.123456z", 1772359200},
      {" 2026-03-01T10:00:00-0530 ", 1772359200 + 19800},
      {"2026-03-01T10:00:00+01", 1772355600},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2026-02-31T00:00:00Z", *note_times::parse_datetime("2026-03-03T00:00:00Z")},
      {"2026-03-01T10:00:00", std::nullopt},
      {"2026-03-01T10:00Z", std::nullopt},
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-03-01T10:00:00.Z", std::nullopt},
      {"2026-03-01T10:00:00Zx", std::nullopt},
      {"2026-03-01T10:00:00+24:00", std::nullopt},
      {"2026-03-01T10:00:00+01:60", std::nullopt},
      {"2026-03-01T24:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(note_times::parse_datetime(c.text), c.secs) << c.text;
  // Second 60 is accepted and lands on the next minute.
  EXPECT_EQ(note_times::parse_datetime("2026-03-01T10:00:60Z"), 1772359260);
  // 10957 days to 1 January 2000, plus 31 and 29.
  EXPECT_EQ(note_times::days_from_civil(2000, 3, 1), 11017);
}

}  // namespace
}  // namespace qm
