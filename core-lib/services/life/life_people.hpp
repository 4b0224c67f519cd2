#pragma once
// The people of a life: the person entity notes of every identity and the
// people the month notes name, merged by slug, then by name, and ordered by
// how present each one is; the user's own note apart as "me". Reads files
// only; what cannot be read is passed over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/life_records.hpp"

namespace qm::codec::yaml {
struct Node;
}

namespace qm::life_people {

/// A text key, trimmed; none when absent, not a string or blank.
std::optional<std::string> text_field(const codec::yaml::Node& mapping, std::string_view key);

/// The list (people before "me"), from the entity notes under the registry
/// folder and the people each month entry names.
life_records::LifePeopleAnswer list_people(const std::filesystem::path& registry_dir,
                                           std::vector<life_records::LifeEntry> months);

}  // namespace qm::life_people
