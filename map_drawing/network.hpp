#pragma once
// The network drawing of a map: the product at the centre, the channels as
// sectors around it, the assets of each channel on two inner rings, the
// anonymous crowds on an outer ring and the people outermost, with the edges
// between them. The layout places every node and label on a fixed canvas
// (half-width 630, half-height 450, origin at the product); the drawing
// writes the SVG from it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/revenue_map_graph.hpp"

namespace qm::network {

/// The words of the map drawings.
struct DrawingWords {
  std::string cluster = "anonymous";
  std::string planned = "planned {kind}";
  std::string archived = "archived {kind}";
  std::string not_ours = "{kind} \xC2\xB7 not ours";
  std::string more = "+{count} more";
  std::string pages = "pages";
  std::string pieces = "pieces";
  std::map<std::string, std::string> sector_titles;
  std::map<std::string, std::string> sector_notes;
};

struct NetworkOptions {
  std::optional<std::set<std::string>> selection;
  std::vector<std::string> sectors;
  /// The members of the "team" sector, one arc each.
  std::vector<std::string> team;
  std::optional<std::string> selected_sector;
  std::optional<std::string> day;
  std::optional<std::string> logo;
  bool show_people = false;
  bool show_archived = false;
};

/// The nodes in graph order and each id's position.
struct NodeIndex {
  std::vector<const revenue_map_graph::GraphNode*> nodes;
  std::map<std::string, std::size_t> by_id;
};
NodeIndex index_nodes(const revenue_map_graph::NetworkGraph& graph);
const revenue_map_graph::GraphNode* find_node(const NodeIndex& index, std::string_view id);

struct NodeSpot {
  double x = 0;
  double y = 0;
  double angle = 0;
};
struct LabelSpot {
  double x = 0;
  double y = 0;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  std::string_view anchor;  // start, end or middle
};
struct MoreSpot {
  std::string parent;
  std::uint64_t hidden = 0;
  double x = 0;
  double y = 0;
};
struct NetworkLayout {
  std::map<std::string, NodeSpot> spots;
  std::map<std::string, LabelSpot> labels;
  std::vector<MoreSpot> more;
  /// For each asset that was expanded, the ids of the children it shows.
  std::map<std::string, std::vector<std::string>> shown_children;
};

NetworkLayout layout_network(const revenue_map_graph::NetworkGraph& graph, const NodeIndex& index,
                             const std::vector<std::string>& sectors, const std::vector<std::string>& team,
                             const std::set<std::string>& visible_parties, const std::set<std::string>& selection,
                             bool show_archived, const DrawingWords& words);

/// A party's first name; any other node's whole name.
std::string short_label(const revenue_map_graph::GraphNode& node);
/// The line under a node's name: "anonymous", a party's ring, an asset's
/// type wrapped as planned, archived and not ours.
std::string node_label(const revenue_map_graph::GraphNode& node, const DrawingWords& words);
/// "a:<id>" when the index has it, else "p:<id>", else none.
std::optional<std::string> focus_key(const NodeIndex& index, std::string_view id);
/// The parties that touched an asset and the links into it.
std::uint64_t asset_weight(const revenue_map_graph::NetworkGraph& graph, const NodeIndex& index, std::string_view asset_id);

std::string render_network(const revenue_map_graph::NetworkGraph& graph, const NetworkOptions& options,
                           const DrawingWords& words);

}  // namespace qm::network
