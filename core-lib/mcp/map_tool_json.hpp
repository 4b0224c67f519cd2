/*
 * Compile-time tables tell the record codec how the map tool's records become JSON. Each record
 * type gets a Describe specialisation: a type name and a tuple that pairs a JSON key with a
 * pointer to the member holding its value. DescribeEnum does the same for an enum, pairing values
 * with their text. The tables hold no record data and run no steps of their own; they are chosen
 * by type at compile time. Code that encodes one of these records must therefore include this
 * header, or the specialisation is not there to be found.
 */
#pragma once
// How the map tool writes a map's plan and its graph view as JSON: the plan
// as a JSON value beside the map screen (keys sorted, like the screen), the
// graph view written directly in its records' own order. Every key is
// present; an absent value is null.

#include "codec/describe.hpp"
#include "decisions/revenue_map_graph.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_json.hpp"

// Stands before the namespace block below, so it spells out qm::codec in full. A node's type is
// written as text, not as a number: NodeType::Party becomes "party". A new enumerator needs its
// own row here to have a text.
template <>
struct qm::codec::DescribeEnum<qm::revenue_map_graph::NodeType> {
  using NodeType = qm::revenue_map_graph::NodeType;
  static constexpr std::string_view name = "NodeType";
  // to_array takes the length from the rows, but the element type must be named, since nested
  // braces alone give nothing to deduce it from.
  static constexpr auto values = std::to_array<EnumValue<NodeType>>({
      {NodeType::Product, "product"},
      {NodeType::Asset, "asset"},
      {NodeType::Cluster, "cluster"},
      {NodeType::Party, "party"},
  });
};

namespace qm::codec {

// The quoted keys are what readers of the JSON see and the pointers are the C++ side. Renaming a
// member touches only its pointer, while changing a quoted key changes the output.
template <>
struct Describe<revenue_map::Bet> {
  using R = revenue_map::Bet;
  static constexpr std::string_view name = "Bet";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("file", &R::file), field("title", &R::title), field("sector", &R::sector),
      field("stage", &R::stage), field("status", &R::status), field("curve", &R::curve),
      field("probability", &R::probability), field("review", &R::review), field("verdict", &R::verdict));
};

template <>
struct Describe<revenue_map::SectorPlan> {
  using R = revenue_map::SectorPlan;
  static constexpr std::string_view name = "SectorPlan";
  static constexpr auto fields = std::make_tuple(field("sector", &R::sector), field("standing", &R::standing),
                                                 field("why", &R::why), field("live", &R::live));
};

template <>
struct Describe<revenue_map::ReviewDue> {
  using R = revenue_map::ReviewDue;
  static constexpr std::string_view name = "ReviewDue";
  static constexpr auto fields = std::make_tuple(field("bet", &R::bet), field("date", &R::date));
};

template <>
struct Describe<revenue_map::Plan> {
  using R = revenue_map::Plan;
  static constexpr std::string_view name = "Plan";
  static constexpr auto fields =
      std::make_tuple(field("todo", &R::todo), field("sectors", &R::sectors), field("bets", &R::bets),
                      field("reviews_due", &R::reviews_due), field("problems", &R::problems));
};

template <>
struct Describe<revenue_map_graph::PartyEvent> {
  using R = revenue_map_graph::PartyEvent;
  static constexpr std::string_view name = "PartyEvent";
  static constexpr auto fields = std::make_tuple(field("date", &R::date), field("event", &R::event),
                                                 field("what", &R::what), field("via", &R::via),
                                                 field("source", &R::source));
};

template <>
struct Describe<revenue_map_graph::GraphNode> {
  using R = revenue_map_graph::GraphNode;
  static constexpr std::string_view name = "GraphNode";
  // One record covers all the node types, so a product node also carries keys such as party_kind
  // and first_touch. Here the tuple's order is the order of the written keys: type comes first and
  // events last, and moving a field moves its key in the output.
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("id", &R::id), field("name", &R::name), field("slug", &R::slug),
      field("sector", &R::sector), field("owner", &R::owner), field("kind", &R::kind),
      field("asset_type", &R::asset_type), field("part_of", &R::part_of), field("owned", &R::owned),
      field("url", &R::url), field("start", &R::start), field("end", &R::end), field("planned", &R::planned),
      field("one_day", &R::one_day), field("source", &R::source), field("ring", &R::ring),
      field("ring_name", &R::ring_name), field("count", &R::count), field("date", &R::date),
      field("party_kind", &R::party_kind), field("account", &R::account), field("first_touch", &R::first_touch),
      field("last_touch", &R::last_touch), field("events", &R::events));
};

template <>
struct Describe<revenue_map_graph::GraphEdge> {
  using R = revenue_map_graph::GraphEdge;
  static constexpr std::string_view name = "GraphEdge";
  // Order matters as for GraphNode: an edge is written with kind, from and to at its head.
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("from", &R::from), field("to", &R::to), field("date", &R::date),
      field("event", &R::event), field("what", &R::what), field("followed", &R::followed),
      field("window", &R::window), field("source", &R::source));
};

template <>
struct Describe<revenue_map_graph::WeekSignups> {
  using R = revenue_map_graph::WeekSignups;
  static constexpr std::string_view name = "WeekSignups";
  static constexpr auto fields = std::make_tuple(field("week", &R::week), field("count", &R::count));
};

template <>
struct Describe<revenue_map_graph::PlaceCount> {
  using R = revenue_map_graph::PlaceCount;
  static constexpr std::string_view name = "PlaceCount";
  static constexpr auto fields = std::make_tuple(field("place", &R::place), field("pieces", &R::pieces),
                                                 field("what", &R::what), field("source", &R::source));
};

template <>
struct Describe<revenue_map_graph::NetworkGraph> {
  using R = revenue_map_graph::NetworkGraph;
  static constexpr std::string_view name = "NetworkGraph";
  // The graph view's outermost record: map is written first and problems last, with the nodes
  // ahead of the edges.
  static constexpr auto fields = std::make_tuple(
      field("map", &R::map), field("from", &R::from), field("to", &R::to), field("nodes", &R::nodes),
      field("edges", &R::edges), field("signups_per_week", &R::signups_per_week),
      field("places_collapsed", &R::places_collapsed), field("network_lede", &R::network_lede),
      field("lifelines_lede", &R::lifelines_lede), field("problems", &R::problems));
};

}  // namespace qm::codec
