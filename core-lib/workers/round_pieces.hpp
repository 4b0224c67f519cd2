#pragma once
// The pieces a round for one named thing adds to its cadence's instruction:
// which studio or workstream it is, where its files are and what it keeps
// to; for the work-stream sessions what they make and keep; for the week
// ahead the weekly orientation.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decisions/product_editions.hpp"

namespace qm::round_pieces {

/// The studio piece of a studio round: its folder, queue and cards; the
/// Strategy paragraph for "strategy".
std::string studio_section(const std::filesystem::path& vault, std::string_view slug);
/// The workstream piece of a workstream round.
std::string workstream_section(product_editions::Edition edition, std::string_view slug);
/// The piece of a work-stream session ("biz-streams", "biz-week-goals",
/// "biz-month-year", or one stream of the list); none for a slug that is
/// none of these.
std::optional<std::string> work_streams_brief(const std::filesystem::path& vault, product_editions::Edition edition,
                                              std::string_view slug, std::chrono::year_month_day today);
/// The weekly-orientation piece of the week-ahead round.
std::string weekly_orientation_instructions(bool has_own_skill, bool on_mac, std::string_view calendar_command);
/// Whether the vault has its own weekly-orientation skill.
bool has_weekly_orientation_skill(const std::filesystem::path& vault);

}  // namespace qm::round_pieces
