#pragma once
// The rollup processor's note bodies: a week lists its finished days with
// their capture counts, a month its finished weeks, a year its finished
// months, each linking to the child note.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::rollup_processor {

/// The sum of the counts in parentheses of a day note's "###" headings.
std::uint64_t count_day_captures(std::string_view day_note);

/// Fails with "Invalid ISO week" for a week the ISO year does not have.
Result<std::string> week_body(const std::filesystem::path& notes_dir, std::int32_t iso_year,
                              std::uint32_t iso_week);
/// Fails with "Invalid date" for a month outside 1 to 12.
Result<std::string> month_body(const std::filesystem::path& notes_dir, std::int32_t year,
                               std::uint32_t month);
std::string year_body(const std::filesystem::path& notes_dir, std::int32_t year);

}  // namespace qm::rollup_processor
