#include "decisions/revenue_map_graph.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "decisions/map_figure.hpp"
#include "decisions/zel_draw/network.hpp"
#include "decisions/zel_draw/timeline.hpp"
#include "map_fixtures.hpp"

namespace qm {
namespace {

using revenue_map::Count;

revenue_map::LoadedMap growth_fixture() {
  const auto files = revenue_map::collect_map_files(revenue_map::growth_profile(), map_fixtures::vault("growth"), "shop");
  return revenue_map::validate_map(revenue_map::growth_profile(), *files, nullptr);
}

std::vector<std::string> ids(const revenue_map_graph::NetworkGraph& graph) {
  std::vector<std::string> out;
  for (const auto& node : graph.nodes) out.push_back(node.id);
  return out;
}

std::vector<std::string> edges(const revenue_map_graph::NetworkGraph& graph) {
  std::vector<std::string> out;
  for (const auto& edge : graph.edges) out.push_back(edge.kind + " " + edge.from + ">" + edge.to);
  return out;
}

TEST(RevenueMapGraph, TheFixtureMapsGraph) {
  const auto graph = revenue_map_graph::build_graph(growth_fixture(), "2023-07-01", "2024-03-08");
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"product", "a:blog", "a:first-post", "p:acme", "p:anna", "p:bob",
                                                  "c:organic-touched-analytics", "c:paid-engaged-stripe"}));
  EXPECT_EQ(edges(graph), (std::vector<std::string>{"links_to a:blog>product", "part_of a:first-post>a:blog",
                                                    "touched p:acme>a:blog", "touched c:organic-touched-analytics>a:blog"}));
  const auto& blog = graph.nodes[1];
  EXPECT_EQ(blog.start, "2023-06-01");
  EXPECT_EQ(graph.edges[0].followed, Count::exact(300));
  EXPECT_EQ(graph.edges[0].window, "2024-01-01..2024-01-31");
  const auto& post = graph.nodes[2];
  EXPECT_EQ(post.planned, "2024-04-01");
  EXPECT_FALSE(post.start);
  EXPECT_TRUE(post.one_day);
  EXPECT_EQ(graph.nodes[3].ring, 3u);  // acme's own lines, as of the window's end
  EXPECT_EQ(graph.nodes[4].account, "acme");
  EXPECT_EQ(graph.nodes[6].count, Count::exact(55));
  EXPECT_EQ(graph.nodes[7].count, Count::at_least(7));
  ASSERT_EQ(graph.places_collapsed.size(), 1u);
  EXPECT_EQ(graph.places_collapsed[0].pieces, Count::exact(40));
  EXPECT_EQ(graph.network_lede->text, "The blog brings the readers.");
  // The Engaged ring lists signed_up: every week of the window is there, and
  // with sectors no source sees, nobody signing up is not known to be none.
  ASSERT_EQ(graph.signups_per_week.size(), 37u);
  EXPECT_EQ(graph.signups_per_week.front().week, "2023-06-26");
  EXPECT_EQ(graph.signups_per_week.front().count, Count::unknown());
}

TEST(RevenueMapGraph, WindowsAndEdgeCases) {
  revenue_map::VaultFiles files{{"Notes/leadloom/maps/m/map.md", "---\nrecord: map\nname: M\n---\n"}};
  const auto asset = [&](std::string slug, std::string keys, std::string log) {
    files["Notes/leadloom/maps/m/assets/" + slug + ".md"] = "---\nrecord: asset\nkind: place\ntype: site\nname: " + slug +
                                                             "\nsector: organic\n" + keys + "---\n## Log\n" + log;
  };
  const auto line = [](std::string date, std::string event) {
    return "- " + date + " \xC2\xB7 " + event + " \xE2\x80\x94 source: mail: x\n";
  };
  asset("later", "", line("2024-06-01", "published"));
  asset("planned", "planned: 2024-07-01\n", line("2024-06-01", "published"));
  asset("twice", "", line("2024-01-01", "published") + line("2024-02-01", "published") + line("2024-01-15", "archived"));
  const auto load = [&] {
    const auto found = revenue_map::collect_map_files(revenue_map::growth_profile(), files, "m");
    return revenue_map::validate_map(revenue_map::growth_profile(), *found, nullptr);
  };
  auto graph = revenue_map_graph::build_graph(load(), "2024-01-04", "2024-03-01");
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"product", "a:planned", "a:twice"}));
  EXPECT_EQ(graph.nodes[2].start, "2024-02-01");
  EXPECT_FALSE(graph.nodes[2].end);
  // 2024-01-04 is a Thursday: the first week starts on the Monday before.
  ASSERT_FALSE(graph.signups_per_week.empty());
  EXPECT_EQ(graph.signups_per_week.front().week, "2024-01-01");
  EXPECT_EQ(graph.signups_per_week.front().count, Count::unknown());
  EXPECT_EQ(graph.signups_per_week.back().week, "2024-02-26");
}

TEST(RevenueMapGraph, AssetNodesAreTheProductAndTheAssetsInUse) {
  const auto asset = [](std::string slug, std::string name) {
    revenue_map::Asset a;
    a.slug = std::move(slug);
    a.name = std::move(name);
    a.kind = "place";
    a.type = "site";
    a.sector = "organic";
    a.url = "https://example.org";
    return a;
  };
  const std::vector<revenue_map::Asset> assets = {asset("blog", "Blog"), asset("product", "Shop"),
                                                  asset("unnamed", ""), asset("shop-page", "Page")};
  const auto slugs = [](const std::vector<revenue_map_graph::GraphNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.id);
    return out;
  };
  EXPECT_EQ(slugs(revenue_map_graph::asset_nodes(assets, {})), (std::vector<std::string>{"a:product"}));
  // The assets' order, one node per asset however often it is in use; no
  // node without a name.
  const auto nodes = revenue_map_graph::asset_nodes(assets, {"shop-page", "unnamed", "blog", "shop-page", "nowhere"});
  EXPECT_EQ(slugs(nodes), (std::vector<std::string>{"a:blog", "a:product", "a:shop-page"}));
  EXPECT_EQ(nodes[0].type, revenue_map_graph::NodeType::Asset);
  EXPECT_EQ(nodes[0].name, "Blog");
  EXPECT_EQ(nodes[0].slug, "blog");
  EXPECT_EQ(nodes[0].kind, "place");
  EXPECT_EQ(nodes[0].asset_type, "site");
  EXPECT_EQ(nodes[0].sector, "organic");
  EXPECT_EQ(nodes[0].url, "https://example.org");
  EXPECT_TRUE(revenue_map_graph::asset_nodes({}, {"blog"}).empty());
}

TEST(RevenueMapGraph, NodeLabels) {
  revenue_map_graph::GraphNode page;
  page.type = revenue_map_graph::NodeType::Asset;
  page.asset_type = "page";
  page.planned = "2024-01-01";
  page.end = "2024-02-01";
  page.owned = false;
  EXPECT_EQ(network::node_label(page, {}), "archived planned page \xC2\xB7 not ours");
  page.one_day = true;
  page.owned.reset();
  EXPECT_EQ(network::node_label(page, {}), "planned page");
  revenue_map_graph::GraphNode party;
  party.type = revenue_map_graph::NodeType::Party;
  party.name = "  Anna Berg";
  party.ring_name = "Engaged";
  EXPECT_EQ(network::short_label(party), "Anna");
  EXPECT_EQ(network::node_label(party, {}), "Engaged");
  EXPECT_EQ(map_figure::window_start("2025-03-15"), "2024-07-01");
  EXPECT_EQ(map_figure::window_start("2025-09-30"), "2025-01-01");
  EXPECT_EQ(map_figure::window_start("2025-01-02"), "2024-05-01");
  EXPECT_EQ(map_figure::window_start("soon"), "soon");
  EXPECT_EQ(timeline::day_x(0, 0, "1970-01-01"), 250);
  EXPECT_EQ(timeline::day_x(0, 0, "1970-01-02"), 990);
  EXPECT_FALSE(timeline::day_x(0, 10, "never"));
}

TEST(RevenueMapGraph, NetworkLayout) {
  const auto graph = revenue_map_graph::build_graph(growth_fixture(), "2023-07-01", "2024-03-08");
  const auto index = network::index_nodes(graph);
  const std::set<std::string> everyone = {"p:acme", "p:anna", "p:bob"};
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

TEST(RevenueMapGraph, EmptyDrawingsKeepTheirFrame) {
  revenue_map_graph::NetworkGraph graph;
  graph.from = "2024-01-01";
  graph.to = "2024-03-01";
  graph.nodes.push_back({});
  graph.nodes[0].id = "product";
  const std::string svg = network::render_network(graph, {}, {});
  EXPECT_TRUE(svg.ends_with("</svg>"));
  EXPECT_NE(svg.find("r=\"380\""), std::string::npos);
  EXPECT_NE(svg.find("font-size:17px\"></text>"), std::string::npos);
  const std::string lifelines = timeline::render_timeline(graph, {}, {});
  EXPECT_TRUE(lifelines.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 118\""));
  graph.from = "someday";
  EXPECT_EQ(timeline::render_timeline(graph, {}, {}),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 118\" class=\"zel-timeline\" "
            "role=\"img\"></svg>");
}

TEST(RevenueMapGraph, GoldenDrawingsThroughTheDispatcher) {
  const auto files = map_fixtures::vault("growth");
  const auto wording = *map_wording::map_wording(product_editions::Edition::Leadloom);
  map_figure::FigureOptions options;
  options.show_people = true;
  const auto network = map_figure::draw_map("network", files, "shop", "2024-03-08", wording, {"en"}, options);
  ASSERT_TRUE(network);
  map_fixtures::expect_golden("growth.network.svg", *network);
  const auto lifelines = map_figure::draw_map("lifelines", files, "shop", "2024-03-08", wording, {"en"}, options);
  ASSERT_TRUE(lifelines);
  map_fixtures::expect_golden("growth.lifelines.svg", *lifelines);
  options.focus = std::set<std::string>{"p:acme", "a:blog"};
  options.focus_party = "p:acme";
  const auto focused = map_figure::draw_map("lifelines", files, "shop", "2024-03-08", wording, {"en"}, options);
  ASSERT_TRUE(focused);
  map_fixtures::expect_golden("growth.lifelines-focus.svg", *focused);
  const auto selected = map_figure::draw_map("network", files, "shop", "2024-03-08", wording, {"en"}, options);
  map_fixtures::expect_golden("growth.network-focus.svg", *selected);
  EXPECT_EQ(map_figure::draw_map("network", files, "shop", "2024-03-08", wording, {"en"}, options), selected);
  EXPECT_TRUE(map_figure::draw_map("map", files, "shop", "2024-03-08", wording, {"en"}, options));
  EXPECT_FALSE(map_figure::draw_map("stages", files, "shop", "2024-03-08", wording, {"en"}, options));
  EXPECT_FALSE(map_figure::draw_map("network", files, "nowhere", "2024-03-08", wording, {"en"}, options));

  const auto life = *map_wording::map_wording(product_editions::Edition::Quillmere);
  map_figure::FigureOptions people;
  people.show_people = true;
  const auto timeline = map_figure::draw_map("lifelines", map_fixtures::vault("people"), "life", "2024-03-01", life,
                                             {"en"}, people);
  ASSERT_TRUE(timeline);
  map_fixtures::expect_golden("people.lifelines.svg", *timeline);
}

}  // namespace
}  // namespace qm
