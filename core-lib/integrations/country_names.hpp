#pragma once
// Country names for the two-letter codes of places: a short everyday name for
// a few countries, else the English short name of ISO 3166-1 (in the edition
// this system has always shown). Both tables are data files shipped inside
// the program (assets/geo).

#include <string>
#include <string_view>

namespace qm::country_names {

/// The name of an upper-case two-letter code; anything else (lower case,
/// unknown or user-assigned codes, other lengths) comes back unchanged.
std::string country_name_for_code(std::string_view code);

}  // namespace qm::country_names
