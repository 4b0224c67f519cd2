#pragma once
// The drawings of one map in one view: "map" (the radar), "network" and
// "lifelines", drawn from the map's notes as of a day in the words of the
// map's edition. The map screens and the life archive's People map call it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "decisions/i18n.hpp"
#include "decisions/map_wording.hpp"
#include "map_drawing/radar.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::map_figure {

/// What the view asks for besides the map and the day.
struct FigureOptions {
  radar::RadarOptions radar;
  /// The network and lifelines: the ids shown lit (a focused node's
  /// neighbourhood).
  std::optional<std::set<std::string>> focus;
  std::optional<std::string> focus_party;
  std::set<std::string> expanded;
  std::optional<std::string> selected_sector;
  bool show_people = false;
  bool show_archived = false;
};

/// The map kind of an edition's wording: the People map for the life
/// archive, the growth map for every other edition.
const revenue_map::MapProfile& profile_for(const map_wording::MapWording& wording);
/// The first day of the month eight months before the day's month; the day
/// itself when it is no date.
std::string window_start(std::string_view day);

/// The SVG of the view; none for a map that does not load, a view that is
/// none of the three, or a window that does not read.
std::optional<std::string> draw_map(std::string_view view, const revenue_map::VaultFiles& files, std::string_view slug,
                                    std::string_view day, const map_wording::MapWording& wording,
                                    const i18n::Locale& locale, const FigureOptions& options);

}  // namespace qm::map_figure
