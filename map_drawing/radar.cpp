/*
 * Draws a revenue map as an SVG radar: sectors become angular slots around a central disc, rings
 * become bands, and counts, moves and single parties are painted on top. The writer takes its
 * slots and bands from the map, then runs its drawing steps in a fixed order, appending to one
 * output string. Counts, arrow numbers and dots leave their boxes in a shared obstacle list, which
 * later steps search for free space, so reordering the steps changes both what covers what and
 * where labels land. The functions after the writer supply band radii, path and text geometry,
 * cell counts and the market caption.
 */
#include "map_drawing/radar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/unicode.hpp"
#include "decisions/map_labels.hpp"
#include "map_drawing/centre.hpp"
#include "map_drawing/graph.hpp"

namespace qm::radar {
namespace {

using graph::number_text;
using graph::Role;
using revenue_map::Count;
using revenue_map::CountState;

// Painted over shapes that carry data-hit, so pointer events pass through to the cell or market
// ring underneath instead of stopping at a label or line.
constexpr std::string_view kNoHit = " pointer-events=\"none\"";
constexpr std::string_view kItalic = " font-style=\"italic\"";
constexpr std::string_view kWeight = " font-weight=\"500\"";
constexpr std::string_view kMemberDash = " stroke-dasharray=\"3 3\"";
constexpr std::string_view kSpokeFade = " stroke-opacity=\"0.45\"";
constexpr std::string_view kTrailStyle = " stroke-opacity=\"0.8\" stroke-dasharray=\"2 3\"";

std::string colour(Role role) { return graph::role_colour(role); }

double radians(double degrees) { return degrees * std::numbers::pi / 180; }
using graph::point_x;
using graph::point_y;

// An angular share of the radar, in degrees. The owner is set when the slot is one member's slice
// of the "team" sector, and empty when the slot is a whole sector.
struct Slot {
  std::string sector;
  std::optional<std::string> owner;
  double start = 0;
  double end = 0;
  double middle() const { return (start + end) / 2; }
};

// The shares of the text box that lie left of the anchor point (h) and above it (v), with the SVG
// text-anchor name that agrees with h.
struct AnchorFactors {
  std::string_view name;
  double h;
  double v;
};
// Anchors 1 and 2 put the text right and left of the point, 3 hangs it below and 4 stands it
// above; other values centre it. Anchor 4 has v = 1, so the bottom of the box touches the point.
AnchorFactors anchor_factors(Anchor anchor) {
  switch (anchor) {
    case 1: return {"start", 0, 0.5};
    case 2: return {"end", 1, 0.5};
    case 3: return {"middle", 0.5, 0};
    case 4: return {"middle", 0.5, 1};
    default: return {"middle", 0.5, 0.5};
  }
}

// The root locale keeps the result the same whatever locale the process runs in. Upper-casing can
// change the length of a text, so measure the result and not the input.
std::string upper(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Each whitespace-separated word with its first character upper-cased and
// the rest lower-cased; the whitespace kept.
std::string title_case(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
    // An empty word means the current character is a separator. It is copied as it stands, which
    // keeps runs of whitespace intact and moves the loop forward.
    if (end == pos) {
      out += text[pos++];
      continue;
    }
    const std::string_view word = text.substr(pos, end - pos);
    // At least one byte goes to the head, so a first byte for which the sequence length is zero
    // still leaves a split into head and tail.
    const std::size_t first = std::max<std::size_t>(1, unicode::utf8_sequence_length(word, 0));
    icu::UnicodeString head = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(first)));
    icu::UnicodeString tail = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data() + first, static_cast<int32_t>(word.size() - first)));
    head.toUpper(icu::Locale::getRoot());
    tail.toLower(icu::Locale::getRoot());
    head.toUTF8String(out);
    tail.toUTF8String(out);
    pos = end;
  }
  return out;
}

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0; }

// The extra text goes into the tag unescaped, so it must be ready-made attributes with a leading
// space, or be empty.
void push_line(std::string& out, double x1, double y1, double x2, double y2, std::string_view stroke, double width,
               std::string_view extra) {
  fmt::format_to(std::back_inserter(out),
                 "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"{}\"{}/>", number_text(x1),
                 number_text(y1), number_text(x2), number_text(y2), stroke, number_text(width), extra);
}

// The fallback under a sector's title when the wording has no hint for that sector. A sector not
// listed here gets an empty note, which later wraps to no lines.
std::string_view built_in_note(std::string_view sector) {
  if (sector == "team") return "Everyone\xE2\x80\x99s own relationships";
  if (sector == "paid") return "You buy reach";
  if (sector == "organic") return "People find you";
  if (sector == "audience") return "Your list and followers";
  if (sector == "referrals") return "Customers bring friends";
  if (sector == "partner_sales") return "Companies sell you, for a cut";
  return "";
}

// The named parties of a cell, for one slot.
std::uint64_t named_in(const revenue_map::Cell* cell, const std::optional<std::string>& owner) {
  // A missing cell and an owner without an entry both count as zero, and callers use zero to leave
  // the label out.
  if (!cell) return 0;
  if (!owner) return cell->parties;
  const auto found = cell->by_owner.find(*owner);
  return found == cell->by_owner.end() ? 0 : found->second;
}

// One party's marker. dots() fills the first seven members by position, so their order must stay
// in step with the calls there; the rest are worked out when the dot is placed. The left flag
// decides on which side the name is tried first.
struct Dot {
  enum class Kind { Moved, New, Stuck, Named };
  std::optional<std::uint64_t> previous;
  std::string slug;
  std::string name;
  std::string sector;
  std::optional<std::string> owner;
  std::uint64_t ring = 0;
  Kind kind = Kind::Named;
  double x = 0;
  double y = 0;
  double opacity = 1;
  bool left = false;
};

// Keeps references to the map, options, wording and locale, so these must outlive the writer. One
// writer serves one drawing, since write() moves the output away and the obstacle list is not
// reset.
class RadarWriter {
 public:
  // The sectors share 338 degrees, so five of them get 67.6 each; the lower bound of one avoids a
  // division by zero on a map without sectors. build_slots() reads the step, hence its place in
  // the body.
  RadarWriter(const revenue_map::MapScreen& map, const RadarOptions& options, const map_wording::MapWording& wording,
              const i18n::Locale& locale)
      : map_(map.summary),
        board_(map.board),
        options_(options),
        wording_(wording),
        locale_(locale),
        people_(map.summary.profile == "life"),
        bands_(people_ ? people_bands() : band_layout(options.inner_open)),
        step_(338.0 / static_cast<double>(std::max<std::size_t>(map.summary.sectors.size(), 1))),
        base_opacity_(options.focus ? opacity_attr(0.3) : std::string()),
        product_(map.summary.product.value_or(map.summary.name)) {
    build_slots();
  }

  // The order here is the paint order. Count labels, arrow labels and dots must come before stuck
  // labels and dot names, because those two look for places that the earlier boxes leave free.
  std::string write() {
    header();
    if (!people_) market_ring();
    cells();
    selected_cell();
    member_separators();
    spokes();
    count_labels();
    if (!people_) arrows();
    dots();
    if (!people_) stuck_labels();
    dot_names();
    centre_disc();
    ring_labels();
    if (!people_) market_caption_text();
    member_labels();
    sector_labels();
    out_ += "</svg>";
    return std::move(out_);
  }

 private:
  void build_slots() {
    // The set removes owners repeated across cells and sorts them by name, so the members' slices
    // keep a stable order whatever the order of the cells.
    std::set<std::string> members;
    for (const auto& cell : map_.cells)
      if (cell.sector == "team")
        for (const auto& [owner, count] : cell.by_owner) members.insert(owner);
    for (std::size_t i = 0; i < map_.sectors.size(); ++i) {
      const std::string& sector = map_.sectors[i];
      // Slots start at 11 degrees and end at 349, which leaves a gap of 22 degrees around angle
      // zero.
      const double start = 11 + static_cast<double>(i) * step_;
      // The team sector is cut into equal slices: with a step of 67.6 and two members, the first
      // takes 11 to 44.8 and the second 44.8 to 78.6 if team is the first sector. Without named
      // owners it stays one ordinary slot.
      if (sector == "team" && !members.empty()) {
        const double k = static_cast<double>(members.size());
        double m = 0;
        for (const auto& member : members) {
          slots_.push_back({sector, member, start + m * step_ / k, start + (m + 1) * step_ / k});
          ++m;
        }
      } else {
        slots_.push_back({sector, std::nullopt, start, start + step_});
      }
    }
  }

  std::string owner_attr(const Slot& slot) const {
    return slot.owner ? fmt::format(" data-owner=\"{}\"", graph::escape_text(*slot.owner)) : std::string();
  }

  void header() {
    // The drawing's accessible name uses the wording's label for the "map" view; "Radar" stands in
    // when the wording has none.
    std::string view = "Radar";
    for (const auto& [word, label] : wording_.view_labels)
      if (word == "map") {
        view = std::string(label);
        break;
      }
    const std::string product = map_.name;
    const std::string label = i18n::render_text("map", "radar_a11y", {{"view", view}, {"product", product}}, locale_);
    // The canvas runs from -490 to 490 across, and sector_labels() clamps to the same numbers.
    // Down, it runs from -334 to 334, or to 386 on a people map.
    fmt::format_to(std::back_inserter(out_),
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-490 -334 980 {}\" class=\"zel-radar\" "
                   "role=\"img\" aria-label=\"{}\">",
                   people_ ? 720 : 668, graph::escape_text(label));
    // The hatch that marks unknown counts. market_ring() and cells() refer to it by this id, so
    // the id must change in all three places together.
    fmt::format_to(std::back_inserter(out_),
                   "<defs><pattern id=\"zel-radar-hatch\" patternUnits=\"userSpaceOnUse\" width=\"7\" height=\"7\"><path "
                   "d=\"M-1 1L1 -1M0 7L7 0M6 8L8 6\" stroke=\"{}\" stroke-width=\"1.5\"/></pattern></defs>",
                   colour(Role::RuleStrong));
  }

  // Relies on the layouts listing ring 0 first.
  const RadarBand& ring0() const { return bands_.front(); }

  // The market is one shape across the sectors and not one per slot, so its hit area and its
  // outline cover the ring as a whole.
  void market_ring() {
    const double n = static_cast<double>(map_.sectors.size());
    const std::string path = sector_path(ring0().inner, ring0().outer, 11, 11 + n * step_);
    fmt::format_to(std::back_inserter(out_), "<g data-hit=\"market\"{}><path d=\"{}\" fill=\"{}\"/>", base_opacity_,
                   path, colour(Role::Paper));
    // With no length limit, the caption is missing just when the map has neither a market nor an
    // estimate; the ring is then hatched as unknown.
    if (!market_caption(map_, std::numeric_limits<std::size_t>::max()))
      fmt::format_to(std::back_inserter(out_), "<path d=\"{}\" fill=\"url(#zel-radar-hatch)\"/>", path);
    const bool selected = options_.selection.hit == Hit::Market;
    fmt::format_to(std::back_inserter(out_), "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"{}\"/></g>",
                   path, colour(selected ? Role::Ink : Role::RuleStrong), selected ? "2" : "0.75");
  }

  // Turns a band into the argument cell_count() expects: a ring number, or nothing for the inner
  // band, which stands for rings 5 to 8 together.
  static std::optional<std::uint64_t> band_ring(const RadarBand& band) {
    return band.kind == BandKind::Inner ? std::nullopt : std::optional(band.ring);
  }

  void cells() {
    for (const auto& slot : slots_) {
      for (std::size_t position = 0; position < bands_.size(); ++position) {
        const RadarBand& band = bands_[position];
        // Ring 0 of a market map has already been drawn by market_ring(); a cell here would cover
        // it and take its clicks.
        if (!people_ && band.kind == BandKind::Ring && band.ring == 0) continue;
        const CellCount count = cell_count(map_, slot.sector, band_ring(band), slot.owner, options_.kind);
        const std::string path = sector_path(band.inner, band.outer, slot.start, slot.end);
        // Neighbouring bands alternate in shade by position, so ring 1 is deep, ring 2 plain and
        // ring 3 deep again. The inner band and rings above 4 share one fill of their own.
        const Role fill = band.kind == BandKind::Inner || band.ring > 4 ? Role::RadarInner
                          : position % 2 == 1                          ? Role::PaperDeep
                                                                       : Role::Paper;
        fmt::format_to(std::back_inserter(out_),
                       "<g data-hit=\"cell\" data-sector=\"{}\"{} data-band=\"{}\"{}><path d=\"{}\" fill=\"{}\"/>",
                       graph::escape_text(slot.sector), owner_attr(slot),
                       band.kind == BandKind::Inner ? std::string("inner") : std::to_string(band.ring), base_opacity_,
                       path, colour(fill));
        if (count.unknown && !people_)
          fmt::format_to(std::back_inserter(out_), "<path d=\"{}\" fill=\"url(#zel-radar-hatch)\"/>", path);
        fmt::format_to(std::back_inserter(out_),
                       "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"0.75\"/></g>", path,
                       colour(Role::RuleStrong));
      }
    }
  }

  // Runs after cells() as a second pass, so that the thick outline is not half covered by the
  // neighbouring cells painted later.
  void selected_cell() {
    const auto& selection = options_.selection;
    if (selection.hit != Hit::Cell) return;
    for (const auto& slot : slots_) {
      if (slot.sector != selection.sector || slot.owner != selection.owner) continue;
      for (const auto& band : bands_) {
        // A selection without a band means the inner band; one with a band must match a ring of
        // that number.
        const bool match = selection.band ? band.kind == BandKind::Ring && band.ring == *selection.band
                                          : band.kind == BandKind::Inner;
        if (!match) continue;
        fmt::format_to(std::back_inserter(out_), "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"{}{}/>",
                       sector_path(band.inner, band.outer, slot.start, slot.end), colour(Role::Ink), base_opacity_,
                       kNoHit);
        return;
      }
      return;
    }
  }

  // The first member's start is also the start of the sector, where spokes() draws its line, so
  // the dashes begin with the second member.
  void member_separators() {
    bool first = true;
    for (const auto& slot : slots_) {
      if (!slot.owner) continue;
      if (first) {
        first = false;
        continue;
      }
      // The dashes stop at the inner edge of the outermost band, leaving ring 0 undivided between
      // members.
      const double r = bands_.front().inner;
      push_line(out_, point_x(slot.start, 40), point_y(slot.start, 40), point_x(slot.start, r), point_y(slot.start, r),
                colour(Role::RuleStrong), 1, std::string(kMemberDash) + base_opacity_ + std::string(kNoHit));
    }
  }

  void spokes() {
    const std::size_t n = map_.sectors.size();
    // One line more than there are sectors, because both sides of the gap need an edge.
    for (std::size_t i = 0; i <= n; ++i) {
      const double angle = 11 + static_cast<double>(i) * step_;
      // The two lines beside the gap reach 298, just past the outer radius of 292. The others stop
      // at the inner edge of the outermost band.
      const double r = i == 0 || i == n ? 298 : bands_.front().inner;
      push_line(out_, point_x(angle, 40), point_y(angle, 40), point_x(angle, r), point_y(angle, r),
                colour(Role::InkMuted), 1.2, std::string(kSpokeFade) + base_opacity_ + std::string(kNoHit));
    }
  }

  // Draws text centred on the point. With boxed set, its estimated box joins the obstacles, so
  // that labels and dots placed later keep clear of it.
  void label(const SizedText& text, double x, double y, std::string_view font, Role fill, std::string_view extra,
             bool boxed) {
    push_text(out_, text, x, y, 0, font, colour(fill), extra);
    if (boxed) obstacles_.push_back(label_box(text, x, y, 0));
  }

  void count_labels() {
    for (const auto& slot : slots_) {
      const double angle = slot.middle();
      for (const auto& band : bands_) {
        // In the market ring a slot shows its named parties and nothing when there are none; the
        // size of the market itself is told by the caption.
        if (!people_ && band.kind == BandKind::Ring && band.ring == 0) {
          const std::uint64_t named = named_in(revenue_map::find_cell(map_.cells, slot.sector, 0), slot.owner);
          if (named == 0) continue;
          const double r = band.outer - 11;
          label({i18n::render_text("map", "n_named", {{"count", std::to_string(named)}}, locale_), 11, 0.62},
                point_x(angle, r), point_y(angle, r), graph::kMono, Role::Ink, base_opacity_ + std::string(kNoHit),
                true);
          continue;
        }
        // A ring's number sits 14 inside its outer edge: ring 1 of the closed layout ends at 246,
        // so its number is at 232. In the inner band it sits 4 outside the middle, at 68 for a
        // band from 40 to 88.
        const double r = band.kind == BandKind::Inner ? (band.inner + band.outer) / 2 + 4 : band.outer - 14;
        // A people map prints plain counts of named parties and leaves empty cells blank, without
        // the unknown and at-least forms used on a market map.
        if (people_) {
          std::uint64_t named = 0;
          if (band.kind == BandKind::Inner) {
            for (std::uint64_t ring = 5; ring <= 8; ++ring)
              named += named_in(revenue_map::find_cell(map_.cells, slot.sector, ring), slot.owner);
          } else {
            named = named_in(revenue_map::find_cell(map_.cells, slot.sector, band.ring), slot.owner);
          }
          if (named == 0) continue;
          label({std::to_string(named), 14, 0.62}, point_x(angle, r), point_y(angle, r), graph::kMono, Role::Ink,
                kNoHit, true);
          continue;
        }
        const CellCount count = cell_count(map_, slot.sector, band_ring(band), slot.owner, options_.kind);
        double size = 14;
        bool italic = false;
        // An unknown count is set smaller and in italics. A member's number in the inner rings
        // shrinks to 11, because a slice is narrow close to the centre.
        if (count.unknown) {
          size = 12;
          italic = true;
        } else if (slot.owner && (band.kind == BandKind::Inner || band.ring < 1 || band.ring > 4)) {
          size = 11;
        }
        std::string extra;
        if (italic) extra += kItalic;
        if (count.dimmed) extra += opacity_attr(0.55);
        extra += kNoHit;
        label({count.text, size, 0.62}, point_x(angle, r), point_y(angle, r), graph::kMono,
              count.unknown || count.dimmed ? Role::InkMuted : Role::Ink, extra, true);
        // The paying count goes 11 nearer the centre than the number. cell_count() reports zero
        // paying whenever a kind filter is on, so this line disappears with the filter.
        if (options_.who_pays && count.paying != 0) {
          const double pay_r = r - 11;
          push_text(out_,
                    {i18n::render_count("map", "n_pay", static_cast<std::int64_t>(count.paying), {}, locale_), 9.5, 0.62},
                    point_x(angle, pay_r), point_y(angle, pay_r), 0, graph::kMono, colour(Role::Act),
                    base_opacity_ + std::string(kNoHit));
        }
      }
    }
  }

  void arrows() {
    for (std::size_t i = 0; i < map_.sectors.size(); ++i) {
      // Counts forward moves by the ring they reach. A move without a starting ring counts as
      // coming from 0, so a party that first appears in ring 0 adds no arrow.
      std::map<std::uint64_t, std::uint64_t> entered;
      for (const auto& move : board_.past.moves)
        if (move.sector == map_.sectors[i] && move.to > move.from.value_or(0)) ++entered[move.to];
      for (const auto& [ring, count] : entered) {
        // Arrows stand at 82 per cent of the sector's width, away from the count in the middle of
        // an undivided sector.
        const double a = 11 + static_cast<double>(i) * step_ + 0.82 * step_;
        const double r = band_for_ring(false, ring, options_.inner_open).outer;
        // The shaft crosses the outer edge of the ring that was entered, from 6 outside to 9
        // inside. For ring 2 of the closed layout, whose edge is at 202, that is 208 to 193.
        const double x1 = point_x(a, r + 6), y1 = point_y(a, r + 6), x2 = point_x(a, r - 9), y2 = point_y(a, r - 9);
        push_line(out_, x1, y1, x2, y2, colour(Role::Act), 1.6, base_opacity_ + std::string(kNoHit));
        // The head is a triangle with its tip at the inner end of the shaft. Its two sides run
        // back 5 units at 30 degrees to either side of the shaft's direction.
        const double phi = std::atan2(y2 - y1, x2 - x1);
        const double spread = radians(30);
        fmt::format_to(std::back_inserter(out_), "<path d=\"M{} {}L{} {}L{} {}Z\" fill=\"{}\"{}{}/>", number_text(x2),
                       number_text(y2), number_text(x2 - 5 * std::cos(phi - spread)),
                       number_text(y2 - 5 * std::sin(phi - spread)), number_text(x2 - 5 * std::cos(phi + spread)),
                       number_text(y2 - 5 * std::sin(phi + spread)), colour(Role::Act), base_opacity_, kNoHit);
        label({"+" + std::to_string(count), 10.5, 0.62}, point_x(a + 5, r + 1), point_y(a + 5, r + 1), graph::kMono,
              Role::Act, std::string(kWeight) + base_opacity_ + std::string(kNoHit), true);
      }
    }
  }

  // The slugs that get a dot even without a move or a stall. On a people map these are up to 40
  // parties, highest ring first and then by name; the focused ones are added on either kind of
  // map.
  std::vector<std::string> named_set() const {
    std::vector<std::string> named;
    if (people_) {
      std::vector<const revenue_map::PlacedParty*> closest;
      for (const auto& party : map_.parties) closest.push_back(&party);
      std::stable_sort(closest.begin(), closest.end(), [](const auto* a, const auto* b) {
        if (a->placement.ring != b->placement.ring) return a->placement.ring > b->placement.ring;
        return a->name < b->name;
      });
      for (std::size_t i = 0; i < closest.size() && i < 40; ++i) named.push_back(closest[i]->slug);
    }
    if (options_.focus) named.insert(named.end(), options_.focus->begin(), options_.focus->end());
    // Sorting brings duplicates together, which unique() needs. The result is in slug order, so
    // the order of closeness decides who is in and not who is drawn first.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    return named;
  }

  // Collects the parties to mark, then finds each a place in its slot and band. The lists are
  // added by priority, since the first entry for a slug wins: a party that moved forward and is
  // also stuck appears as moved.
  void dots() {
    std::vector<Dot> list;
    std::set<std::string> seen;
    const auto add = [&](Dot dot) {
      if (!seen.insert(dot.slug).second) return;
      const auto* party = find_party(map_.parties, dot.slug);
      // Member slices are matched by owner, so a team dot needs the owner recorded on the map.
      // Dots in other sectors can do without, as a slot with no owner accepts them.
      if (dot.sector == "team" && party) dot.owner = party->owner;
      list.push_back(std::move(dot));
    };
    for (const auto& move : board_.past.moves)
      if (move.to > move.from.value_or(0))
        add({move.from, move.slug, move.name, move.sector, std::nullopt, move.to,
             move.from ? Dot::Kind::Moved : Dot::Kind::New});
    for (const auto& stuck : board_.stuck)
      if (const auto* party = find_party(map_.parties, stuck.slug))
        add({std::nullopt, stuck.slug, stuck.name, party->sector, std::nullopt, stuck.ring, Dot::Kind::Stuck});
    for (const auto& slug : named_set())
      if (const auto* party = find_party(map_.parties, slug))
        add({std::nullopt, slug, party->name, party->sector, std::nullopt, party->placement.ring, Dot::Kind::Named});

    for (auto& dot : list) {
      // A focus does not remove the other dots; it fades them to 0.3, and dot_names() fades their
      // names alike.
      dot.opacity = options_.focus && !options_.focus->contains(dot.slug) ? 0.3 : 1;
      const Slot* slot = nullptr;
      for (const auto& one : slots_)
        if (one.sector == dot.sector && (!one.owner || one.owner == dot.owner)) {
          slot = &one;
          break;
        }
      // A dot whose sector or owner has no slot is skipped. It never reaches drawn_, so it gets no
      // name either.
      if (!slot) continue;
      if (options_.kind) {
        const auto* party = find_party(map_.parties, dot.slug);
        if (!party || party->kind != *options_.kind) continue;
      }
      const RadarBand band = band_for_ring(people_, dot.ring, options_.inner_open);
      // The preferred radius hugs one edge, away from the count near a ring's outer edge: ring 2
      // of the closed layout, 162 to 202, gives 170. The inner band uses its outer side instead,
      // 80 for 40 to 88.
      const double edge = band.kind == BandKind::Ring ? band.inner + 8 : band.outer - 8;
      const double middle = (band.inner + band.outer) / 2;
      // The starting angle comes from the name, so the same name begins at the same share of its
      // slot on each drawing.
      const double jitter = name_jitter(dot.name);
      const auto angle_at = [&](double f) { return slot->start + f * (slot->end - slot->start); };
      double best_angle = angle_at(jitter);
      double best_r = edge;
      double best_overlap = std::numeric_limits<double>::infinity();
      bool found = false;
      // Tries the name's own angle first, then steps of a tenth of the slot to either side, each
      // at two radii. The first free spot ends the search; if there is none, the spot with the
      // least overlap is kept.
      for (const double offset : {0.0, 0.1, -0.1, 0.2, -0.2, 0.3, -0.3}) {
        const double f = jitter + offset;
        // Keeps dots off the slot's borders. The unshifted jitter lies between 0.2 and 0.8, so at
        // least that angle passes.
        if (f < 0.08 || f > 0.92) continue;
        for (const double r : {edge, middle}) {
          const double x = point_x(angle_at(f), r), y = point_y(angle_at(f), r);
          const double overlap = overlap_area(obstacles_, {x - 5.5, y - 5.5, 11, 11});
          if (overlap < best_overlap) {
            best_overlap = overlap;
            best_angle = angle_at(f);
            best_r = r;
          }
          if (overlap == 0) {
            found = true;
            break;
          }
        }
        if (found) break;
      }
      dot.x = point_x(best_angle, best_r);
      dot.y = point_y(best_angle, best_r);
      const std::string dot_opacity = opacity_attr(dot.opacity);
      if (dot.kind == Dot::Kind::Moved && dot.previous) {
        const RadarBand before = band_for_ring(people_, *dot.previous, options_.inner_open);
        // The trail starts in the middle of the band the party left. Two rings can share a band,
        // as 5 and 6 do while the inner rings are closed, and then there is no way to show.
        if (!(before == band)) {
          const double r = (before.inner + before.outer) / 2;
          push_line(out_, point_x(best_angle, r), point_y(best_angle, r), dot.x, dot.y, colour(Role::Act), 1.4,
                    std::string(kTrailStyle) + dot_opacity + std::string(kNoHit));
        }
      }
      // A stuck party gets its own colour on a market map; on a people map it looks like an
      // ordinary dot.
      const Role fill = dot.kind == Dot::Kind::New                 ? Role::MapNew
                        : dot.kind == Dot::Kind::Stuck && !people_ ? Role::Signal
                                                                   : Role::Act;
      fmt::format_to(std::back_inserter(out_),
                     "<circle cx=\"{}\" cy=\"{}\" r=\"5.5\" fill=\"{}\" stroke=\"{}\" stroke-width=\"1.5\" "
                     "data-party=\"{}\"{}{}/>",
                     number_text(dot.x), number_text(dot.y), colour(fill), colour(Role::Document),
                     graph::escape_text(dot.slug), dot_opacity, kNoHit);
      // The 11 by 11 box around the circle makes later dots, stuck labels and names keep away from
      // this one.
      obstacles_.push_back({dot.x - 5.5, dot.y - 5.5, 11, 11});
      // Compares the dot with the x of its slot's centre line at the middle of the band, so that
      // names are first tried on the side facing away from that line.
      dot.left = dot.x < middle * std::sin(radians(slot->middle()));
      drawn_.push_back(std::move(dot));
    }
  }

  // Counts stuck parties per ring over the whole sector, without regard to member slices. A stuck
  // slug that is not among the map's parties is left out, because its sector is unknown.
  void stuck_labels() {
    for (std::size_t i = 0; i < map_.sectors.size(); ++i) {
      std::map<std::uint64_t, std::uint64_t> per_ring;
      for (const auto& stuck : board_.stuck)
        if (const auto* party = find_party(map_.parties, stuck.slug); party && party->sector == map_.sectors[i])
          ++per_ring[stuck.ring];
      for (const auto& [ring, count] : per_ring) {
        const RadarBand band = band_for_ring(false, ring, options_.inner_open);
        const double middle = (band.inner + band.outer) / 2;
        // Eleven angles at five radii give 55 places in order of preference, since place_label()
        // takes the first free one. The radii near the band's edges come last for a given angle.
        std::vector<Candidate> candidates;
        for (const double fraction : {0.2, 0.36, 0.52, 0.68, 0.84, 0.12, 0.28, 0.44, 0.6, 0.76, 0.9})
          for (const double r : {middle - 1, middle - 7, middle + 5, band.inner + 4, band.outer - 4}) {
            const double a = 11 + (static_cast<double>(i) + fraction) * step_;
            candidates.push_back({point_x(a, r), point_y(a, r), 0});
          }
        const SizedText text{i18n::render_text("map", "n_stuck", {{"count", std::to_string(count)}}, locale_), 10,
                             0.62};
        const Candidate at = place_label(obstacles_, text, candidates);
        push_text(out_, text, at.x, at.y, at.anchor, graph::kMono, colour(Role::Signal), kNoHit);
      }
    }
  }

  void dot_names() {
    // Names are placed in a second loop, once the dots are all in the obstacle list; otherwise an
    // early name could take the place of a later dot.
    for (const auto& dot : drawn_) {
      const auto words = unicode::split_white_space(dot.name);
      // Shows the first word of the name. A name without words, such as an empty one, is used as
      // it stands.
      const SizedText text{words.empty() ? dot.name : std::string(words.front()), 9.5, 0.55};
      std::vector<Candidate> candidates;
      // Prefers the side chosen in dots(), then the opposite side, then above and below. The gap
      // of 8 clears the radius of 5.5.
      if (dot.left)
        candidates = {{dot.x - 8, dot.y, 2}, {dot.x + 8, dot.y, 1}};
      else
        candidates = {{dot.x + 8, dot.y, 1}, {dot.x - 8, dot.y, 2}};
      candidates.push_back({dot.x, dot.y - 8, 4});
      candidates.push_back({dot.x, dot.y + 8, 3});
      const Candidate at = place_label(obstacles_, text, candidates);
      push_text(out_, text, at.x, at.y, at.anchor, graph::kSans, colour(Role::Ink),
                opacity_attr(dot.opacity) + std::string(kNoHit));
    }
  }

  void centre_disc() {
    // The radius of 40 is where the innermost band of each layout ends, so the two must change
    // together.
    fmt::format_to(std::back_inserter(out_), "<g data-hit=\"centre\"><circle cx=\"0\" cy=\"0\" r=\"40\" fill=\"{}\"/>",
                   colour(Role::Ink));
    // A map without a product shows its own name.
    out_ += centre::render_centre(product_, fmt::format("font-family:{};fill:{};pointer-events:none", graph::kSerif,
                                                        colour(Role::Paper)),
                                  options_.logo, "zel-radar-logo");
    out_ += "</g>";
  }

  void ring_labels() {
    for (const auto& band : bands_) {
      std::string text;
      if (band.kind == BandKind::Inner)
        text = std::string(wording_.inner_rings_label);
      else if (!people_ && band.ring == 0)
        text = std::string(wording_.outer_ring_label);
      else
        text = upper(map_labels::ring_label(band.ring, map_.rings));
      // Labels stand in a column at x = 0 above the centre, each at the middle of its band: 162 to
      // 202 gives y = -182.
      push_text(out_, {text, 9.5, 0.62}, 0, -(band.inner + band.outer) / 2, 0, graph::kMono, colour(Role::InkMuted),
                base_opacity_ + std::string(kNoHit));
    }
  }

  // Bends the caption along the ring by writing each visible character as its own rotated text
  // element, spaced by an assumed fixed character width.
  void market_caption_text() {
    const double r = (ring0().inner + ring0().outer) / 2 + 3.5;
    // The degrees one character takes up: 6.51 is the font size of 10.5 times the width factor
    // 0.62, and the last factor turns radians into degrees. At a radius of 272.5 this gives about
    // 1.37 degrees.
    const double per_character = (6.51 / r) * 57.29577951308232;
    // The caption may cover two sectors less 6 degrees. With a step of 67.6 that is 129.2 degrees,
    // or 94 characters at 1.37 each.
    const double room = std::floor((2 * step_ - 6) / per_character);
    // Very narrow sectors make the room negative, and converting a negative number to an unsigned
    // size would be undefined, so it becomes 0.
    const auto caption = market_caption(map_, room < 0 ? 0 : static_cast<std::size_t>(room));
    const std::string text = caption ? *caption : std::string(wording_.market_heading);
    fmt::format_to(std::back_inserter(out_),
                   "<g font-family=\"{}\" font-size=\"10.5\" fill=\"{}\" text-anchor=\"middle\" "
                   "dominant-baseline=\"central\"{}{}>",
                   graph::kMono, colour(caption ? Role::InkBody : Role::InkMuted), base_opacity_, kNoHit);
    const double count = static_cast<double>(graph::char_count(text));
    double k = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      // Steps by at least one byte, so that a malformed sequence cannot keep the loop in place.
      const std::size_t length = std::max<std::size_t>(1, unicode::utf8_sequence_length(text, pos));
      const std::string_view character = std::string_view(text).substr(pos, length);
      const char32_t c = unicode::utf8_sequence_length(text, pos) ? unicode::decode_utf8(text, pos, length) : U'?';
      if (!is_space(c)) {
        // The text is centred on the line between the first and second sectors. Half a character
        // is added because the angle marks a character's middle: three characters fall one width
        // before, on and one width after that line.
        const double angle = (11 + step_) - count * per_character / 2 + per_character / 2 + k * per_character;
        fmt::format_to(std::back_inserter(out_), "<text transform=\"translate({} {}) rotate({})\">{}</text>",
                       number_text(point_x(angle, r)), number_text(point_y(angle, r)), number_text(angle),
                       graph::escape_text(character));
      }
      pos += length;
      // Whitespace draws nothing but still uses up a position, which keeps the gaps between words.
      ++k;
    }
    out_ += "</g>";
  }

  void member_labels() {
    for (const auto& slot : slots_) {
      if (!slot.owner) continue;
      // Radius 301 lies just beyond the ends of the outer spokes at 298.
      push_text(out_, {title_case(*slot.owner), 10, 0.62}, point_x(slot.middle(), 301), point_y(slot.middle(), 301), 0,
                graph::kMono, colour(Role::InkBody), base_opacity_ + std::string(kNoHit));
    }
  }

  void sector_labels() {
    for (const auto& sector : map_.sectors) {
      const auto first = std::find(map_.sectors.begin(), map_.sectors.end(), sector) - map_.sectors.begin();
      const double a = 11 + static_cast<double>(first) * step_ + step_ / 2;
      // The team sector's title starts a little further out, because member names already stand at
      // 301.
      const double r = sector == "team" ? 322 : 318;
      const double x = point_x(a, r), y = point_y(a, r);
      const SizedText title{map_labels::kind_label(sector, wording_.sector_labels), 24, 0.48};
      std::string_view note = built_in_note(sector);
      // A hint from the wording replaces the built-in note, even by an empty text; the first entry
      // for the sector counts.
      for (const auto& [word, text] : wording_.sector_hints)
        if (word == sector) {
          note = text;
          break;
        }
      std::vector<std::string> lines;
      std::string current;
      const std::string upper_note = upper(note);
      for (const auto word : unicode::split_white_space(upper_note)) {
        const std::string piece(word);
        // Fills lines greedily up to 33 characters, the 1 being the space between words. A longer
        // word is not split and gets a line to itself.
        if (!current.empty() && graph::char_count(current) + 1 + graph::char_count(piece) <= 33) {
          current += " " + piece;
        } else {
          if (!current.empty()) lines.push_back(std::move(current));
          current = piece;
        }
      }
      if (!current.empty()) lines.push_back(std::move(current));
      double width = text_width(title.text, title.size, title.factor);
      for (const auto& line : lines) width = std::max(width, text_width(line, 10, 0.62));
      const double height = 30 + 12.5 * static_cast<double>(lines.size());
      Anchor anchor = 0;
      double shift = 0;
      // Titles to the right of the centre start at their point and those to the left end there, so
      // both grow outwards. Within 40 of the axis they are centred.
      if (x > 40) {
        anchor = 1;
        shift = width / 2;
      } else if (x < -40) {
        anchor = 2;
        shift = -width / 2;
      }
      // Keeps the box 6 inside the canvas. A box wider than 968 makes the lower bound exceed the
      // upper, for which std::clamp is undefined, so it is centred instead.
      const double low = -490 + 6 + width / 2, high = 490 - 6 - width / 2;
      const double cx = low > high ? 0 : std::clamp(x + shift, low, high);
      // Goes back from the clamped centre to the edge the text is anchored on. With x = 300 and a
      // width of 200, the centre is held at 384 and not 400, so the text starts at 284.
      const double text_x = anchor == 1 ? cx - width / 2 : anchor == 2 ? cx + width / 2 : cx;
      const double top = (y >= 0 ? y + 20 : y - 12) - height / 2;
      // The rectangle has no fill, so pointer-events is set to "all" to make the whole box
      // clickable and not just the letters.
      fmt::format_to(std::back_inserter(out_),
                     "<g data-hit=\"sector\" data-sector=\"{}\" role=\"button\" style=\"cursor:pointer\"><rect x=\"{}\" "
                     "y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" pointer-events=\"all\"/>",
                     graph::escape_text(sector), number_text(cx - width / 2), number_text(top), number_text(width),
                     number_text(height));
      push_text(out_, title, text_x, top + 15, anchor, graph::kSerif, colour(Role::Ink), "");
      for (std::size_t k = 0; k < lines.size(); ++k)
        push_text(out_, {lines[k], 10, 0.62}, text_x, top + 30 + 12.5 * static_cast<double>(k) + 6.25, anchor,
                  graph::kMono, colour(Role::InkMuted), "");
      out_ += "</g>";
    }
  }

  const revenue_map::Summary& map_;
  const revenue_map::Board& board_;
  const RadarOptions& options_;
  const map_wording::MapWording& wording_;
  const i18n::Locale& locale_;
  // Must stay declared before bands_, whose initialiser reads it; members are initialised in the
  // order of declaration.
  bool people_;
  std::vector<RadarBand> bands_;
  double step_;
  // The fading attribute for everything that is not a focused party: opacity 0.3 while a focus is
  // set, otherwise empty.
  std::string base_opacity_;
  std::string product_;
  std::vector<Slot> slots_;
  // Boxes of what has been placed so far. It only grows, and each placement is checked against it.
  std::vector<LabelBox> obstacles_;
  std::vector<Dot> drawn_;
  std::string out_;
};

}  // namespace

// The bands from the outside in, each starting where the next one ends. Closed, rings 5 to 8 share
// the inner band from 40 to 88; open, they get 20 each and the outer rings shrink to make room.
std::vector<RadarBand> band_layout(bool inner_open) {
  using enum BandKind;
  if (inner_open)
    return {{Ring, 0, 252, 292}, {Ring, 1, 214, 252}, {Ring, 2, 180, 214}, {Ring, 3, 150, 180}, {Ring, 4, 120, 150},
            {Ring, 5, 100, 120}, {Ring, 6, 80, 100},  {Ring, 7, 60, 80},   {Ring, 8, 40, 60}};
  return {{Ring, 0, 246, 292}, {Ring, 1, 202, 246}, {Ring, 2, 162, 202},
          {Ring, 3, 124, 162}, {Ring, 4, 88, 124},  {Inner, 0, 40, 88}};
}

// A people map spreads rings 0 to 4 over the same 40 to 292 and has no inner band.
std::vector<RadarBand> people_bands() {
  using enum BandKind;
  return {{Ring, 0, 242, 292}, {Ring, 1, 192, 242}, {Ring, 2, 142, 192}, {Ring, 3, 92, 142}, {Ring, 4, 40, 92}};
}

// Looks for the ring's own band, then the inner band, then the innermost one. Ring 6 falls into
// the inner band of the closed layout, and ring 7 on a people map into the band of ring 4.
RadarBand band_for_ring(bool people, std::uint64_t ring, bool inner_open) {
  const auto bands = people ? people_bands() : band_layout(inner_open);
  for (const auto& band : bands)
    if (band.kind == BandKind::Ring && band.ring == ring) return band;
  for (const auto& band : bands)
    if (band.kind == BandKind::Inner) return band;
  return bands.back();
}

// Follows the outer arc from a0 to a1, goes straight in to the inner radius and takes the inner
// arc back, which is why the two arcs have opposite sweep flags.
std::string sector_path(double r, double big_r, double a0, double a1) {
  // SVG needs this flag to choose between the two arcs that join the same points. The market ring
  // spans 338 degrees and would otherwise take the short way round.
  const int large = a1 - a0 > 180 ? 1 : 0;
  return fmt::format("M{} {}A{} {} 0 {} 1 {} {}L{} {}A{} {} 0 {} 0 {} {}Z", number_text(point_x(a0, big_r)),
                     number_text(point_y(a0, big_r)), number_text(big_r), number_text(big_r), large,
                     number_text(point_x(a1, big_r)), number_text(point_y(a1, big_r)), number_text(point_x(a1, r)),
                     number_text(point_y(a1, r)), number_text(r), number_text(r), large, number_text(point_x(a0, r)),
                     number_text(point_y(a0, r)));
}

std::string opacity_attr(double opacity) {
  // Full opacity is the SVG default, so nothing is written and callers can append the result
  // freely.
  if (opacity >= 1) return "";
  return fmt::format(" opacity=\"{}\"", number_text(opacity));
}

// An estimate without font metrics: characters times size times an average width factor. Four
// characters at size 24 and factor 0.48 come to 46.08.
double text_width(std::string_view text, double size, double factor) {
  return static_cast<double>(graph::char_count(text)) * size * factor;
}

// Must use the same anchor factors and line height of 1.25 as push_text(), or the obstacles would
// not match the drawn text. With anchor 2 at x = 100 and a width of 30, the box runs from 70 to
// 100.
LabelBox label_box(const SizedText& text, double x, double y, Anchor anchor) {
  const auto factors = anchor_factors(anchor);
  const double width = text_width(text.text, text.size, text.factor);
  const double height = text.size * 1.25;
  return {x - factors.h * width, y - factors.v * height, width, height};
}

// Obstacles are widened by 2 to the sides and 1 above and below, so labels keep a small distance.
// An area shared with several obstacles is counted once for each.
double overlap_area(const std::vector<LabelBox>& obstacles, const LabelBox& box) {
  double total = 0;
  for (const auto& o : obstacles) {
    const double overlap_x = std::min(box.x + box.width, o.x + o.width + 2) - std::max(box.x, o.x - 2);
    const double overlap_y = std::min(box.y + box.height, o.y + o.height + 1) - std::max(box.y, o.y - 1);
    // Both overlaps must be non-negative, since two negative ones would multiply to a positive
    // area for boxes that lie apart.
    if (overlap_x >= 0 && overlap_y >= 0) total += overlap_x * overlap_y;
  }
  return total;
}

// Needs at least one candidate. The chosen box is added to the obstacles, so the caller must not
// add it again and must draw the text at the returned place.
Candidate place_label(std::vector<LabelBox>& obstacles, const SizedText& text, const std::vector<Candidate>& candidates) {
  Candidate best = candidates.front();
  double best_overlap = std::numeric_limits<double>::infinity();
  for (const auto& candidate : candidates) {
    const double overlap = overlap_area(obstacles, label_box(text, candidate.x, candidate.y, candidate.anchor));
    // The strict comparison lets the earlier candidate win a tie, so the list's order is an order
    // of preference.
    if (overlap < best_overlap) {
      best_overlap = overlap;
      best = candidate;
    }
    if (overlap == 0) break;
  }
  obstacles.push_back(label_box(text, best.x, best.y, best.anchor));
  return best;
}

// The baseline is central for each anchor, so the vertical anchors become a shift of y: anchor 4
// at size 10 moves the text up by 6.25. The text is escaped here, but fill, font and extra are
// written as given.
void push_text(std::string& out, const SizedText& text, double x, double y, Anchor anchor, std::string_view font,
               std::string_view fill, std::string_view extra) {
  const auto factors = anchor_factors(anchor);
  fmt::format_to(std::back_inserter(out),
                 "<text x=\"{}\" y=\"{}\" text-anchor=\"{}\" dominant-baseline=\"central\" font-family=\"{}\" "
                 "font-size=\"{}\" fill=\"{}\"{}>{}</text>",
                 number_text(x), number_text(y + (0.5 - factors.v) * text.size * 1.25), factors.name, font,
                 number_text(text.size), fill, extra, graph::escape_text(text.text));
}

// The number a cell shows, for the whole sector or one owner, with an optional kind filter.
// Without a band it sums rings 5 to 8.
CellCount cell_count(const revenue_map::Summary& map, std::string_view sector, std::optional<std::uint64_t> band,
                     const std::optional<std::string>& owner, const std::optional<std::string>& kind) {
  std::vector<std::uint64_t> rings;
  if (band)
    rings = {*band};
  else
    rings = {5, 6, 7, 8};
  std::vector<Count> counts;
  std::uint64_t paying = 0;
  std::uint64_t of_kind = 0;
  std::uint64_t anonymous = 0;
  for (const auto ring : rings) {
    const revenue_map::Cell* cell = revenue_map::find_cell(map.cells, sector, ring);
    // A ring without a cell counts as unknown and not as zero.
    if (!cell) {
      counts.push_back(Count::unknown());
      continue;
    }
    paying += cell->paying;
    anonymous += cell->anonymous;
    if (kind)
      if (const auto found = cell->by_kind.find(*kind); found != cell->by_kind.end()) of_kind += found->second;
    if (!owner) {
      counts.push_back(cell->count);
      continue;
    }
    const auto found = cell->by_owner.find(*owner);
    const std::uint64_t m = found == cell->by_owner.end() ? 0 : found->second;
    // An owner's number is exact only if the cell's count is exact and has no anonymous parties,
    // as one of those might be theirs. Otherwise it is a lower bound, or unknown when the owner
    // has none.
    if (cell->count.state == CountState::Exact && cell->anonymous == 0)
      counts.push_back(Count::exact(m));
    else
      counts.push_back(m > 0 ? Count::at_least(m) : Count::unknown());
  }
  const Count total = map_labels::count_sum(counts);
  if (!kind) return {graph::count_label(total), paying, total.state == CountState::Unknown, false};
  if (total.state == CountState::Unknown) return {"?", 0, true, true};
  // Anonymous parties have no known kind, so a count by kind is a lower bound here, such as "≥3".
  // With none of the kind found, the dimmed total is shown instead.
  if (anonymous != 0)
    return {of_kind == 0 ? graph::count_label(total) : "\xE2\x89\xA5" + std::to_string(of_kind), 0, false, true};
  // With everyone named the count by kind is exact, and a zero is dimmed.
  return {std::to_string(of_kind), 0, false, of_kind == 0};
}

std::string group_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the number of digits left is a multiple of three: 1234567 gets one
    // before the 2 and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::optional<std::string> market_caption(const revenue_map::Summary& map, std::size_t max) {
  if (!map.market && !map.market_estimate) return std::nullopt;
  // A market with its own count takes precedence over the bare estimate.
  const std::uint64_t n = map.market ? map.market->count : *map.market_estimate;
  const std::string number = "~" + group_thousands(n);
  std::string unit;
  if (map.market && !map.market->what.empty()) {
    const std::string& what = map.market->what;
    const std::size_t first = std::max<std::size_t>(1, unicode::utf8_sequence_length(what, 0));
    unit = " " + upper(std::string_view(what).substr(0, first)) + what.substr(first);
  }
  // From the longest to the shortest. For 12000 "clinics" the lengths are 39, 31 and 20, so a
  // limit of 35 drops the unit but keeps the word ESTIMATE.
  const std::vector<std::string> candidates = {
      upper("THE MARKET \xC2\xB7 " + number + unit + " \xC2\xB7 ESTIMATE"),
      upper("THE MARKET \xC2\xB7 " + number + " \xC2\xB7 ESTIMATE"),
      upper("THE MARKET \xC2\xB7 " + number),
  };
  for (const auto& candidate : candidates)
    if (graph::char_count(candidate) <= max) return candidate;
  // When nothing fits, the shortest is returned even though it exceeds the limit, so a missing
  // result means only that no market figure exists.
  return candidates.back();
}

// The pointer leads into the caller's vector and holds as long as that is not changed; an unknown
// slug gives null.
const revenue_map::PlacedParty* find_party(const std::vector<revenue_map::PlacedParty>& parties, std::string_view slug) {
  for (const auto& party : parties)
    if (party.slug == slug) return &party;
  return nullptr;
}

// The hash is reduced to 0 to 599, giving shares from 0.2 to 0.799, which keeps a dot's first try
// away from the sides of its slot.
double name_jitter(std::string_view name) {
  return static_cast<double>(graph::fnv1a(name) % 600) / 1000 + 0.2;
}

std::string render_radar(const revenue_map::MapScreen& map, const RadarOptions& options,
                         const map_wording::MapWording& wording, const i18n::Locale& locale) {
  return RadarWriter(map, options, wording, locale).write();
}

}  // namespace qm::radar
