#pragma once
// Small readers the life views share: count and one-line texts, the clock
// time of a query, the rows of a piece's back, the earliest year and the
// cloud identifiers of the archive, and the Notes folder in force. They hold
// no state; the index readers take the caller's read-only connection.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/life_periods.hpp"
#include "records/life_records.hpp"
#include "registry/read_only.hpp"

namespace qm::life_readers {

/// The Notes folder of the configuration (the defaults when it cannot be
/// loaded).
std::filesystem::path notes_dir();

/// "3 photos · 1 memo"; "nothing" when both are zero.
std::string counts_text(std::uint64_t photos, std::uint64_t memos);
/// White space runs made single spaces; more than 70 characters cut to 68
/// and "…".
std::string one_line(std::string_view text);
/// "H:MM" as the minute of the day (0 to 1439); none when it does not read.
std::optional<int> parse_clock(std::string_view text);
/// An unsigned decimal that fits 32 bits, a leading "+" allowed.
std::optional<std::uint32_t> parse_unsigned(std::string_view text);

/// The UTC year of the archive's earliest capture; 2000 without an index or
/// a capture.
std::int32_t first_archive_year(const registry::ReadOnlyIndex* index);
/// The cloud identifier of each photo that has one, by uuid.
std::map<std::string, std::string> cloud_identifiers(const registry::ReadOnlyIndex& index,
                                                     const std::vector<std::string>& uuids);

/// A day's row of a piece's back: "Thu 7", its counts; none for a key that is
/// no day.
std::optional<life_records::BackRow> day_row(std::string_view day_key,
                                             const life_records::PieceCounts& counts);
/// A period's row: its label and counts; none without an index, for a key
/// that is no period, or for a period without items.
std::optional<life_records::BackRow> period_row(const registry::ReadOnlyIndex* index,
                                                std::string_view key);

/// The child keys of a period: its eras (life), events starting in it
/// (year) or overlapping it (month), then the computed finer periods up to
/// today, newest first (a week's and a span's days oldest first).
std::vector<std::string> sub_periods(const life_periods::LifePeriod& period,
                                     life_periods::CivilDate today, std::int32_t first_year,
                                     const std::vector<life_periods::LifePeriod>& events,
                                     const std::vector<life_periods::LifePeriod>& eras);

/// Today's local calendar date.
life_periods::CivilDate today();

}  // namespace qm::life_readers
