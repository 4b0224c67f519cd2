#pragma once
// The radar: the "map" view of a revenue map or of the People map, sectors
// around the circle and rings from the market outside to the product at the
// centre, with each cell's count, the week's movement as arrows, the parties
// that moved, are stuck or are named as dots, and the hit targets the page
// clicks (data-hit). Pure: the same map and options give the same text.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/i18n.hpp"
#include "decisions/map_wording.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::radar {

enum class Hit { None, Cell, Centre, Market };

/// What the person clicked; a cell names its band (a ring, or the inner band
/// when `band` is none), sector and owner.
struct RadarSelection {
  Hit hit = Hit::None;
  std::optional<std::uint64_t> band;
  std::string sector;
  std::optional<std::string> owner;
};

struct RadarOptions {
  /// Party slugs drawn at full strength over a dimmed drawing.
  std::optional<std::set<std::string>> focus;
  RadarSelection selection;
  /// Only parties of this kind are counted and drawn.
  std::optional<std::string> kind;
  std::optional<std::string> logo;
  bool who_pays = false;
  /// Rings 5 to 8 drawn each on its own instead of one inner band.
  bool inner_open = false;
};

enum class BandKind { Ring, Inner };
struct RadarBand {
  BandKind kind = BandKind::Ring;
  std::uint64_t ring = 0;
  double inner = 0;
  double outer = 0;
  friend bool operator==(const RadarBand&, const RadarBand&) = default;
};

/// The Closed or the Open band list, outside in.
std::vector<RadarBand> band_layout(bool inner_open);
std::vector<RadarBand> people_bands();
RadarBand band_for_ring(bool people, std::uint64_t ring, bool inner_open);
/// The path of an annular sector between two angles (degrees, clockwise from
/// straight up).
std::string sector_path(double inner, double outer, double start, double end);
/// Empty at full strength, else " opacity=\"{}\"".
std::string opacity_attr(double opacity);

/// A label's area: top-left corner and size.
struct LabelBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
struct SizedText {
  std::string text;
  double size = 0;
  double factor = 0;
};
/// 0 middle, 1 start, 2 end, 3 below the point, 4 above it.
using Anchor = int;
struct Candidate {
  double x = 0;
  double y = 0;
  Anchor anchor = 0;
};
double text_width(std::string_view text, double size, double factor);
LabelBox label_box(const SizedText& text, double x, double y, Anchor anchor);
/// Overlap with the obstacles, each widened by 2 left and right and 1 above
/// and below.
double overlap_area(const std::vector<LabelBox>& obstacles, const LabelBox& box);
/// The first candidate that overlaps nothing, else the least overlapping;
/// its box joins the obstacles.
Candidate place_label(std::vector<LabelBox>& obstacles, const SizedText& text, const std::vector<Candidate>& candidates);
void push_text(std::string& out, const SizedText& text, double x, double y, Anchor anchor, std::string_view font,
               std::string_view fill, std::string_view extra);

/// What a radar cell shows.
struct CellCount {
  std::string text;
  std::uint64_t paying = 0;
  bool unknown = false;
  bool dimmed = false;
};
/// The count of a sector on a ring (`band` none: the inner band, rings 5-8),
/// for one owner and one kind of party when given.
CellCount cell_count(const revenue_map::Summary& map, std::string_view sector, std::optional<std::uint64_t> band,
                     const std::optional<std::string>& owner, const std::optional<std::string>& kind);
/// "THE MARKET · ~12,000 PEOPLE · ESTIMATE" or a shorter form within `max`
/// characters; none when the map knows no market.
std::optional<std::string> market_caption(const revenue_map::Summary& map, std::size_t max);
std::string group_thousands(std::uint64_t n);
const revenue_map::PlacedParty* find_party(const std::vector<revenue_map::PlacedParty>& parties, std::string_view slug);
/// Where a party sits in its cell, the same on every drawing: in [0.2, 0.8).
double name_jitter(std::string_view name);

std::string render_radar(const revenue_map::MapScreen& map, const RadarOptions& options,
                         const map_wording::MapWording& wording, const i18n::Locale& locale);

}  // namespace qm::radar
