/*
 * Builds log text purely from the count passed in, so equal counts give equal text.
 */
#include "support/time_log_samples.hpp"

#include <fmt/format.h>

namespace qm::test {

std::string log_of_short_entries(std::size_t days) {
  std::string text;
  for (std::size_t day = 0; day < days; ++day) {
    // Months stop at day 28, so each date is valid and later than the last: day 336 gives
    // 2021-01-01.
    text += fmt::format("start {}-{:02}-{:02} 08:00\n", 2020 + day / 336, 1 + (day / 28) % 12,
                        1 + day % 28);
    // The end is exclusive: the last entry is 18:50.
    for (int minute = 9 * 60; minute < 19 * 60; minute += 10)
      text += fmt::format("{:02}:{:02}, x\n", minute / 60, minute % 60);
    text += "stop 19:30\n";
  }
  return text;
}

std::string entry_continued_over(std::size_t lines) {
  std::string text = "start 2024-01-15 09:00\n10:00, worked on it\n";
  for (std::size_t i = 0; i < lines; ++i)
    text += fmt::format("and then part {}\n", i);
  return text + "11:00, done\nstop 12:00\n";
}

}  // namespace qm::test
