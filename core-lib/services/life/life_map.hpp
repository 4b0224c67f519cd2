#pragma once
// The life archive's People map as notes in the vault: reading the map's and
// the who folder's notes, writing one note (whole, under its lock, inside
// the Notes folder only), seeding the notes of the archive's people and of
// the people named in the first set-up answer, and recording what the user
// says about someone.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/people_map.hpp"
#include "models/app_config.hpp"
#include "records/life_records.hpp"

namespace qm::life_map {

/// A vault-relative "Notes/..." path on the Notes folder; none for anything
/// else, an empty component or "..".
std::optional<std::filesystem::path> notes_relative_path(const std::filesystem::path& notes,
                                                         std::string_view path);

/// Writes the note whole under its lock. Error "{} is not a life map path"
/// or the system's text.
Status write_note(const std::filesystem::path& notes, std::string_view path, std::string_view text);

/// Every note under the maps and who folders, by vault-relative path.
std::map<std::string, std::string> read_map_files(const std::filesystem::path& notes);

/// The archive's people for the map's rules, and the user's own name.
struct MapPeople {
  std::vector<people_map::ArchivePerson> people;
  std::optional<std::string> own_name;
  std::vector<life_records::LifePerson> listed;
};
MapPeople people_and_me(const std::filesystem::path& notes, const std::filesystem::path& registry);

/// "### Who these people are to the person" for the people of a span of
/// months (first, last "YYYY-MM"; none for the whole archive): what the user
/// said on the People map and what the People records say; empty when
/// nobody has a line.
std::string people_context(const std::filesystem::path& notes, const std::filesystem::path& registry,
                           const std::optional<people_map::MonthSpan>& span);

/// Writes the notes the map misses; answers how many were written.
Result<std::size_t> write_map_notes(const AppConfig& config);

/// Records what the user says about the person `slug`. Errors: "not a person
/// on the map", "{} has no record yet", a write's text.
Status say(const AppConfig& config, const life_records::SayBody& body);

/// Records the user's relationship to the person `slug` on their party file
/// (a remark line with the relation its words imply). Without a party file
/// the map first catches up with the archive (write_map_notes); a person
/// still not on it is added when `name` is known and not blank, else nothing
/// is written. Answers whether the relationship was written. Error
/// "{} is not a person on the map" for a slug that is no single file name.
Result<bool> record_party_relationship(const AppConfig& config, std::string_view slug,
                                       const std::optional<std::string>& name,
                                       std::string_view relationship);

}  // namespace qm::life_map
