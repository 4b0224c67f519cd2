// The map drawings: the shared SVG writers, the centre, and the radar's
// measures, cells, grid and golden drawings.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "decisions/map_fixtures.hpp"
#include "map_drawing/centre.hpp"
#include "map_drawing/graph.hpp"
#include "map_drawing/radar.hpp"

namespace qm {
namespace {

using revenue_map::Count;

TEST(MapDrawing, NumbersTextsAndRoles) {
  // Results are rounded to two decimals and drop trailing zeros, so 0.224 gives 0.22 and -3.456
  // gives -3.46. A small negative such as -0.004 rounds to a plain 0 without its sign, and NaN and
  // infinity also give 0, since neither is a valid SVG number.
  const std::vector<std::pair<double, std::string_view>> numbers = {
      {250, "250"},  {12.5, "12.5"}, {0.224, "0.22"}, {-0.001, "0"}, {0.004, "0"}, {-0.004, "0"}, {2.5, "2.5"},
      {0, "0"},      {-3.456, "-3.46"}, {std::nan(""), "0"}, {std::numeric_limits<double>::infinity(), "0"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(graph::number_text(value), text) << value;
  EXPECT_EQ(graph::escape_text("Tom & \"Jerry\" <b> it's"), "Tom &amp; &quot;Jerry&quot; &lt;b&gt; it's");
  // Escaping is not idempotent: the ampersand of an already escaped text is escaped again. Callers
  // must therefore pass raw text, and escape it once.
  EXPECT_EQ(graph::escape_text("&lt;"), "&amp;lt;");
  EXPECT_EQ(graph::role_colour(graph::Role::Ink), "var(--map-ink)");
  EXPECT_EQ(graph::role_colour(graph::Role::InkBody), "var(--map-ink-body)");
  EXPECT_EQ(graph::role_colour(graph::Role::WantsYouInk), "var(--map-wants-you-ink)");
  EXPECT_EQ(graph::role_colour(graph::Role::RadarInner), "var(--map-radar-inner)");

  EXPECT_EQ(graph::count_label(Count::exact(7)), "7");
  // The literal is split because a hex escape takes every hex digit that follows it: the 7 written
  // directly after \xA5 would become part of the escape. The three bytes are the UTF-8 form of the
  // greater-or-equal sign.
  EXPECT_EQ(graph::count_label(Count::at_least(7)), "\xE2\x89\xA5" "7");
  EXPECT_EQ(graph::count_label(Count::unknown()), "?");
  EXPECT_EQ(graph::count_label(std::nullopt), "?");
  // The year is left out when it equals that of the second date. A time after the date is ignored,
  // and a text that is no date comes back as it is.
  EXPECT_EQ(graph::date_label("2024-03-05", "2024-12-01"), "5 Mar");
  EXPECT_EQ(graph::date_label("2023-03-05T10:00", "2024-12-01"), "5 Mar 2023");
  EXPECT_EQ(graph::date_label("soon", "2024-12-01"), "soon");
  EXPECT_EQ(graph::section_label({}, "partner_sales"), "Partner Sales");
  EXPECT_EQ(graph::section_label({}, "team"), "Team");
  EXPECT_EQ(graph::section_label({}, ""), "");
  EXPECT_EQ(graph::section_label({}, "brand"), "Brand");
  EXPECT_EQ(graph::section_label({{"paid", "Ads"}}, "paid"), "Ads");
  // At 5.7 per character a width of 40 holds seven characters (40 / 5.7 is about 7.02), so six
  // letters stay and the ellipsis takes the seventh place. The widths 0 and 5 have no room for
  // even one character, and there the text comes back uncut.
  EXPECT_EQ(graph::fit_text("Gothenburg", 5.7, 40), "Gothen\xE2\x80\xA6");
  EXPECT_EQ(graph::fit_text("Gothenburg", 5.7, 0), "Gothenburg");
  EXPECT_EQ(graph::fit_text("Gothenburg", 5.7, 5), "Gothenburg");
  // The control point is pulled from the middle of the chord towards the origin: the midpoint is
  // (50, 50) and 0.78 of it is (39, 39), so the curve bends inwards.
  EXPECT_EQ(graph::curve_path(100, 0, 0, 100).path, "M100 0Q39 39 0 100");
  std::string text;
  // The extra style goes in as it stands, after the fill, and must bring its own leading
  // semicolon. The content is escaped.
  graph::push_text(text, 1.234, 2, graph::Anchor::Middle, graph::kMono, 9.5, graph::Role::InkBody, ";x:y", "a<b");
  EXPECT_EQ(text, "<text x=\"1.23\" y=\"2\" text-anchor=\"middle\" dominant-baseline=\"central\" "
                  "style=\"font-family:var(--map-mono);font-size:9.5px;fill:var(--map-ink-body);x:y\">a&lt;b</text>");
}

TEST(MapDrawing, Centre) {
  const std::string style = "S";
  EXPECT_EQ(centre::render_centre("Acme", style, std::nullopt, "c"),
            "<text x=\"0\" y=\"0\" text-anchor=\"middle\" dominant-baseline=\"central\" style=\"S;font-size:17px\">"
            "<tspan x=\"0\" y=\"0\">Acme</tspan></text>");
  // An empty name still yields the text element, only without a tspan inside it.
  EXPECT_EQ(centre::render_centre("", style, std::nullopt, "c"),
            "<text x=\"0\" y=\"0\" text-anchor=\"middle\" dominant-baseline=\"central\" style=\"S;font-size:17px\">"
            "</text>");
  // Two lines at 17 rather than one line at a smaller size.
  EXPECT_EQ(centre::render_centre("Acme Tools", style, std::nullopt, "c"),
            "<text x=\"0\" y=\"0\" text-anchor=\"middle\" dominant-baseline=\"central\" style=\"S;font-size:17px\">"
            "<tspan x=\"0\" y=\"-9.35\">Acme</tspan><tspan x=\"0\" y=\"9.35\">Tools</tspan></text>");
  // A single long word has no space to break at, so the size falls to 9px, and what still does not
  // fit is cut with an ellipsis.
  const std::string long_word = centre::render_centre("Supercalifragilisticexpialidociousnessityandsomemore", style, {}, "c");
  EXPECT_NE(long_word.find("font-size:9px"), std::string::npos);
  EXPECT_NE(long_word.find("\xE2\x80\xA6</tspan></text>"), std::string::npos);
  // With a logo the name survives only as the title. The last argument is both the id of the clip
  // path and the target of its url(), so the two must stay equal. The image is a square of 72
  // around the origin, which the circle of radius 36 cuts to a disc, and a quote in the file name
  // is escaped so that it cannot end the attribute.
  EXPECT_EQ(centre::render_centre("A&B", style, std::string("logo\".png"), "zel-x"),
            "<g style=\"pointer-events:none\"><title>A&amp;B</title><clipPath id=\"zel-x\"><circle cx=\"0\" cy=\"0\" "
            "r=\"36\"/></clipPath><image href=\"logo&quot;.png\" x=\"-36\" y=\"-36\" width=\"72\" height=\"72\" "
            "preserveAspectRatio=\"xMidYMid meet\" clip-path=\"url(#zel-x)\"/></g>");
}

TEST(MapDrawing, RadarMeasures) {
  // Four characters times 9.5 times 0.55 make 20.9: the width is estimated from the length, not
  // measured from a font.
  EXPECT_DOUBLE_EQ(radar::text_width("Anna", 9.5, 0.55), 20.9);
  const auto above = radar::label_box({"Anna", 9.5, 0.55}, 0, -8, 4);
  // The box is 1.25 times the font size high (9.5 * 1.25 = 11.875) and ends at y -8, so the label
  // lies wholly above its point.
  EXPECT_DOUBLE_EQ(above.y, -8 - 11.875);
  EXPECT_DOUBLE_EQ(above.height, 11.875);
  std::string text;
  radar::push_text(text, {"Anna", 9.5, 0.55}, 0, -8, 4, graph::kSans, "F", "");
  // The text is drawn at the middle of that same box, -8 - 11.875 / 2 = -13.9375, so the box used
  // for collisions and the drawn text agree.
  EXPECT_NE(text.find("y=\"-13.94\""), std::string::npos) << text;
  EXPECT_EQ(radar::overlap_area({}, {0, 0, 10, 10}), 0);
  EXPECT_EQ(radar::overlap_area({{0, 0, 10, 10}}, {12, 0, 5, 5}), 0);  // touches the widened edge
  // The obstacle is widened by 2 at the sides and by 1 above and below. Its right edge is then 12
  // and its bottom edge 11, which leaves an overlap of 12 - 5 = 7 by 11 - 5 = 6.
  EXPECT_EQ(radar::overlap_area({{0, 0, 10, 10}}, {5, 5, 10, 10}), 7.0 * 6.0);
  std::vector<radar::LabelBox> obstacles = {{0, 0, 10, 10}};
  // The first two candidates hit the obstacle and the third is clear, so the third wins although
  // it comes last. The chosen box joins the obstacles, so that later labels keep away from it; the
  // order in which labels are placed therefore matters.
  const auto chosen = radar::place_label(obstacles, {"x", 10, 0.62}, {{5, 5, 0}, {5, 5, 0}, {100, 100, 0}});
  EXPECT_EQ(chosen.x, 100);
  EXPECT_EQ(obstacles.size(), 2u);
  // No candidate is clear here, and a label is still placed, at the spot with the least overlap.
  const auto least = radar::place_label(obstacles, {"x", 10, 0.62}, {{5, 5, 0}, {5, 5, 0}});
  EXPECT_EQ(least.x, 5);
  // Both values equal the 32-bit FNV-1a hash modulo 1000, divided by 1000: the empty name leaves
  // the start value 2166136261, hence 0.261, and "abc" hashes to 440920331, hence 0.331. Another
  // hash would move the labels and parties in the golden drawings.
  EXPECT_DOUBLE_EQ(radar::name_jitter(""), 0.261);
  EXPECT_DOUBLE_EQ(radar::name_jitter("abc"), 0.331);
  EXPECT_EQ(radar::group_thousands(0), "0");
  EXPECT_EQ(radar::group_thousands(999), "999");
  EXPECT_EQ(radar::group_thousands(1000), "1,000");
  // Six digits fill both groups, which must not produce a comma at the front.
  EXPECT_EQ(radar::group_thousands(100000), "100,000");
  EXPECT_EQ(radar::group_thousands(1234567), "1,234,567");
  EXPECT_EQ(radar::band_for_ring(false, 7, false).kind, radar::BandKind::Inner);
  EXPECT_EQ(radar::band_for_ring(true, 7, false).ring, 4u);
  EXPECT_EQ(radar::band_for_ring(false, 12, true).ring, 8u);
  // Angles are degrees clockwise from the top, so the outer arc starts at (246 sin 11, -246 cos
  // 11) = (46.94, -241.48). Six sectors share 338 degrees, which leaves a gap of 22 around the
  // top, 11 on each side. The inner arc runs back with the opposite sweep flag to close the shape.
  EXPECT_EQ(radar::sector_path(202, 246, 11, 11 + 338.0 / 6),
            "M46.94 -241.48A246 246 0 0 1 227 -94.8L186.4 -77.84A202 202 0 0 0 38.54 -198.29Z");
}

TEST(MapDrawing, RadarCellCountsAndCaption) {
  revenue_map::Summary map;
  const auto cell = [](std::string sector, std::uint64_t ring, Count count, std::uint64_t anonymous,
                       std::map<std::string, std::uint64_t> owners, std::map<std::string, std::uint64_t> kinds) {
    revenue_map::Cell one;
    one.sector = std::move(sector);
    one.ring = ring;
    one.count = count;
    one.anonymous = anonymous;
    one.by_owner = std::move(owners);
    one.by_kind = std::move(kinds);
    return one;
  };
  map.cells = {cell("a", 1, Count::exact(7), 0, {{"dana", 7}}, {}), cell("a", 2, Count::at_least(3), 1, {{"dana", 2}}, {}),
               cell("a", 3, Count::at_least(1), 1, {}, {}), cell("a", 5, Count::exact(3), 0, {}, {}),
               cell("a", 6, Count::exact(1), 0, {}, {}), cell("b", 1, Count::exact(10), 0, {}, {{"paid", 4}}),
               cell("b", 2, Count::exact(10), 0, {}, {})};
  // Folds the two flags into the text, so that one comparison checks the count, whether it is
  // unknown and whether it is dimmed.
  const auto text = [&](std::string_view sector, std::optional<std::uint64_t> band,
                        std::optional<std::string> owner = {}, std::optional<std::string> kind = {}) {
    const auto count = radar::cell_count(map, sector, band, owner, kind);
    return count.text + (count.unknown ? " unknown" : "") + (count.dimmed ? " dimmed" : "");
  };
  EXPECT_EQ(text("a", 1), "7");
  EXPECT_EQ(text("a", 1, "dana"), "7");
  // One party of this cell has no known owner and might be dana's, so her 2 is only a lower bound.
  EXPECT_EQ(text("a", 2, "dana"), "\xE2\x89\xA5" "2");
  // No party is known to be dana's, but the anonymous one might be, so the answer is unknown and
  // not 0.
  EXPECT_EQ(text("a", 3, "dana"), "? unknown");
  EXPECT_EQ(text("a", std::nullopt), "\xE2\x89\xA5" "4");
  EXPECT_EQ(text("b", 1, {}, "paid"), "4");
  // An exact count with nobody of the wanted kind is a real zero, and it is dimmed.
  EXPECT_EQ(text("b", 2, {}, "paid"), "0 dimmed");
  // The cell says nothing about kinds and its count is only a lower bound, so the whole count is
  // kept and dimmed instead of claiming a zero.
  EXPECT_EQ(text("a", 2, {}, "paid"), "\xE2\x89\xA5" "3 dimmed");
  // A sector without a cell is unknown, not empty.
  EXPECT_EQ(text("z", 1, {}, "paid"), "? unknown dimmed");

  // With neither a market nor an estimate there is no caption at all.
  EXPECT_FALSE(radar::market_caption(map, 100));
  map.market = revenue_map::Market{12000, "people", {}};
  EXPECT_EQ(radar::market_caption(map, 100), "THE MARKET \xC2\xB7 ~12,000 PEOPLE \xC2\xB7 ESTIMATE");
  // When room is short the unit and the word ESTIMATE go first. The remaining short form is the
  // last step: at 5 it is kept whole and not cut further.
  EXPECT_EQ(radar::market_caption(map, 30), "THE MARKET \xC2\xB7 ~12,000");
  EXPECT_EQ(radar::market_caption(map, 5), "THE MARKET \xC2\xB7 ~12,000");
  map.market.reset();
  map.market_estimate = 500;
  EXPECT_EQ(radar::market_caption(map, 100), "THE MARKET \xC2\xB7 ~500 \xC2\xB7 ESTIMATE");
}

TEST(MapDrawing, RadarGrid) {
  // Six sectors, no parties: the spokes and cells of the Closed layout.
  revenue_map::MapScreen map;
  map.summary.name = "M";
  map.summary.profile = "growth";
  map.summary.sectors = {"organic", "audience", "team", "referrals", "partner_sales", "paid"};
  const auto wording = *map_wording::map_wording(product_editions::Edition::Leadloom);
  const std::string svg = radar::render_radar(map, {}, wording, {"en"});
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-490 -334 980 668\" "
                              "class=\"zel-radar\" role=\"img\""));
  // The first spoke stands at 11 degrees and runs from radius 40 to 298: 40 sin 11 = 7.63 and 298
  // sin 11 = 56.86.
  EXPECT_NE(svg.find("<line x1=\"7.63\" y1=\"-39.27\" x2=\"56.86\" y2=\"-292.52\" stroke=\"var(--map-ink-muted)\" "
                     "stroke-width=\"1.2\" stroke-opacity=\"0.45\" pointer-events=\"none\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("M46.94 -241.48A246 246 0 0 1 227 -94.8L186.4 -77.84A202 202 0 0 0 38.54 -198.29Z"),
            std::string::npos);
  EXPECT_TRUE(svg.ends_with("</svg>"));
  // No sectors: one spoke at 11 degrees and a degenerate market ring.
  map.summary.sectors.clear();
  const std::string empty = radar::render_radar(map, {}, wording, {"en"});
  EXPECT_EQ(empty.find("data-hit=\"cell\""), std::string::npos);
  EXPECT_NE(empty.find("A292 292 0 0 1"), std::string::npos);
}

TEST(MapDrawing, GoldenRadars) {
  const auto growth = revenue_map::load_map(revenue_map::growth_profile(), map_fixtures::vault("growth"), "shop",
                                            "2024-03-08", 14);
  ASSERT_TRUE(growth);
  const auto leadloom = *map_wording::map_wording(product_editions::Edition::Leadloom);
  radar::RadarOptions options;
  options.who_pays = true;
  options.selection = {radar::Hit::Cell, 4, "organic", std::nullopt};
  map_fixtures::expect_golden("growth.radar.svg", radar::render_radar(*growth, options, leadloom, {"en"}));
  radar::RadarOptions open;
  open.inner_open = true;
  open.focus = std::set<std::string>{"bob"};
  map_fixtures::expect_golden("growth.radar-open.svg", radar::render_radar(*growth, open, leadloom, {"en"}));

  const auto life = *map_wording::map_wording(product_editions::Edition::Quillmere);
  // The ring names are handed over by pointer, so this vector has to outlive the call to load_map.
  std::vector<std::string> rings(life.ring_names.begin(), life.ring_names.end());
  const auto people = revenue_map::load_map(revenue_map::life_profile(), map_fixtures::vault("people"), "life",
                                            "2024-03-01", 14, &rings);
  ASSERT_TRUE(people);
  const std::string svg = radar::render_radar(*people, {}, life, {"en"});
  map_fixtures::expect_golden("people.radar.svg", svg);
  // Drawing the same map again must give the same bytes, or a comparison with a golden file would
  // mean nothing.
  EXPECT_EQ(svg, radar::render_radar(*people, {}, life, {"en"}));
  EXPECT_EQ(svg.find("data-hit=\"market\""), std::string::npos);
}

}  // namespace
}  // namespace qm
