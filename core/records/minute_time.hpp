#pragma once
// A local date and time to the minute, as wake-ups are scheduled and written
// ("2025-03-14T09:30").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm {

/// A local date and time written to the minute ("%Y-%m-%dT%H:%M"); seconds
/// are dropped on writing, and a text with seconds does not read.
struct MinuteTime {
  std::chrono::local_seconds time{};
  friend bool operator==(const MinuteTime&, const MinuteTime&) = default;
};

namespace minute_time {
std::string format(const MinuteTime& t);
/// The exact form. Errors: "premature end of input", "trailing input",
/// "input contains invalid characters", "input is out of range".
Result<MinuteTime> parse(std::string_view text);
}  // namespace minute_time

}  // namespace qm

template <>
struct qm::codec::Codec<qm::MinuteTime> {
  static bool read(ValueSource& s, MinuteTime& out);
  static void write(ValueSink& w, const MinuteTime& t);
};
