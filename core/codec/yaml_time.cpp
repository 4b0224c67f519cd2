// RFC 3339 timestamps with an offset, read to UTC and written in UTC.

#include <chrono>
#include <string>

#include "codec/yaml.hpp"

namespace qm::codec::yaml {

namespace {

using namespace std::chrono;

constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

// Walks the text once from left to right. peek() does no bounds check, so callers test at_end()
// first. A failed read reports running out of text separately from meeting a wrong character.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }

  // Exactly n digits.
  Result<int> digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return fail(std::string(kTooShort));
      const char c = s_[i_];
      if (c < '0' || c > '9') return fail(std::string(kInvalid));
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }

  Status literal(char c) {
    if (at_end()) return fail(std::string(kTooShort));
    if (s_[i_] != c) return fail(std::string(kInvalid));
    ++i_;
    return {};
  }

  // Consumes nothing on a mismatch, so alternatives can be tried in turn. substr clips at the end
  // of the text, so a word longer than what remains simply does not match.
  bool take(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<Timestamp> parse_timestamp(std::string_view text) {
  Cursor c(text);
  const int year = QM_TRY(c.digits(4));
  QM_TRY(c.literal('-'));
  const int month = QM_TRY(c.digits(2));
  QM_TRY(c.literal('-'));
  const int day = QM_TRY(c.digits(2));
  if (c.at_end()) return fail(std::string(kTooShort));
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') return fail(std::string(kInvalid));
  c.skip();
  const int hour = QM_TRY(c.digits(2));
  QM_TRY(c.literal(':'));
  const int minute = QM_TRY(c.digits(2));
  QM_TRY(c.literal(':'));
  const int second = QM_TRY(c.digits(2));

  std::int64_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.skip();
    int n = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits after the ninth are consumed but dropped, so finer fractions are truncated, not
      // rounded. Counting them in `n` also keeps the padding loop below from running for long
      // fractions.
      if (n < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++n;
      c.skip();
    }
    if (n == 0) return fail(std::string(c.at_end() ? kTooShort : kInvalid));
    // Scales short fractions up to nanoseconds: ".5" gives nanos 5 and n 1, and eight
    // multiplications make 500000000.
    for (int k = n; k < 9; ++k)
      nanos *= 10;
  }

  while (!c.at_end() && c.peek() == ' ')
    c.skip();
  if (c.at_end()) return fail(std::string(kTooShort));
  int offset_minutes = 0;
  if (c.take("Z") || c.take("z") || c.take("UTC")) {
    offset_minutes = 0;
  } else if (c.peek() == '+' || c.peek() == '-') {
    const int sign = c.peek() == '-' ? -1 : 1;
    c.skip();
    const int oh = QM_TRY(c.digits(2));
    // The colon is optional, so "+05:30" and "+0530" both give 330 minutes.
    if (!c.at_end() && c.peek() == ':') c.skip();
    const int om = QM_TRY(c.digits(2));
    if (oh > 23 || om > 59) return fail(std::string(kOutOfRange));
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return fail(std::string(kInvalid));
  }
  if (!c.at_end()) return fail(std::string(kTrailing));

  const year_month_day ymd{std::chrono::year(year),
                           std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // Field ranges are checked only once the whole text has parsed, so a malformed tail is reported
  // ahead of an impossible date. ok() rejects days such as 30 February, and a leap second written
  // as 60 is out of range.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return fail(std::string(kOutOfRange));

  // Whole seconds first (wide range), then the nanosecond clock's range.
  const std::int64_t secs = sys_days(ymd).time_since_epoch().count() * 86400LL + hour * 3600LL +
                            minute * 60LL + second - offset_minutes * 60LL;
  // The spare second leaves room for the fraction: at the limit, 9223372035 seconds plus 999999999
  // nanoseconds still fits in 64 bits. The check must come before the multiplication below, which
  // could otherwise overflow.
  constexpr std::int64_t kMaxSecs = INT64_MAX / 1'000'000'000LL - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) return fail(std::string(kOutOfRange));
  return Timestamp(nanoseconds(secs * 1'000'000'000LL + nanos));
}

std::string format_timestamp(Timestamp t, UtcSuffix suffix) {
  return utc_time::rfc3339(t, suffix);
}

}  // namespace qm::codec::yaml
