#pragma once
// The written month and year entries of the life archive: the notes
// Notes/life/months/YYYY/MM.md and Notes/life/years/YYYY.md (the same files
// as the month and year rollups). Reading one into the records the life
// screens show, listing all months and years, and saving the month text the
// person edited.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/yaml.hpp"
#include "decisions/life_periods.hpp"
#include "records/life_records.hpp"

namespace qm::life_months {

/// <Notes folder>/life/months and <Notes folder>/life/years of the current
/// configuration (its defaults when it cannot be loaded).
std::filesystem::path months_dir();
std::filesystem::path years_dir();

/// The note of a month key "YYYY-MM" (month 01 to 12) or a year key "YYYY";
/// none for any other key.
std::optional<std::filesystem::path> month_note_path(const std::filesystem::path& months, std::string_view key);
std::optional<std::filesystem::path> year_note_path(const std::filesystem::path& years, std::string_view key);

/// A note cut into its front matter (an empty mapping when it has none or
/// when it is not a mapping) and its body. Never fails.
struct ParsedNote {
  codec::yaml::Node mapping = codec::yaml::Node::mapping();
  std::string yaml;  // the front matter's text, empty with no mapping
  std::string body;
};
ParsedNote parse_note(std::string_view text);

/// Whether the person saved the note's text ("entry_edited" true): the rollup
/// processor then leaves its body alone.
bool edited_by_person(std::string_view note_text);

/// The entry of a period from its note's front matter.
life_records::LifeEntry entry_from_note(std::string_view key, const codec::yaml::Node& mapping);

/// One note with its body and path; none for a key that is not a month
/// (year) or a note that cannot be read.
std::optional<life_records::LifeEntryView> read_month_entry(const std::filesystem::path& months, std::string_view key);
std::optional<life_records::LifeEntryView> read_year_entry(const std::filesystem::path& years, std::string_view key);

/// Every month note, newest first; a note that cannot be read is listed empty.
std::vector<life_records::LifeEntry> list_month_entries(const std::filesystem::path& months);
/// Every year with a month note or a year note, newest first, with its months.
std::vector<life_records::LifeYear> list_years(const std::filesystem::path& years, const std::filesystem::path& months);

/// Saves the person's text as the month's body: "entry" kept (or
/// "drafted"), "entry_edited" true, "rollup_type" "monthly" and
/// "rollup_status" "done" added when the note has no "rollup_type"; every
/// other key kept as written. Held under the note's lock and written through
/// a temporary file and a rename. Errors: "not a month: {}", the write's,
/// "saved but could not read back {}".
Result<life_records::LifeEntryView> save_month_entry(const std::filesystem::path& months, std::string_view key,
                                                     std::string_view body);

}  // namespace qm::life_months
