/*
 * Turns a local time into fixed-width text and back, and hooks both directions into the codec.
 * Parsing checks the shape first, then converts the digits, then checks the ranges, and each step
 * relies on the one before it. A failed parse is passed on through the value source and leaves the
 * output untouched.
 */
#include "records/minute_time.hpp"

#include <fmt/format.h>

#include "codec/value_io.hpp"

namespace qm::minute_time {

std::string format(const MinuteTime& t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays non-negative before 1970: one minute
  // before the epoch gives 1969-12-31T23:59.
  const auto day = floor<days>(t.time);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<minutes>(t.time - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count());
}

Result<MinuteTime> parse(std::string_view text) {
  using namespace std::chrono;
  // "YYYY-MM-DDTHH:MM": digits at these places, separators at the others.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd";
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    // Length is tested position by position, so the first problem from the left decides the error:
    // "202" ends too early, while "20x" has an invalid character.
    if (i >= text.size()) return fail("premature end of input");
    const char c = text[i];
    const bool ok = kForm[i] == 'd' ? (c >= '0' && c <= '9') : c == kForm[i];
    if (!ok) return fail("input contains invalid characters");
  }
  if (text.size() > kForm.size()) return fail("trailing input");
  // Does no checking of its own: the loop above has already ensured digits at these places. For
  // "2025-03-14T09:30", num(5, 2) reads "03" as 3.
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i)
      v = v * 10 + (text[i] - '0');
    return v;
  };
  const year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                           day{static_cast<unsigned>(num(8, 2))}};
  const int hour = num(11, 2);
  const int minute = num(14, 2);
  // ok() knows month lengths and leap years. Without this test before local_days, 2025-02-30 would
  // roll over to 2025-03-02.
  if (!ymd.ok() || hour > 23 || minute > 59) return fail("input is out of range");
  return MinuteTime{local_days{ymd} + hours{hour} + minutes{minute}};
}

}  // namespace qm::minute_time

namespace qm::codec {

bool Codec<MinuteTime>::read(ValueSource& s, MinuteTime& out) {
  std::string_view text;
  if (!s.read_str(text, "a string")) return false;
  auto parsed = minute_time::parse(text);
  if (!parsed) return s.fail(parsed.error().message());
  out = *parsed;
  return true;
}

void Codec<MinuteTime>::write(ValueSink& w, const MinuteTime& t) {
  w.string(minute_time::format(t));
}

}  // namespace qm::codec
