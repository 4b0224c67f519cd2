/*
 * Draws the network of one map as an SVG text, laid out in angles and radii around a centre node.
 * render_network hands the graph to a NetworkWriter, whose constructor indexes the nodes, picks
 * the visible parties and has a Layout compute the spots and label boxes; write() then only draws
 * what was placed. Layout fixes the spots first and then settles the labels against a growing list
 * of obstacles, so the order of its steps decides who gets the free room. A node without a spot is
 * left out, together with the edges that need it. The index holds pointers into the graph, which
 * must therefore outlive it and stay unchanged.
 */
#include "map_drawing/network.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/i18n.hpp"
#include "decisions/map_labels.hpp"
#include "map_drawing/centre.hpp"
#include "map_drawing/graph.hpp"

namespace qm::network {
namespace {

using graph::number_text;
using graph::Role;
using revenue_map_graph::GraphNode;
using revenue_map_graph::NodeType;
using revenue_map::CountState;

// Half the width of the viewBox that write() opens (1260). Texts are kept 6 units inside it, so
// both have to change together.
constexpr double kHalfWidth = 630;

using graph::point_x;
using graph::point_y;

// Edges in drawing coordinates, where y grows downward and top is therefore the smaller number.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};
// The comparisons are strict, so boxes that merely touch do not collide: one ending at x = 10 and
// one starting at x = 10 can stand side by side.
bool collide(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A slice of the circle in degrees, clockwise from straight up. The member is set only for the
// slices into which the "team" sector is split, one per owner.
struct SectorArc {
  std::string name;
  std::optional<std::string> member;
  double start = 0;
  double end = 0;
  friend bool operator==(const SectorArc&, const SectorArc&) = default;
};

std::optional<std::string> member_of(const GraphNode& node) {
  return node.sector == "team" ? node.owner : std::nullopt;
}

// An exact match of sector and member wins. Failing that, the node goes to the first slice of its
// sector, so a team node whose owner is absent or not listed still gets a place. Null means the
// sector is not drawn at all, and callers then leave the node without a spot.
const SectorArc* sector_of(const std::vector<SectorArc>& arcs, const GraphNode& node) {
  const auto member = member_of(node);
  for (const auto& arc : arcs)
    if (arc.name == node.sector && arc.member == member) return &arc;
  for (const auto& arc : arcs)
    if (arc.name == node.sector) return &arc;
  return nullptr;
}

// Dates are compared as text. A node with neither date gives an empty key, which sorts first in
// sort_by_date and last among equal weights in sort_by_pick.
std::string date_key(const GraphNode& node) { return node.start.value_or(node.planned.value_or("")); }
// A planned date counts only until there is a start.
bool is_planned(const GraphNode& node) { return node.planned && !node.start; }
bool is_place(const GraphNode& node) { return node.kind == "place"; }

std::string fill_count(std::string_view text, std::string_view name, std::string_view value) {
  return i18n::fill_placeholders(text, {{name, value}});
}

// None covers a count not taken, an unknown one and one without a number. Any other state passes
// on its n, so a count that is not exact weighs as much as an exact one.
std::optional<std::uint64_t> known_number(const std::optional<revenue_map::Count>& count) {
  if (!count || count->state == CountState::Unknown || !count->n) return std::nullopt;
  return count->n;
}

// The weight of every asset in one pass over the edges and the parties.
std::map<std::string, std::uint64_t> asset_weights(const revenue_map_graph::NetworkGraph& graph, const NodeIndex& index) {
  // A set per asset, so a party that reaches it through both an edge and an event, or through
  // several events, counts once. With two distinct parties and two incoming links followed 5 times
  // and an unknown number of times, the weight is 2 + 5 + 0 = 7.
  std::map<std::string, std::set<std::string>> parties;
  std::map<std::string, std::uint64_t> links;
  for (const auto& edge : graph.edges) {
    if (edge.kind == "touched" && edge.to.starts_with("a:") && edge.from.starts_with("p:")) parties[edge.to].insert(edge.from);
    if (edge.kind == "links_to") links[edge.to] += known_number(edge.followed).value_or(0);
  }
  for (const auto* node : index.nodes)
    if (node->type == NodeType::Party)
      for (const auto& event : node->events)
        if (event.via) parties["a:" + *event.via].insert(node->id);
  // Each asset gets an entry, even at weight 0; totals gathered for other targets, such as links
  // to the product, are dropped here.
  std::map<std::string, std::uint64_t> out;
  for (const auto* node : index.nodes)
    if (node->type == NodeType::Asset) {
      const auto touched = parties.find(node->id);
      const auto linked = links.find(node->id);
      out[node->id] = (touched == parties.end() ? 0 : touched->second.size()) + (linked == links.end() ? 0 : linked->second);
    }
  return out;
}

// Computes the layout once: run() moves the result out, so an object serves a single call. It
// keeps references to the graph, index, sectors, sets and words, which have to live until run()
// returns.
class Layout {
 public:
  // The sectors share 338 degrees starting at 11, which leaves a gap of 22 degrees centred on the
  // top. Four sectors get 84.5 degrees each, the first from 11 to 95.5. The max keeps an empty
  // sector list from dividing by zero. sector_titles() and the writer's sectors() work out the
  // same angles again, so a change here must be made there too.
  Layout(const revenue_map_graph::NetworkGraph& graph, const NodeIndex& index, const std::vector<std::string>& sectors,
         const std::vector<std::string>& team, const std::set<std::string>& visible,
         const std::set<std::string>& selection, bool show_archived, const DrawingWords& words)
      : graph_(graph), index_(index), sectors_(sectors), visible_(visible), selection_(selection),
        show_archived_(show_archived), words_(words),
        step_(338.0 / static_cast<double>(std::max<std::size_t>(sectors.size(), 1))),
        weights_(asset_weights(graph, index)) {
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      const double start = 11 + static_cast<double>(i) * step_;
      // The team sector is cut into equal slices, one per owner: 84.5 degrees for two owners give
      // 42.25 each. Without owners it stays one slice with no member.
      if (sectors[i] == "team" && !team.empty()) {
        const double width = step_ / static_cast<double>(team.size());
        for (std::size_t m = 0; m < team.size(); ++m)
          arcs_.push_back({sectors[i], team[m], start + static_cast<double>(m) * width,
                           start + static_cast<double>(m + 1) * width});
      } else {
        arcs_.push_back({sectors[i], std::nullopt, start, start + step_});
      }
    }
  }

  // Spots come first because the labels are placed around them. After that each step adds its
  // boxes to the obstacles, and the steps that test for collisions give way to what is already
  // there: the centre, then sector titles, clusters, assets and the marks for hidden children.
  // Parties come last and take their side label without a test.
  NetworkLayout run() {
    out_.spots["product"] = {0, 0, 0};
    place_assets_and_clusters();
    place_parties();
    obstacles_.push_back({-44, -44, 44, 44});
    sector_titles();
    cluster_labels();
    settle_assets();
    more_labels();
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Party) continue;
      const auto spot = out_.spots.find(node->id);
      if (spot == out_.spots.end()) continue;
      const LabelSpot label = side_label(*node, spot->second.x, spot->second.y, 6);
      out_.labels[node->id] = label;
      obstacles_.push_back(box_of(label));
    }
    return std::move(out_);
  }

 private:
  std::uint64_t weight(const GraphNode& node) const {
    const auto found = weights_.find(node.id);
    return found == weights_.end() ? 0 : found->second;
  }

  // Oldest first, with the id breaking ties, so the drawing does not depend on the order of nodes
  // in the graph.
  void sort_by_date(std::vector<const GraphNode*>& nodes) const {
    std::stable_sort(nodes.begin(), nodes.end(), [](const GraphNode* a, const GraphNode* b) {
      if (date_key(*a) != date_key(*b)) return date_key(*a) < date_key(*b);
      return a->id < b->id;
    });
  }
  // Heaviest first, then the latest, then by id. expand() uses this order to decide which children
  // are kept when there is not room for all.
  void sort_by_pick(std::vector<const GraphNode*>& nodes) const {
    std::stable_sort(nodes.begin(), nodes.end(), [&](const GraphNode* a, const GraphNode* b) {
      if (weight(*a) != weight(*b)) return weight(*a) > weight(*b);
      if (date_key(*a) != date_key(*b)) return date_key(*a) > date_key(*b);
      return a->id < b->id;
    });
  }

  // Stores the angle beside the point, since later steps move a node along its ray or turn it
  // around the centre. A second call for an id replaces the first.
  void spot(const std::string& id, double angle, double r) { out_.spots[id] = {point_x(angle, r), point_y(angle, r), angle}; }

  void place_assets_and_clusters() {
    // An asset that has ended is left out unless archived ones are shown, it lasted one day, or it
    // is selected.
    std::vector<const GraphNode*> candidates;
    for (const auto* node : index_.nodes)
      if (node->type == NodeType::Asset &&
          (show_archived_ || !node->end || node->one_day || selection_.contains(node->id)))
        candidates.push_back(node);
    for (const auto& arc : arcs_) {
      std::vector<const GraphNode*> mine;
      for (const auto* node : candidates)
        if (const SectorArc* found = sector_of(arcs_, *node); found && *found == arc) mine.push_back(node);
      // Tells whether a parent stands in this same slice. The check runs against the filtered
      // list, so a child whose parent was left out or lies in another slice counts as having none
      // and gets a slot of its own.
      const auto among_mine = [&](const std::optional<std::string>& id) {
        return id && std::any_of(mine.begin(), mine.end(), [&](const GraphNode* n) { return n->id == *id; });
      };
      std::vector<const GraphNode*> top;
      for (const auto* node : mine)
        if (is_place(*node) || !among_mine(node->part_of)) top.push_back(node);
      // Slots run clockwise by date, and each node sits in the middle of its slot. Alternating k
      // between two radii keeps neighbours apart.
      sort_by_date(top);
      const double step = (arc.end - arc.start) / static_cast<double>(std::max<std::size_t>(top.size(), 1));
      for (std::size_t k = 0; k < top.size(); ++k) {
        const GraphNode& node = *top[k];
        const double slot = arc.start + static_cast<double>(k) * step;
        if (is_place(node)) {
          spot(node.id, slot + step / 2, k % 2 == 0 ? 245 : 285);
          continue;
        }
        spot(node.id, slot + step / 2, k % 2 == 0 ? 160 : 185);
        expand(node, mine, slot, step);
      }
      // Clusters belong to a sector and not to an owner, so they are placed once, at the sector's
      // first slice. Without this check a team split into several slices would place them again
      // for each one.
      if (&arc == first_arc_named(arc.name)) {
        std::vector<const GraphNode*> clusters;
        for (const auto* node : index_.nodes)
          if (node->type == NodeType::Cluster && node->sector == arc.name) clusters.push_back(node);
        std::stable_sort(clusters.begin(), clusters.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
        // No division by zero arises: with no clusters the loop that divides by m does not run.
        // Two clusters sit at a quarter and three quarters of the slice.
        const double m = static_cast<double>(clusters.size());
        for (std::size_t j = 0; j < clusters.size(); ++j)
          spot(clusters[j]->id, arc.start + (static_cast<double>(j) + 0.5) * (arc.end - arc.start) / m, 340);
      }
    }
  }

  const SectorArc* first_arc_named(std::string_view name) const {
    for (const auto& arc : arcs_)
      if (arc.name == name) return &arc;
    return nullptr;
  }

  // Spreads a parent's children over the parent's slot. The angle follows the date, the radius
  // follows the weight, and whatever does not fit is summed up in one mark at the end of the slot.
  void expand(const GraphNode& parent, const std::vector<const GraphNode*>& mine, double slot, double step) {
    std::vector<const GraphNode*> children;
    for (const auto* node : mine)
      if (node->part_of == parent.id) children.push_back(node);
    sort_by_pick(children);
    // The slot in radians; multiplied by a radius it gives the length along that ring.
    const double arc_length = step * std::numbers::pi / 180;
    // One child per 44 units of each ring, rounded down, and never fewer than 4. A slot of 30
    // degrees holds 2 at radius 245 and 3 at 285, so 5; a slot of 10 degrees holds 0 + 1 and is
    // raised to 4.
    const auto capacity = std::max<std::size_t>(
        4, static_cast<std::size_t>(std::max(0.0, std::floor(245 * arc_length / 44))) +
               static_cast<std::size_t>(std::max(0.0, std::floor(285 * arc_length / 44))));
    // Selected and planned children go in first and regardless of capacity, so the list can grow
    // past it. The second loop fills only the room that is left, in pick order.
    std::vector<const GraphNode*> shown;
    for (const auto* child : children)
      if (selection_.contains(child->id) || is_planned(*child)) shown.push_back(child);
    for (const auto* child : children)
      if (shown.size() < capacity && std::find(shown.begin(), shown.end(), child) == shown.end()) shown.push_back(child);
    // Copied before the list is sorted by date, because the rank in this copy sets each child's
    // radius further down.
    std::vector<const GraphNode*> by_weight = shown;
    std::stable_sort(by_weight.begin(), by_weight.end(), [&](const GraphNode* a, const GraphNode* b) {
      if (weight(*a) != weight(*b)) return weight(*a) > weight(*b);
      return a->id < b->id;
    });
    sort_by_date(shown);
    // Cannot go below zero, since the shown children are a subset of all children without repeats.
    std::uint64_t hidden = children.size() - shown.size();
    // Remembers that the graph reports collapsed pieces for this parent. Their number may be
    // unknown and add nothing, yet the mark is still drawn.
    bool counted = false;
    for (const auto& count : graph_.places_collapsed)
      if (count.place == parent.id) {
        counted = true;
        hidden += known_number(count.pieces).value_or(0);
        break;
      }
    const bool mark = hidden > 0 || counted;
    const double n = static_cast<double>(shown.size());
    // The mark takes a share of the slot like one more child. With 5 children shown, a mark and a
    // slot of 30 degrees, each share is 5 degrees: the first child sits at 2.5 and the mark at
    // 27.5.
    const double t = step / std::max(n + (mark ? 1 : 0), 1.0);
    auto& ids = out_.shown_children[parent.id];
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // Even ranks by weight go to the inner ring and odd ranks to the outer one, so the two
      // heaviest children do not share a ring.
      const auto q = std::find(by_weight.begin(), by_weight.end(), shown[i]) - by_weight.begin();
      spot(shown[i]->id, slot + (static_cast<double>(i) + 0.5) * t, q % 2 == 0 ? 245 : 285);
      ids.push_back(shown[i]->id);
    }
    if (mark) {
      const double angle = slot + (n + 0.5) * t;
      // The ring follows the parity of the children shown: 5 children put the mark at 285, 4 put
      // it at 245.
      const double r = shown.size() % 2 == 0 ? 245 : 285;
      out_.more.push_back({parent.id, hidden, point_x(angle, r), point_y(angle, r)});
    }
  }

  void place_parties() {
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Party || !visible_.contains(node->id)) continue;
      const SectorArc* arc = sector_of(arcs_, *node);
      if (!arc) continue;
      // The position depends only on the id and the slice, so a party stays put when others come
      // or go. The factor keeps it between 10 and 90 percent of the slice: a remainder of 500
      // lands exactly in the middle. An empty id takes the fixed value 261.
      const double v = node->id.empty() ? 261 : static_cast<double>(graph::fnv1a(node->id) % 1000);
      spot(node->id, arc->start + (0.1 + 0.8 * v / 1000) * (arc->end - arc->start), 372);
    }
  }

  static Box box_of(const LabelSpot& label) { return {label.left, label.top, label.right, label.bottom}; }
  bool collides(const Box& box) const {
    return std::any_of(obstacles_.begin(), obstacles_.end(), [&](const Box& o) { return collide(box, o); });
  }

  // The label goes on the side facing away from the centre, so that it does not run inward; nodes
  // nearer the axis than 4 units count as right-hand ones. The width is that of the longer of the
  // two lines, and the box reaches from 9 above the node to 15 below it to hold both.
  LabelSpot side_label(const GraphNode& node, double x, double y, double distance) const {
    const double w = std::max(graph::text_width(short_label(node), 5.7), graph::text_width(node_label(node, words_), 4.9));
    if (x < -4) return {x - distance - 5, y, x - distance - 5 - w, y - 9, x - distance - 5, y + 15, "end"};
    return {x + distance + 5, y, x + distance + 5, y - 9, x + distance + 5 + w, y + 15, "start"};
  }

  static LabelSpot middle_label(double x, double y, double w, double above, double below) {
    return {x, y, x - w / 2, y - above, x + w / 2, y + below, "middle"};
  }

  // Titles sit at radius 432, outside the ring, and are recorded without a collision test, so
  // everything placed later has to avoid them.
  void sector_titles() {
    for (std::size_t i = 0; i < sectors_.size(); ++i) {
      const double angle = 11 + static_cast<double>(i) * step_ + step_ / 2;
      const double x = point_x(angle, 432), y = point_y(angle, 432);
      const std::string title = graph::section_label(words_.sector_titles, sectors_[i]);
      const auto note = words_.sector_notes.find(sectors_[i]);
      const std::string note_text = note == words_.sector_notes.end() ? "" : note->second;
      // The title is drawn larger than node names, hence the factor: 1.5 × 5.7 is 8.55 per
      // character, just above the 8.5 the writer assumes for its 17 px text.
      const double w = std::max(1.5 * graph::text_width(title, 5.7), graph::text_width(note_text, 4.9));
      std::string_view anchor = "middle";
      double left = x - w / 2;
      // Near the vertical axis a title is centred; farther out it grows away from the drawing, so
      // its box starts or ends at x.
      if (x > 40) {
        anchor = "start";
        left = x;
      } else if (x < -40) {
        anchor = "end";
        left = x - w;
      }
      const LabelSpot label{x, y, left, y - 12, left + w, y + 22, anchor};
      obstacles_.push_back(box_of(label));
      out_.labels["sector:" + sectors_[i]] = label;
    }
  }

  void cluster_labels() {
    // All cluster circles become obstacles before the first label is chosen, so a label also
    // avoids clusters whose own turn comes later.
    for (const auto* node : index_.nodes)
      if (node->type == NodeType::Cluster)
        if (const auto found = out_.spots.find(node->id); found != out_.spots.end())
          obstacles_.push_back({found->second.x - 17, found->second.y - 17, found->second.x + 17, found->second.y + 17});
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Cluster) continue;
      const auto found = out_.spots.find(node->id);
      if (found == out_.spots.end()) continue;
      const NodeSpot& at = found->second;
      const double w = std::max(graph::text_width(node->name, 5.7), graph::text_width(words_.cluster, 4.9));
      const double a = at.angle;
      // In order of preference: outside the ring, beside the circle, below it, above it, and
      // inside toward the centre. The first free one wins, and if none is free the outside spot is
      // used although it overlaps.
      const std::vector<LabelSpot> candidates = {
          middle_label(point_x(a, 370), -4 + point_y(a, 370), w, 7, 17),
          side_label(*node, at.x, at.y, 17),
          middle_label(at.x, at.y + 24, w, 7, 17),
          middle_label(at.x, at.y - 40, w, 7, 17),
          middle_label(point_x(a, 304), -4 + point_y(a, 304), w, 7, 17),
      };
      LabelSpot chosen = candidates.front();
      for (const auto& candidate : candidates)
        if (!collides(box_of(candidate))) {
          chosen = candidate;
          break;
        }
      out_.labels[node->id] = chosen;
      obstacles_.push_back(box_of(chosen));
    }
  }

  // Moves assets a little so that their circle and label come free. Places go first, then the
  // others by falling weight, so the more important nodes keep the spot they were given and the
  // lighter ones give way.
  void settle_assets() {
    std::vector<const GraphNode*> order;
    for (const auto* node : index_.nodes)
      if (node->type == NodeType::Asset && is_place(*node) && out_.spots.contains(node->id)) order.push_back(node);
    std::vector<const GraphNode*> others;
    for (const auto* node : index_.nodes)
      if (node->type == NodeType::Asset && !is_place(*node) && out_.spots.contains(node->id)) others.push_back(node);
    std::stable_sort(others.begin(), others.end(), [&](const GraphNode* a, const GraphNode* b) {
      if (weight(*a) != weight(*b)) return weight(*a) > weight(*b);
      return a->id < b->id;
    });
    order.insert(order.end(), others.begin(), others.end());
    for (const auto* node : order) {
      const NodeSpot first = out_.spots.at(node->id);
      // The same radii nodes() draws with; a different value here would test the wrong circle.
      const double node_r = is_place(*node) ? 11 : 7;
      // Turning is limited to the slice that holds the node, with a tolerance of 0.01 for rounding
      // at its edges. If no slice matches, 5 degrees to either side are allowed.
      double low = first.angle - 5, high = first.angle + 5;
      for (const auto& arc : arcs_)
        if (arc.name == node->sector && first.angle >= arc.start - 0.01 && first.angle <= arc.end + 0.01) {
          low = arc.start;
          high = arc.end;
          break;
        }
      const double r = std::hypot(first.x, first.y);
      // The original spot is tried first, then moves along the ray, then turns to both sides.
      std::vector<std::pair<double, double>> tries = {{r, first.angle}};
      // Keeps the node between the centre and the cluster circles. From radius 285, 303 and 267
      // are tried, while 321 is beyond the limit and skipped.
      for (const double d : {18.0, 36.0, -18.0})
        if (80 < r + d && r + d < 318) tries.push_back({r + d, first.angle});
      // Small turns come before large ones, each at the node's own radius and then 18 farther out.
      // A margin of 1 degree is kept to the slice's edges.
      for (const double d : {4.0, -4.0, 8.0, -8.0, 12.0, -12.0})
        if (low + 1 < first.angle + d && first.angle + d < high - 1) {
          tries.push_back({r, first.angle + d});
          tries.push_back({r + 18, first.angle + d});
        }
      // If no try is free, the node keeps its first spot and side label, even where they overlap
      // something.
      NodeSpot chosen = first;
      LabelSpot label = side_label(*node, first.x, first.y, node_r);
      for (const auto& [radius, angle] : tries) {
        const double x = point_x(angle, radius), y = point_y(angle, radius);
        const LabelSpot candidate = side_label(*node, x, y, node_r);
        // Both the label and the circle must be free. The node's own boxes are added only after
        // the choice, so it cannot collide with itself.
        if (!collides(box_of(candidate)) && !collides({x - node_r, y - node_r, x + node_r, y + node_r})) {
          chosen = {x, y, angle};
          label = candidate;
          break;
        }
      }
      out_.spots[node->id] = chosen;
      out_.labels[node->id] = label;
      obstacles_.push_back(box_of(label));
      obstacles_.push_back({chosen.x - node_r, chosen.y - node_r, chosen.x + node_r, chosen.y + node_r});
    }
  }

  // The label goes below its mark, or above it when the space below is taken; the upper position
  // is not tested again.
  void more_labels() {
    for (const auto& mark : out_.more) {
      const std::string text = fill_count(words_.more, "count", std::to_string(mark.hidden));
      const std::string sub = kind_words(mark.parent);
      const double w = std::max(graph::text_width(text, 5.7), graph::text_width(sub, 4.9));
      LabelSpot label{mark.x, mark.y + 16, mark.x - w / 2, mark.y + 9, mark.x + w / 2, mark.y + 33, "middle"};
      if (collides(box_of(label)))
        label = {mark.x, mark.y - 30, mark.x - w / 2, mark.y - 37, mark.x + w / 2, mark.y - 13, "middle"};
      out_.labels["more:" + mark.parent] = label;
      obstacles_.push_back(box_of(label));
      obstacles_.push_back({mark.x - 7, mark.y - 7, mark.x + 7, mark.y + 7});
    }
  }

  // A site counts pages; any other parent, also one the index does not know, counts pieces.
  // nodes() makes the same choice, so the width measured here fits the text drawn there.
  std::string kind_words(std::string_view id) const {
    const GraphNode* node = find_node(index_, id);
    return node && node->asset_type == "site" ? words_.pages : words_.pieces;
  }

  const revenue_map_graph::NetworkGraph& graph_;
  const NodeIndex& index_;
  const std::vector<std::string>& sectors_;
  const std::set<std::string>& visible_;
  const std::set<std::string>& selection_;
  bool show_archived_;
  const DrawingWords& words_;
  double step_;
  // Computed once in the constructor, because the sorts read weights at each comparison.
  std::map<std::string, std::uint64_t> weights_;
  std::vector<SectorArc> arcs_;
  // Boxes are only added, never removed, which is why an earlier step always has precedence over a
  // later one.
  std::vector<Box> obstacles_;
  NetworkLayout out_;
};

// Writes the drawing from its layout.
class NetworkWriter {
 public:
  // Parties are drawn when people are shown, or when the selection names them, so a focused node's
  // people appear even with people switched off.
  NetworkWriter(const revenue_map_graph::NetworkGraph& graph, const NetworkOptions& options, const DrawingWords& words)
      : graph_(graph), options_(options), words_(words), index_(index_nodes(graph)) {
    std::set<std::string> visible;
    for (const auto* node : index_.nodes)
      if (node->type == NodeType::Party &&
          (options.show_people || (options.selection && options.selection->contains(node->id))))
        visible.insert(node->id);
    // Only the year matters here: date_label leaves it out for touches in the same year as this
    // day.
    day_ = options.day.value_or(graph.to);
    static const std::set<std::string> kNone;
    layout_ = layout_network(graph, index_, options.sectors, options.team, visible,
                             options.selection ? *options.selection : kNone, options.show_archived, words);
  }

  // Elements written later cover earlier ones, so the order is the stacking: sectors, ring, edges,
  // nodes, and the centre on top. The finished text is moved out, so the writer can be used once.
  std::string write() {
    out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-630 -450 1260 900\" class=\"zel-network\" role=\"img\">";
    // Labels are transparent until the pointer is over the group that directly contains them, so
    // hovering needs no script. label_group() must therefore write inside its node's group.
    out_ += "<style>.zel-network .zel-lbl{opacity:0;transition:opacity .12s}.zel-network g:hover>.zel-lbl{opacity:1}</style>";
    fmt::format_to(std::back_inserter(out_),
                   "<defs><pattern id=\"zel-net-hatch\" patternUnits=\"userSpaceOnUse\" width=\"7\" height=\"7\"><path "
                   "d=\"M0 7L7 0M-1 1L1 -1M6 8L8 6\" style=\"stroke:{};stroke-width:1\"/></pattern></defs>",
                   graph::role_colour(Role::RuleStrong));
    sectors();
    graph::push_circle(out_, 0, 0, 380,
                       fmt::format("fill:none;stroke:{};stroke-opacity:0.4;stroke-width:1", colour(Role::RuleStrong)));
    edges();
    nodes();
    graph::push_circle(out_, 0, 0, 40, fmt::format("fill:{}", colour(Role::Ink)));
    const GraphNode* product = find_node(index_, "product");
    out_ += centre::render_centre(product ? product->name : "",
                                  fmt::format("font-family:{};fill:{}", graph::kSerif, colour(Role::Paper)),
                                  options_.logo, "zel-net-logo");
    out_ += "</svg>";
    return std::move(out_);
  }

 private:
  static std::string colour(Role role) { return graph::role_colour(role); }
  bool has_selection() const { return options_.selection.has_value(); }
  // Without a selection everything is lit; with one, the product stays lit along with the selected
  // ids.
  bool lit(std::string_view id) const {
    return !options_.selection || id == "product" || options_.selection->contains(std::string(id));
  }
  static std::string opacity(bool lit) { return lit ? "1" : "0.22"; }
  const NodeSpot* spot(std::string_view id) const {
    const auto found = layout_.spots.find(std::string(id));
    return found == layout_.spots.end() ? nullptr : &found->second;
  }

  void sectors() {
    const std::size_t n = options_.sectors.size();
    const double step = 338.0 / static_cast<double>(std::max<std::size_t>(n, 1));
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& name = options_.sectors[i];
      const double a = 11 + static_cast<double>(i) * step, b = a + step;
      if (options_.selected_sector == name) {
        // The SVG arc flag for sweeps over 180 degrees. Only a lone sector is that wide, with 338
        // degrees; two sectors already get 169 each. The path runs out along one edge, around at
        // radius 380, back in, and returns at radius 60 in the opposite direction.
        const int large = b - a > 180 ? 1 : 0;
        fmt::format_to(std::back_inserter(out_),
                       "<path d=\"M{0} {1}L{2} {3}A380 380 0 {4} 1 {5} {6}L{7} {8}A60 60 0 {4} 0 {0} {1}Z\" "
                       "opacity=\"0.5\" style=\"fill:url(#zel-net-hatch)\"/>",
                       number_text(point_x(a, 60)), number_text(point_y(a, 60)), number_text(point_x(a, 380)),
                       number_text(point_y(a, 380)), large, number_text(point_x(b, 380)), number_text(point_y(b, 380)),
                       number_text(point_x(b, 60)), number_text(point_y(b, 60)));
      }
      const std::string style = fmt::format("stroke:{};stroke-opacity:0.5;stroke-width:1", colour(Role::RuleStrong));
      // Neighbours share a boundary, so each sector draws its end line and only the first also
      // draws its start, giving one line more than there are sectors.
      if (i == 0) graph::push_line(out_, point_x(a, 50), point_y(a, 50), point_x(a, 380), point_y(a, 380), style);
      graph::push_line(out_, point_x(b, 50), point_y(b, 50), point_x(b, 380), point_y(b, 380), style);
      fmt::format_to(std::back_inserter(out_), "<g data-sector=\"{}\">", graph::escape_text(name));
      const auto label = layout_.labels.find("sector:" + name);
      if (label != layout_.labels.end()) {
        const LabelSpot& at = label->second;
        const std::string title = graph::section_label(words_.sector_titles, name);
        const auto note = words_.sector_notes.find(name);
        const std::string note_text = upper(note == words_.sector_notes.end() ? "" : note->second);
        const graph::Anchor anchor = anchor_of(at.anchor);
        graph::push_text(out_, shifted(at.x, graph::text_width(title, 17 * 0.5), anchor), at.y, anchor, graph::kSerif, 17,
                         Role::Ink, "", title);
        graph::push_text(out_, shifted(at.x, graph::text_width(note_text, 8.5 * 0.6), anchor), at.y + 15, anchor,
                         graph::kMono, 8.5, Role::InkMuted, ";letter-spacing:0.02em", note_text);
      }
      out_ += "</g>";
    }
  }

  // Changes ASCII letters only. The bytes of other UTF-8 characters lie outside a to z and pass
  // through, so the text stays valid.
  static std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }

  static graph::Anchor anchor_of(std::string_view name) {
    return name == "start" ? graph::Anchor::Start : name == "end" ? graph::Anchor::End : graph::Anchor::Middle;
  }

  // Moves the anchor point so that the text stays within 624 units of the centre on both sides. A
  // text starting at 600 and 100 wide would end at 700, so it is moved left by 76 to 524.
  static double shifted(double x, double width, graph::Anchor anchor) {
    const double left = anchor == graph::Anchor::Start ? x : anchor == graph::Anchor::End ? x - width : x - width / 2;
    return x + std::max(0.0, -(kHalfWidth - 6) - left) - std::max(0.0, left + width - (kHalfWidth - 6));
  }

  // Grows with the logarithm, so large counts do not swamp the drawing: 0 gives 1, 9 gives 2.5 and
  // 99 gives 4. Adding 1 avoids the logarithm of zero, and an unknown count gets a fixed 1.2.
  static double count_width(const std::optional<revenue_map::Count>& count) {
    const auto n = known_number(count);
    return n ? 1 + 1.5 * std::log10(static_cast<double>(*n) + 1) : 1.2;
  }

  // One pass per kind, so that the kinds stack in a fixed order whatever the order of edges in the
  // graph: memberships at the bottom, then links, touches of clusters, touches of parties, and
  // "brought" edges on top.
  void edges() {
    for (const auto& edge : graph_.edges) {
      if (edge.kind != "part_of") continue;
      const NodeSpot *from = spot(edge.from), *to = spot(edge.to);
      if (!from || !to) continue;
      fmt::format_to(std::back_inserter(out_),
                     "<path d=\"{}\" opacity=\"{}\" style=\"fill:none;stroke:{};stroke-width:1;stroke-dasharray:1.5 3\"/>",
                     graph::curve_path(from->x, from->y, to->x, to->y).path,
                     opacity(lit(edge.from) && lit(edge.to)), colour(Role::RuleStrong));
    }
    for (const auto& edge : graph_.edges) {
      if (edge.kind != "links_to") continue;
      const NodeSpot* from = spot(edge.from);
      if (!from) continue;
      double tx = 0, ty = 0;
      // Links to the product stop at the rim of the centre circle, on the source's own ray, where
      // the circle drawn last cannot hide the arrowhead.
      if (edge.to == "product") {
        tx = point_x(from->angle, 40);
        ty = point_y(from->angle, 40);
      } else if (const NodeSpot* to = spot(edge.to)) {
        tx = to->x;
        ty = to->y;
      } else {
        continue;
      }
      const bool edge_lit = lit(edge.from) && lit(edge.to);
      const Role role = has_selection() && edge_lit ? Role::Act : Role::RuleStrong;
      const GraphNode* source = find_node(index_, edge.from);
      // Dashes mark a link that is not yet real, because its source is only planned, or one whose
      // follows were not counted at all. A count that was taken but is unknown does not dash the
      // line.
      const bool dashed = (source && is_planned(*source)) || !edge.followed;
      fmt::format_to(std::back_inserter(out_), "<g opacity=\"{}\"><path d=\"{}\" style=\"fill:none;stroke:{};stroke-width:{}{}\"/>",
                     opacity(edge_lit), graph::curve_path(from->x, from->y, tx, ty).path, colour(role),
                     number_text(count_width(edge.followed)), dashed ? ";stroke-dasharray:4 3" : "");
      double ux = tx - from->x, uy = ty - from->y;
      // The lower bound prevents a division by zero when both ends fall on the same point.
      const double length = std::max(std::hypot(ux, uy), 0.001);
      ux /= length;
      uy /= length;
      // The unit direction turned by a quarter circle. The arrowhead reaches back 6 units from the
      // target and 3.6 to either side; it points along the straight line between the ends, not
      // along the curve.
      const double px = -uy, py = ux;
      fmt::format_to(std::back_inserter(out_), "<path d=\"M{} {}L{} {}L{} {}Z\" style=\"fill:{}\"/>", number_text(tx),
                     number_text(ty), number_text(tx - 6 * ux - 3.6 * px), number_text(ty - 6 * uy - 3.6 * py),
                     number_text(tx - 6 * ux + 3.6 * px), number_text(ty - 6 * uy + 3.6 * py), colour(role));
      // The factor pulls the number from the middle of the straight line toward the centre, the
      // way the curve bends. With no selection all edges are lit, so each known count is written.
      if (edge_lit && known_number(edge.followed))
        graph::push_text(out_, 0.89 * (from->x + tx) / 2, 0.89 * (from->y + ty) / 2, graph::Anchor::Middle,
                         graph::kMono, 9.5, Role::InkBody, "", graph::count_label(edge.followed));
      out_ += "</g>";
    }
    for (const auto& edge : graph_.edges) {
      if (edge.kind != "touched" || edge.from.size() <= 1 || !edge.from.starts_with("c:")) continue;
      const NodeSpot *from = spot(edge.from), *to = spot(edge.to);
      if (!from || !to) continue;
      // The line's width comes from the number of people in the cluster, not from a count on the
      // edge.
      const GraphNode* cluster = find_node(index_, edge.from);
      fmt::format_to(std::back_inserter(out_),
                     "<path d=\"{}\" opacity=\"{}\" style=\"fill:none;stroke:{};stroke-width:{};stroke-dasharray:4 3\"/>",
                     graph::curve_path(from->x, from->y, to->x, to->y).path, opacity(lit(edge.from) || lit(edge.to)),
                     colour(Role::RuleStrong), number_text(count_width(cluster ? cluster->count : std::nullopt)));
    }
    // Grouped by source once, so that each party finds its touches without another scan of the
    // edges. The keys are views into the graph's edges and need no copies.
    std::map<std::string_view, std::vector<const revenue_map_graph::GraphEdge*>> touches;
    for (const auto& edge : graph_.edges)
      if (edge.kind == "touched") touches[edge.from].push_back(&edge);
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Party) continue;
      const NodeSpot* from = spot(node->id);
      if (!from) continue;
      std::vector<std::pair<std::string, std::optional<std::string>>> targets;
      if (const auto found = touches.find(node->id); found != touches.end())
        for (const auto* edge : found->second) targets.push_back({edge->to, edge->date});
      // Events add the assets a party came through. focus_key() may answer with a party when no
      // asset has that id, and such an answer is dropped.
      for (const auto& event : node->events)
        if (event.via)
          if (const auto key = focus_key(index_, *event.via); key && key->starts_with("a:"))
            targets.push_back({*key, event.date});
      // One line per party and target. Edges were listed before events, so when both name an asset
      // the edge's date is the one shown, even if it has none.
      std::set<std::string> drawn;
      const bool line_lit = lit(node->id);
      for (const auto& [target, day] : targets) {
        const NodeSpot* to = spot(target);
        if (!to || !drawn.insert(target).second) continue;
        const auto curve = graph::curve_path(from->x, from->y, to->x, to->y);
        fmt::format_to(std::back_inserter(out_), "<g opacity=\"{}\"><path d=\"{}\" style=\"fill:none;stroke:{};stroke-width:1.3\"/>",
                       opacity(line_lit), curve.path,
                       colour(has_selection() && line_lit ? Role::Act : Role::RuleStrong));
        // Dates appear only on the lines of a lit party while something is selected. They sit 36
        // percent of the way from the party to the curve's control point and 7 units higher,
        // nearer to the person than to the asset.
        if (has_selection() && line_lit && day)
          graph::push_text(out_, from->x + 0.36 * (curve.cx - from->x), from->y + 0.36 * (curve.cy - from->y) - 7,
                           graph::Anchor::Middle, graph::kMono, 8, Role::InkBody, "", graph::date_label(*day, day_));
        out_ += "</g>";
      }
    }
    for (const auto& edge : graph_.edges) {
      if (edge.kind != "brought") continue;
      const NodeSpot *from = spot(edge.from), *to = spot(edge.to);
      if (!from || !to) continue;
      fmt::format_to(std::back_inserter(out_),
                     "<path d=\"{}\" opacity=\"{}\" style=\"fill:none;stroke:{};stroke-width:1.6;stroke-dasharray:4 3\"/>",
                     graph::curve_path(from->x, from->y, to->x, to->y).path, opacity(lit(edge.from) && lit(edge.to)),
                     colour(Role::Act));
    }
  }

  void label_group(const std::string& key, std::string_view name, std::string_view sub) {
    const auto found = layout_.labels.find(key);
    if (found == layout_.labels.end()) return;
    const LabelSpot& at = found->second;
    // Selected nodes show their label without hovering. The mark for hidden children never does,
    // since its key is not a node.
    const bool permanent = has_selection() && !key.starts_with("more:") &&
                           (options_.selection->contains(key) || key == "product");
    out_ += permanent ? "<g>" : "<g class=\"zel-lbl\">";
    const graph::Anchor anchor = anchor_of(at.anchor);
    // The room up to the margin in the direction the text grows. A label starting at x = 524 has
    // 100 units; a centred one has twice the distance to the nearer side. Longer texts are cut to
    // fit.
    const double room = anchor == graph::Anchor::Start ? kHalfWidth - 6 - at.x
                        : anchor == graph::Anchor::End ? at.x + kHalfWidth - 6
                                                       : 2 * std::min(kHalfWidth - 6 - at.x, at.x + kHalfWidth - 6);
    graph::push_text(out_, at.x, at.y - 1, anchor, graph::kSans, 10.5, Role::Ink, "", graph::fit_text(name, 5.7, room));
    graph::push_text(out_, at.x, at.y + 10, anchor, graph::kMono, 8, Role::InkMuted, "", graph::fit_text(sub, 4.9, room));
    out_ += "</g>";
  }

  // Transparent rather than no fill, because an unfilled shape does not receive the pointer
  // inside. The radius of 18 makes small nodes easier to hit than their visible circles.
  void hit_area(const NodeSpot& at) { graph::push_circle(out_, at.x, at.y, 18, "fill:transparent"); }

  // Parties are written last and so lie above assets and clusters where they overlap.
  void nodes() {
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Cluster) continue;
      const NodeSpot* at = spot(node->id);
      if (!at) continue;
      fmt::format_to(std::back_inserter(out_), "<g data-cluster=\"{}\" opacity=\"{}\">", graph::escape_text(node->id),
                     opacity(lit(node->id)));
      hit_area(*at);
      graph::push_circle(out_, at->x, at->y, 17,
                         fmt::format("fill:{};stroke:{};stroke-width:1;stroke-dasharray:2 2", colour(Role::PaperDeep),
                                     colour(Role::RuleStrong)));
      graph::push_text(out_, at->x, at->y, graph::Anchor::Middle, graph::kMono, 8.5, Role::InkBody, "",
                       graph::count_label(node->count));
      label_group(node->id, node->name, words_.cluster);
      out_ += "</g>";
    }
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Asset) continue;
      const NodeSpot* at = spot(node->id);
      if (!at) continue;
      fmt::format_to(std::back_inserter(out_), "<g data-asset=\"{}\" opacity=\"{}\">",
                     graph::escape_text(node->slug.value_or("")), opacity(lit(node->id)));
      hit_area(*at);
      const bool planned = is_planned(*node);
      // Ownership is optional, and only an explicit false counts as not ours; an asset with
      // nothing recorded is drawn with a plain outline.
      const bool not_ours = node->owned == false;
      const std::string fill = planned ? "none" : colour(is_place(*node) && node->owned == true ? Role::Ink : Role::Document);
      graph::push_circle(out_, at->x, at->y, is_place(*node) ? 11 : 7,
                         fmt::format("fill:{};stroke:{};stroke-width:1.5{}", fill,
                                     colour(planned ? Role::Act : Role::InkBody),
                                     planned || not_ours ? ";stroke-dasharray:3 2" : ""));
      label_group(node->id, short_label(*node), node_label(*node, words_));
      out_ += "</g>";
    }
    for (const auto& mark : layout_.more) {
      // The attribute carries the parent's id without the "a:" prefix, while the label and the
      // index below still need the full id.
      const std::string parent = mark.parent.starts_with("a:") ? mark.parent.substr(2) : mark.parent;
      fmt::format_to(std::back_inserter(out_), "<g data-more=\"{}\" opacity=\"{}\">", graph::escape_text(parent),
                     has_selection() ? "0.22" : "1");
      hit_area({mark.x, mark.y, 0});
      graph::push_circle(out_, mark.x, mark.y, 7,
                         fmt::format("fill:none;stroke:{};stroke-width:1;stroke-dasharray:2 2", colour(Role::RuleStrong)));
      const GraphNode* node = find_node(index_, mark.parent);
      label_group("more:" + mark.parent, fill_count(words_.more, "count", std::to_string(mark.hidden)),
                  node && node->asset_type == "site" ? words_.pages : words_.pieces);
      out_ += "</g>";
    }
    for (const auto* node : index_.nodes) {
      if (node->type != NodeType::Party) continue;
      const NodeSpot* at = spot(node->id);
      if (!at) continue;
      fmt::format_to(std::back_inserter(out_), "<g data-party=\"{}\" opacity=\"{}\">",
                     graph::escape_text(node->slug.value_or("")), opacity(lit(node->id)));
      hit_area(*at);
      graph::push_circle(out_, at->x, at->y, 6,
                         fmt::format("fill:{};stroke:{};stroke-width:1.5", colour(Role::Act), colour(Role::Document)));
      label_group(node->id, short_label(*node), node_label(*node, words_));
      out_ += "</g>";
    }
  }

  const revenue_map_graph::NetworkGraph& graph_;
  const NetworkOptions& options_;
  const DrawingWords& words_;
  // Filled in the initialiser list, because the constructor's body reads it to pick the parties
  // and then passes it to the layout.
  NodeIndex index_;
  std::string day_;
  NetworkLayout layout_;
  std::string out_;
};

}  // namespace

// Keeps pointers into the graph's nodes rather than copies. If an id occurs twice, lookups find
// the first node, while the list still holds both.
NodeIndex index_nodes(const revenue_map_graph::NetworkGraph& graph) {
  NodeIndex index;
  for (const auto& node : graph.nodes) {
    index.by_id.try_emplace(node.id, index.nodes.size());
    index.nodes.push_back(&node);
  }
  return index;
}

const GraphNode* find_node(const NodeIndex& index, std::string_view id) {
  const auto found = index.by_id.find(std::string(id));
  return found == index.by_id.end() ? nullptr : index.nodes[found->second];
}

// A party goes by the first word of its name. A name of white space alone has no such word and
// comes back whole.
std::string short_label(const GraphNode& node) {
  if (node.type == NodeType::Party)
    for (const auto word : unicode::split_white_space(node.name))
      if (!word.empty()) return std::string(word);
  return node.name;
}

// The second line of a label: a fixed word for clusters, the ring for parties, the kind for the
// rest. For assets the phrases wrap one another in turn, so a planned asset that is not ours has
// the planned phrase inside the other one.
std::string node_label(const GraphNode& node, const DrawingWords& words) {
  if (node.type == NodeType::Cluster) return words.cluster;
  if (node.type == NodeType::Party) return node.ring_name.value_or("");
  std::string kind = node.asset_type.value_or(node.kind.value_or(""));
  if (node.type != NodeType::Asset) return kind;
  if (!node.start && node.planned) kind = fill_count(words.planned, "kind", kind);
  if (node.end && !node.one_day) kind = fill_count(words.archived, "kind", kind);
  if (node.owned == false) kind = fill_count(words.not_ours, "kind", kind);
  return kind;
}

// Takes an id without prefix and returns the full one. Assets are looked up first, so an id that
// both an asset and a party carry means the asset.
std::optional<std::string> focus_key(const NodeIndex& index, std::string_view id) {
  if (const std::string asset = "a:" + std::string(id); index.by_id.contains(asset)) return asset;
  if (const std::string party = "p:" + std::string(id); index.by_id.contains(party)) return party;
  return std::nullopt;
}

// Weighs all assets to answer for one, so a caller that needs many should not call it in a loop;
// Layout keeps the whole table instead. An id that is no asset gives 0.
std::uint64_t asset_weight(const revenue_map_graph::NetworkGraph& graph, const NodeIndex& index, std::string_view asset_id) {
  const auto weights = asset_weights(graph, index);
  const auto found = weights.find(std::string(asset_id));
  return found == weights.end() ? 0 : found->second;
}

NetworkLayout layout_network(const revenue_map_graph::NetworkGraph& graph, const NodeIndex& index,
                             const std::vector<std::string>& sectors, const std::vector<std::string>& team,
                             const std::set<std::string>& visible_parties, const std::set<std::string>& selection,
                             bool show_archived, const DrawingWords& words) {
  return Layout(graph, index, sectors, team, visible_parties, selection, show_archived, words).run();
}

std::string render_network(const revenue_map_graph::NetworkGraph& graph, const NetworkOptions& options,
                           const DrawingWords& words) {
  return NetworkWriter(graph, options, words).write();
}

}  // namespace qm::network
