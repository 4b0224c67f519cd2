#pragma once
// The text rules of the life archive's month and year stories: a month's
// label, a month or year note's text without what the screen shows
// elsewhere, the line of people and the line of what the archive holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace qm::story_plan
