// The network and lifelines drawings of the fixture maps: node labels, the
// network's layout, empty drawings, and the golden drawings through the
// dispatcher.

#include <cmath>

#include <gtest/gtest.h>

#include "decisions/map_fixtures.hpp"
#include "decisions/revenue_map_graph.hpp"
#include "map_drawing/map_figure.hpp"
#include "map_drawing/network.hpp"
#include "map_drawing/timeline.hpp"

namespace qm {
namespace {

// Collects and validates the growth map in two steps, which gives the LoadedMap that build_graph
// takes, without any drawing.
revenue_map::LoadedMap growth_fixture() {
  const auto files = revenue_map::collect_map_files(revenue_map::growth_profile(), map_fixtures::vault("growth"), "shop");
  return revenue_map::validate_map(revenue_map::growth_profile(), *files, nullptr);
}

TEST(NetworkAndLifelines, NodeLabels) {
  revenue_map_graph::GraphNode page;
  page.type = revenue_map_graph::NodeType::Asset;
  page.asset_type = "page";
  page.planned = "2024-01-01";
  page.end = "2024-02-01";
  page.owned = false;
  // Each part of the label comes from its own field: the end date gives "archived", the planned
  // date "planned", and an owned flag that is explicitly false gives "not ours".
  EXPECT_EQ(network::node_label(page, {}), "archived planned page \xC2\xB7 not ours");
  // For something that lasts one day the end date no longer means archived, and an unset owned
  // flag means not known, so both parts disappear from the label.
  page.one_day = true;
  page.owned.reset();
  EXPECT_EQ(network::node_label(page, {}), "planned page");
  revenue_map_graph::GraphNode party;
  party.type = revenue_map_graph::NodeType::Party;
  party.name = "  Anna Berg";
  party.ring_name = "Engaged";
  // Leading spaces are skipped before the first word is taken.
  EXPECT_EQ(network::short_label(party), "Anna");
  EXPECT_EQ(network::node_label(party, {}), "Engaged");
  // The window opens on the first day of the month eight months earlier: March 2025 goes back to
  // July 2024, while September stays within its own year. A text that is no date is returned
  // unchanged.
  EXPECT_EQ(map_figure::window_start("2025-03-15"), "2024-07-01");
  EXPECT_EQ(map_figure::window_start("2025-09-30"), "2025-01-01");
  EXPECT_EQ(map_figure::window_start("2025-01-02"), "2024-05-01");
  EXPECT_EQ(map_figure::window_start("soon"), "soon");
  // The first two arguments are the window's ends in days since 1970-01-01. A window of no length
  // counts as one day, which avoids a division by zero: day 0 falls on the left edge at 250 and
  // day 1 on the right edge at 990.
  EXPECT_EQ(timeline::day_x(0, 0, "1970-01-01"), 250);
  EXPECT_EQ(timeline::day_x(0, 0, "1970-01-02"), 990);
  EXPECT_FALSE(timeline::day_x(0, 10, "never"));
}

TEST(NetworkAndLifelines, NetworkLayout) {
  const auto graph = revenue_map_graph::build_graph(growth_fixture(), "2023-07-01", "2024-03-08");
  const auto index = network::index_nodes(graph);
  // The ids carry their type as a prefix: p: for parties, a: for assets, c: for the node looked up
  // below.
  const std::set<std::string> everyone = {"p:acme", "p:anna", "p:bob"};
  // Without sectors there is nowhere to put parties or assets, even though everyone is passed in.
  const auto none = network::layout_network(graph, index, {}, {}, everyone, {}, false, {});
  EXPECT_EQ(none.spots.size(), 1u);  // the product alone
  EXPECT_TRUE(none.spots.contains("product"));
  const std::vector<std::string> sectors(revenue_map::growth_profile().sectors.begin(),
                                         revenue_map::growth_profile().sectors.end());
  const auto layout = network::layout_network(graph, index, sectors, {}, everyone, {}, false, {});
  EXPECT_TRUE(layout.spots.contains("a:blog"));
  EXPECT_FALSE(layout.spots.contains("a:first-post"));  // a place's pieces are not placed
  EXPECT_TRUE(layout.labels.contains("sector:team"));
  EXPECT_TRUE(layout.spots.contains("c:paid-engaged-stripe"));
  // Parties sit on radius 372 wherever their hash puts them in the sector.
  const auto& bob = layout.spots.at("p:bob");
  EXPECT_NEAR(std::hypot(bob.x, bob.y), 372, 0.001);
  // acme touched it; its own link runs to the product, so it adds nothing here.
  EXPECT_EQ(network::asset_weight(graph, index, "a:blog"), 1u);
}

TEST(NetworkAndLifelines, EmptyDrawingsKeepTheirFrame) {
  revenue_map_graph::NetworkGraph graph;
  graph.from = "2024-01-01";
  graph.to = "2024-03-01";
  // The graph is built by hand with one nameless node. Its id must be "product", the key under
  // which the layout places the centre.
  graph.nodes.push_back({});
  graph.nodes[0].id = "product";
  const std::string svg = network::render_network(graph, {}, {});
  EXPECT_TRUE(svg.ends_with("</svg>"));
  EXPECT_NE(svg.find("r=\"380\""), std::string::npos);
  // The nameless product still gets its centre text at the full 17px, with nothing in it.
  EXPECT_NE(svg.find("font-size:17px\"></text>"), std::string::npos);
  const std::string lifelines = timeline::render_timeline(graph, {}, {});
  EXPECT_TRUE(lifelines.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 118\""));
  // A window start that cannot be read leaves no time axis to draw on, so only the bare svg
  // element comes back.
  graph.from = "someday";
  EXPECT_EQ(timeline::render_timeline(graph, {}, {}),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 118\" class=\"zel-timeline\" "
            "role=\"img\"></svg>");
}

TEST(NetworkAndLifelines, GoldenDrawingsThroughTheDispatcher) {
  const auto files = map_fixtures::vault("growth");
  const auto wording = *map_wording::map_wording(product_editions::Edition::Leadloom);
  map_figure::FigureOptions options;
  options.show_people = true;
  // The dispatcher takes the vault's files and does the loading, the graph and the drawing itself,
  // so these goldens cover the whole path.
  const auto network = map_figure::draw_map("network", files, "shop", "2024-03-08", wording, {"en"}, options);
  ASSERT_TRUE(network);
  map_fixtures::expect_golden("growth.network.svg", *network);
  const auto lifelines = map_figure::draw_map("lifelines", files, "shop", "2024-03-08", wording, {"en"}, options);
  ASSERT_TRUE(lifelines);
  map_fixtures::expect_golden("growth.lifelines.svg", *lifelines);
  // The same options object is changed and used again, so the focused drawings below also have
  // show_people set.
  options.focus = std::set<std::string>{"p:acme", "a:blog"};
  options.focus_party = "p:acme";
  const auto focused = map_figure::draw_map("lifelines", files, "shop", "2024-03-08", wording, {"en"}, options);
  ASSERT_TRUE(focused);
  map_fixtures::expect_golden("growth.lifelines-focus.svg", *focused);
  const auto selected = map_figure::draw_map("network", files, "shop", "2024-03-08", wording, {"en"}, options);
  map_fixtures::expect_golden("growth.network-focus.svg", *selected);
  // Compares the two optionals whole: a second drawing with the same input must be identical.
  EXPECT_EQ(map_figure::draw_map("network", files, "shop", "2024-03-08", wording, {"en"}, options), selected);
  EXPECT_TRUE(map_figure::draw_map("map", files, "shop", "2024-03-08", wording, {"en"}, options));
  // A kind of drawing that the dispatcher does not know gives no result, and neither does a map
  // name that the files do not contain.
  EXPECT_FALSE(map_figure::draw_map("stages", files, "shop", "2024-03-08", wording, {"en"}, options));
  EXPECT_FALSE(map_figure::draw_map("network", files, "nowhere", "2024-03-08", wording, {"en"}, options));

  const auto life = *map_wording::map_wording(product_editions::Edition::Quillmere);
  map_figure::FigureOptions people;
  people.show_people = true;
  // The other edition's wording goes with the people vault, so the dispatcher is also tried on a
  // map that is not a sales map.
  const auto timeline = map_figure::draw_map("lifelines", map_fixtures::vault("people"), "life", "2024-03-01", life,
                                             {"en"}, people);
  ASSERT_TRUE(timeline);
  map_fixtures::expect_golden("people.lifelines.svg", *timeline);
}

}  // namespace
}  // namespace qm
