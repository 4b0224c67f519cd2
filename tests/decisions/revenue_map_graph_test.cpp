/*
 * Pins how a validated map becomes a network graph for a window of dates. Vault files go through
 * collect_map_files and validate_map, and build_graph turns the result into nodes, edges and
 * weekly sign-up counts. The first test uses a stored fixture vault, the second builds small
 * vaults in memory to reach the edges of the window, and the third calls asset_nodes directly
 * without loading a map. Nodes and edges are compared as short strings, so their order is part of
 * what is tested.
 */
#include "decisions/revenue_map_graph.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "map_fixtures.hpp"

namespace qm {
namespace {

using revenue_map::Count;

// Runs the same two steps as production input would need, collecting before validating. The
// collected files are dereferenced unchecked, so the fixture vault must contain the shop map.
revenue_map::LoadedMap growth_fixture() {
  const auto files = revenue_map::collect_map_files(revenue_map::growth_profile(), map_fixtures::vault("growth"), "shop");
  return revenue_map::validate_map(revenue_map::growth_profile(), *files, nullptr);
}

std::vector<std::string> ids(const revenue_map_graph::NetworkGraph& graph) {
  std::vector<std::string> out;
  for (const auto& node : graph.nodes) out.push_back(node.id);
  return out;
}

// Writes each edge as "kind from>to", so a reversed direction shows up as a difference.
std::vector<std::string> edges(const revenue_map_graph::NetworkGraph& graph) {
  std::vector<std::string> out;
  for (const auto& edge : graph.edges) out.push_back(edge.kind + " " + edge.from + ">" + edge.to);
  return out;
}

TEST(RevenueMapGraph, TheFixtureMapsGraph) {
  const auto graph = revenue_map_graph::build_graph(growth_fixture(), "2023-07-01", "2024-03-08");
  // The product comes first, then assets, then parties, then counts that stand for unnamed people.
  // The prefixes a:, p: and c: keep the kinds apart, and the indexes used below rely on this
  // order.
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"product", "a:blog", "a:first-post", "p:acme", "p:anna", "p:bob",
                                                  "c:organic-touched-analytics", "c:paid-engaged-stripe"}));
  EXPECT_EQ(edges(graph), (std::vector<std::string>{"links_to a:blog>product", "part_of a:first-post>a:blog",
                                                    "touched p:acme>a:blog", "touched c:organic-touched-analytics>a:blog"}));
  const auto& blog = graph.nodes[1];
  EXPECT_EQ(blog.start, "2023-06-01");
  // The first edge is the link from the blog to the product; its count belongs to the measured
  // period on the edge, not to the graph's whole window.
  EXPECT_EQ(graph.edges[0].followed, Count::exact(300));
  EXPECT_EQ(graph.edges[0].window, "2024-01-01..2024-01-31");
  const auto& post = graph.nodes[2];
  // The post is only planned, so it has a planned date and no start, yet it still gets a node.
  EXPECT_EQ(post.planned, "2024-04-01");
  EXPECT_FALSE(post.start);
  EXPECT_TRUE(post.one_day);
  EXPECT_EQ(graph.nodes[3].ring, 3u);  // acme's own lines, as of the window's end
  EXPECT_EQ(graph.nodes[4].account, "acme");
  EXPECT_EQ(graph.nodes[6].count, Count::exact(55));
  // A count can be a lower bound. At least 7 must not turn into exactly 7, so the two kinds
  // compare as different.
  EXPECT_EQ(graph.nodes[7].count, Count::at_least(7));
  ASSERT_EQ(graph.places_collapsed.size(), 1u);
  EXPECT_EQ(graph.places_collapsed[0].pieces, Count::exact(40));
  EXPECT_EQ(graph.network_lede->text, "The blog brings the readers.");
  // The Engaged ring lists signed_up: every week of the window is there, and
  // with sectors no source sees, nobody signing up is not known to be none.
  ASSERT_EQ(graph.signups_per_week.size(), 37u);
  // 2023-07-01 is a Saturday, so the first week starts on Monday 2023-06-26. The window ends in
  // the week of 2024-03-04, 36 weeks later, which makes 37 with both ends counted.
  EXPECT_EQ(graph.signups_per_week.front().week, "2023-06-26");
  EXPECT_EQ(graph.signups_per_week.front().count, Count::unknown());
}

TEST(RevenueMapGraph, WindowsAndEdgeCases) {
  revenue_map::VaultFiles files{{"Notes/leadloom/maps/m/map.md", "---\nrecord: map\nname: M\n---\n"}};
  // Adds an asset file to the shared vault. The keys go inside the front matter and must end with
  // a newline, or the closing dashes would join the last key.
  const auto asset = [&](std::string slug, std::string keys, std::string log) {
    files["Notes/leadloom/maps/m/assets/" + slug + ".md"] = "---\nrecord: asset\nkind: place\ntype: site\nname: " + slug +
                                                             "\nsector: organic\n" + keys + "---\n## Log\n" + log;
  };
  // Log lines need the middle dot after the date and the long dash before the source, given here
  // as UTF-8 bytes.
  const auto line = [](std::string date, std::string event) {
    return "- " + date + " \xC2\xB7 " + event + " \xE2\x80\x94 source: mail: x\n";
  };
  asset("later", "", line("2024-06-01", "published"));
  asset("planned", "planned: 2024-07-01\n", line("2024-06-01", "published"));
  // The lines are out of date order on purpose: published on 1 January, archived on the 15th,
  // published again on 1 February. The archiving is written last but is not the latest event.
  asset("twice", "", line("2024-01-01", "published") + line("2024-02-01", "published") + line("2024-01-15", "archived"));
  // Reads the vault again at each call, so it must run after the assets have been added.
  const auto load = [&] {
    const auto found = revenue_map::collect_map_files(revenue_map::growth_profile(), files, "m");
    return revenue_map::validate_map(revenue_map::growth_profile(), *found, nullptr);
  };
  auto graph = revenue_map_graph::build_graph(load(), "2024-01-04", "2024-03-01");
  // `later` is published only after the window ends, so it has no node. `planned` has the same
  // log, but its planned date keeps it in the graph.
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"product", "a:planned", "a:twice"}));
  // The second publication starts the asset anew, and the earlier archiving does not end it.
  EXPECT_EQ(graph.nodes[2].start, "2024-02-01");
  EXPECT_FALSE(graph.nodes[2].end);
  // 2024-01-04 is a Thursday: the first week starts on the Monday before.
  ASSERT_FALSE(graph.signups_per_week.empty());
  EXPECT_EQ(graph.signups_per_week.front().week, "2024-01-01");
  EXPECT_EQ(graph.signups_per_week.front().count, Count::unknown());
  // The window ends on Friday 2024-03-01, so the last week is the one that began on Monday
  // 2024-02-26.
  EXPECT_EQ(graph.signups_per_week.back().week, "2024-02-26");
}

TEST(RevenueMapGraph, AssetNodesAreTheProductAndTheAssetsInUse) {
  // Only slug and name vary; the fixed values let the checks at the end confirm that each field is
  // copied to the node.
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
  // The product is included even when nothing is in use. Its id carries the asset prefix here,
  // unlike the plain product node of the full graph.
  EXPECT_EQ(slugs(revenue_map_graph::asset_nodes(assets, {})), (std::vector<std::string>{"a:product"}));
  // The assets' order, one node per asset however often it is in use; no
  // node without a name.
  const auto nodes = revenue_map_graph::asset_nodes(assets, {"shop-page", "unnamed", "blog", "shop-page", "nowhere"});
  // The product sits in its place among the assets, not first. A slug that matches no asset, such
  // as `nowhere`, adds nothing.
  EXPECT_EQ(slugs(nodes), (std::vector<std::string>{"a:blog", "a:product", "a:shop-page"}));
  EXPECT_EQ(nodes[0].type, revenue_map_graph::NodeType::Asset);
  EXPECT_EQ(nodes[0].name, "Blog");
  EXPECT_EQ(nodes[0].slug, "blog");
  EXPECT_EQ(nodes[0].kind, "place");
  EXPECT_EQ(nodes[0].asset_type, "site");
  EXPECT_EQ(nodes[0].sector, "organic");
  EXPECT_EQ(nodes[0].url, "https://example.org");
  // Without an asset for it, no product node is made up.
  EXPECT_TRUE(revenue_map_graph::asset_nodes({}, {"blog"}).empty());
}

}  // namespace
}  // namespace qm
