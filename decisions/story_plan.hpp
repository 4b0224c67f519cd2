#pragma once
// The text rules of the life archive's month and year stories: a month's
// label, a month or year note's text without what the screen shows
// elsewhere, the line of people and the line of what the archive holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::story_plan {

/// «March 2024» for «2024-03»; any other text unchanged.
std::string month_label(std::string_view period);
std::string month_text(std::string_view body);
std::string year_text(std::string_view body);
/// «Ana (sister), Bo» from the note's "people" array; none without names.
std::optional<std::string> people_line(const nlohmann::json& people);
/// «3 photos, 1 voice memo and 2 other items»; none when all are zero.
std::optional<std::string> holds_line(std::uint64_t photos, std::uint64_t voice_memos, std::uint64_t others);

/// A year and month read from "YYYY-MM" (the parts split at the first "-",
/// each a signed number, the month 1 to 12); none otherwise.
struct YearMonth {
  std::int32_t year = 0;
  std::uint32_t month = 0;
};
std::optional<YearMonth> parse_year_month(std::string_view text);
/// The month `delta` months from `period` ("2024-01" by -1 is "2023-12");
/// a text that is no month comes back unchanged.
std::string shift_month(std::string_view period, std::int64_t delta);

/// What the index holds of one month: photos and videos, voice memos, the rest.
struct MonthCount {
  std::string month;
  std::uint32_t media = 0, voice = 0, other = 0;
};
/// The month a story opens at: last month, unless a month of the past year
/// holds at least ten photos and videos and at least twice last month's.
/// `counts` ascending by month; none when no month before `now` holds anything.
std::optional<std::string> opening_month(const std::vector<MonthCount>& counts, std::string_view now);

}  // namespace qm::story_plan
