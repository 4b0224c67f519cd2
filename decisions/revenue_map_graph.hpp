#pragma once
// The network graph of a map over a window of dates: the product, the map's
// assets, its parties and the anonymous crowds its tallies count, with the
// edges between them, the weekly sign-ups and the places' piece counts. The
// network and lifelines drawings read it. Node ids: "product", "a:<asset>",
// "p:<party>", "c:<cluster>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map_graph {

enum class NodeType { Product, Asset, Cluster, Party };

struct PartyEvent {
  std::string date;
  std::string event;
  std::string what;
  std::optional<std::string> via;
  revenue_map::Citation source;
};

/// One node; the fields a node type does not have stay empty.
struct GraphNode {
  NodeType type = NodeType::Product;
  std::string id;
  std::string name;
  std::optional<std::string> slug;
  std::string sector;
  std::optional<std::string> owner;
  // assets
  std::optional<std::string> kind;        // place or piece
  std::optional<std::string> asset_type;  // site, post...
  std::optional<std::string> part_of;     // "a:<slug>"
  std::optional<bool> owned;  // none when the asset does not say
  std::optional<std::string> url;
  std::optional<std::string> start;  // the latest publication
  std::optional<std::string> end;    // the latest archiving
  std::optional<std::string> planned;
  bool one_day = false;
  std::optional<revenue_map::Citation> source;
  // clusters and parties
  std::optional<std::uint64_t> ring;
  std::optional<std::string> ring_name;
  std::optional<revenue_map::Count> count;
  std::optional<std::string> date;
  // parties
  std::optional<std::string> party_kind;
  std::optional<std::string> account;
  std::optional<std::string> first_touch;
  std::optional<std::string> last_touch;
  std::vector<PartyEvent> events;
};

struct GraphEdge {
  std::string kind;  // part_of, links_to, touched, brought
  std::string from;
  std::string to;
  std::optional<std::string> date;
  std::optional<std::string> event;
  std::optional<std::string> what;
  /// A links_to edge's dated follower count; none when not counted.
  std::optional<revenue_map::Count> followed;
  std::optional<std::string> window;
  std::optional<revenue_map::Citation> source;
};

struct WeekSignups {
  std::string week;  // its Monday
  revenue_map::Count count;
};

struct PlaceCount {
  std::string place;  // "a:<slug>"
  revenue_map::Count pieces;
  std::string what;
  revenue_map::Citation source;
};

struct NetworkGraph {
  std::string map;
  std::string from;
  std::string to;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<WeekSignups> signups_per_week;
  std::vector<PlaceCount> places_collapsed;
  std::optional<revenue_map::Lede> network_lede;
  std::optional<revenue_map::Lede> lifelines_lede;
  std::vector<revenue_map::Problem> problems;
};

/// The latest date of a publishing line ("published", "launched", "sent",
/// "held") up to `date`, compared as text.
std::optional<std::string> latest_publication(const std::vector<revenue_map::LogLine>& log, std::string_view date);
/// The piece count of a place with a "## Pieces" line.
std::optional<PlaceCount> place_count(const revenue_map::Asset& asset);
/// The asset nodes of a map's graph, in the assets' order: the map's own
/// product (slug "product") and every asset whose slug is among `in_use`;
/// an asset without a name makes no node.
std::vector<GraphNode> asset_nodes(const std::vector<revenue_map::Asset>& assets,
                                   const std::vector<std::string>& in_use);
/// The graph of the map for the window `from`..`to` (both dates, in order).
NetworkGraph build_graph(const revenue_map::LoadedMap& map, std::string_view from, std::string_view to);

}  // namespace qm::revenue_map_graph
