#pragma once
// A known place of the knowledge graph: a place note's front matter (YAML).

#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"

namespace qm {

struct PlaceEntry {
  std::string name;
  double latitude = 0;
  double longitude = 0;
  double radius_meters = 200.0;
  std::vector<std::string> aliases;
  std::optional<std::string> active_from;
  std::optional<std::string> active_until;
  friend bool operator==(const PlaceEntry&, const PlaceEntry&) = default;
};

namespace place_entry {
/// The radius of a place note that names none.
inline double default_radius_meters() {
  return 200.0;
}
}  // namespace place_entry

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<PlaceEntry> {
  static constexpr std::string_view name = "PlaceEntry";
  static constexpr bool no_array_form = true;
  static constexpr auto fields =
      std::make_tuple(field("name", &PlaceEntry::name), field("latitude", &PlaceEntry::latitude),
                      field("longitude", &PlaceEntry::longitude),
                      field("radius_meters", &PlaceEntry::radius_meters)
                          .default_with(&place_entry::default_radius_meters),
                      field("aliases", &PlaceEntry::aliases).default_value(),
                      field("active_from", &PlaceEntry::active_from).skip_if_none(),
                      field("active_until", &PlaceEntry::active_until).skip_if_none());
};

}  // namespace qm::codec
