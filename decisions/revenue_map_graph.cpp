/*
 * Turns a loaded map into nodes and edges for one window of dates. build_graph works in passes
 * over one NetworkGraph: asset nodes come first and their slugs go into `shown`, which the later
 * passes for asset edges, party touches and tally clusters consult before they point at an asset.
 * Weekly sign-ups, piece counts, problems and ledes are added after that. Dates are compared as
 * text except in the weekly part, which parses them into day numbers. asset_nodes is a separate,
 * smaller path that makes asset nodes without looking at dates.
 */
#include "decisions/revenue_map_graph.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>


namespace qm::revenue_map_graph {
namespace {

using revenue_map::Count;
using revenue_map::LogLine;

// The match is exact and case-sensitive. Archiving events are not in the list; build_graph handles
// those apart when it looks for an asset's end.
bool is_publishing(std::string_view event) {
  return event == "published" || event == "launched" || event == "sent" || event == "held";
}

// Lower case ASCII letters and digits, every other run one "-".
std::string id_slug(std::string_view text) {
  std::string out;
  bool dash = false;
  for (const char c : text) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      // The dash is written only when another kept character follows, so runs at either end
      // vanish: " Paid / Trial " gives "paid-trial". Bytes outside ASCII count as separators too.
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += lower;
    } else {
      dash = true;
    }
  }
  return out;
}

// Sets just the fields that the node types share; the caller fills in the rest, and what it leaves
// alone stays empty.
GraphNode make_node(NodeType type, std::string id, std::string name, std::string sector) {
  GraphNode node;
  node.type = type;
  node.id = std::move(id);
  node.name = std::move(name);
  node.sector = std::move(sector);
  return node;
}

GraphEdge make_edge(std::string kind, std::string from, std::string to) {
  GraphEdge edge;
  edge.kind = std::move(kind);
  edge.from = std::move(from);
  edge.to = std::move(to);
  return edge;
}

// Decides in build_graph whether a number is exact or just a lower bound for that sector and ring.
bool counts(const revenue_map::MapHeader& header, std::string_view sector, std::uint64_t ring) {
  return revenue_map::source_sees(header.sources, sector, ring);
}

}  // namespace

std::optional<std::string> latest_publication(const std::vector<LogLine>& log, std::string_view date) {
  // The log need not be sorted, since the maximum is kept. Text order equals date order as long as
  // dates are written YYYY-MM-DD. With `date` 2024-02-01, lines published on 2024-01-05 and sent
  // on 2024-03-01 give 2024-01-05; no match gives none.
  std::optional<std::string> latest;
  for (const auto& line : log)
    if (is_publishing(line.event) && line.date <= date && (!latest || line.date > *latest)) latest = line.date;
  return latest;
}

std::optional<PlaceCount> place_count(const revenue_map::Asset& asset) {
  if (!asset.pieces) return std::nullopt;
  return PlaceCount{"a:" + asset.slug, Count::exact(asset.pieces->count), asset.pieces->what, asset.pieces->source};
}

// Uses the same "a:" ids as build_graph, but reads no log, so start, end and planned stay empty,
// and an owner is not inherited from a parent.
std::vector<GraphNode> asset_nodes(const std::vector<revenue_map::Asset>& assets,
                                   const std::vector<std::string>& in_use) {
  std::vector<GraphNode> nodes;
  for (const auto& asset : assets) {
    const bool chosen =
        asset.slug == "product" || std::find(in_use.begin(), in_use.end(), asset.slug) != in_use.end();
    if (!chosen || asset.name.empty()) continue;
    GraphNode node = make_node(NodeType::Asset, "a:" + asset.slug, asset.name, asset.sector);
    node.slug = asset.slug;
    node.kind = asset.kind;
    node.asset_type = asset.type;
    node.owner = asset.owner;
    node.url = asset.url;
    node.owned = asset.owned;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// `from` and `to` must be written like the dates in the logs, because most comparisons here are on
// text. Both ends belong to the window.
NetworkGraph build_graph(const revenue_map::LoadedMap& map, std::string_view from, std::string_view to) {
  NetworkGraph graph;
  graph.map = map.header.slug;
  graph.from = std::string(from);
  graph.to = std::string(to);
  // The product's id has no prefix, which is why links_to edges to it use the bare "product" while
  // other targets get "a:".
  graph.nodes.push_back(make_node(NodeType::Product, "product", map.header.name, ""));

  std::unordered_map<std::string, const revenue_map::Asset*> assets;
  // The pointers refer into map.assets, which does not change during the call. When a slug occurs
  // twice, the first asset is kept for parent lookups.
  for (const auto& asset : map.assets) assets.try_emplace(asset.slug, &asset);
  // The slugs of the assets that got a node. It must be complete before the edge passes start,
  // since an asset may link to one that comes later in the map.
  std::vector<std::string> shown;
  const auto is_shown = [&](std::string_view slug) { return std::find(shown.begin(), shown.end(), slug) != shown.end(); };

  for (const auto& asset : map.assets) {
    GraphNode node = make_node(NodeType::Asset, "a:" + asset.slug, asset.name, asset.sector);
    node.slug = asset.slug;
    node.start = latest_publication(asset.log, to);
    if (!node.start) {
      // An asset not yet published by `to` keeps its planned date. Without a plan it is left out
      // if its log has lines after `to`, as it then belongs to a later window; with neither a plan
      // nor later lines it is still shown.
      node.planned = asset.planned;
      const bool later = std::any_of(asset.log.begin(), asset.log.end(),
                                     [&](const LogLine& line) { return line.date > to; });
      if (!asset.planned && later) continue;
    }
    for (const auto& line : asset.log)
      if ((line.event == "archived" || line.event == "ended") && line.date <= to && (!node.end || line.date > *node.end))
        node.end = line.date;
    // A publication after the last archiving reopens the asset: archived on 2024-02-01 and
    // launched on 2024-03-01 gives that start and no end. An end on the same day as the start is
    // kept.
    if (node.start && node.end && *node.end < *node.start) node.end.reset();
    if (node.start)
      for (const auto& line : asset.log)
        if (line.date == *node.start) {
          node.source = line.source;
          break;
        }
    // The parent is looked up among the map's assets whether or not it is shown. An unknown slug
    // leaves the parent null, and the node then has no part_of.
    const revenue_map::Asset* parent = nullptr;
    if (asset.part_of)
      if (const auto found = assets.find(*asset.part_of); found != assets.end()) parent = found->second;
    if (parent) node.part_of = "a:" + parent->slug;
    // The asset's own owner wins, then the direct parent's; the lookup does not climb further than
    // one level.
    node.owner = asset.owner ? asset.owner : parent ? parent->owner : std::nullopt;
    node.kind = asset.kind;
    node.asset_type = asset.type;
    node.one_day = asset.type == "issue" || asset.type == "post" || asset.type == "event";
    node.owned = asset.owned;
    node.url = asset.url;
    graph.nodes.push_back(std::move(node));
    shown.push_back(asset.slug);
  }

  for (const auto& asset : map.assets) {
    if (!is_shown(asset.slug) && asset.slug != "product") continue;
    // Being part of the product itself gets no edge, and neither does a parent that has no node in
    // this window.
    if (asset.part_of && *asset.part_of != "product" && is_shown(*asset.part_of))
      graph.edges.push_back(make_edge("part_of", "a:" + asset.slug, "a:" + *asset.part_of));
    // Several links to one target fold into a single edge. The ordered map makes the edges of an
    // asset come out sorted by target slug.
    std::map<std::string, std::vector<const revenue_map::AssetLink*>> by_target;
    for (const auto& link : asset.links) by_target[link.target].push_back(&link);
    for (const auto& [target, links] : by_target) {
      if (target != "product" && !is_shown(target)) continue;
      GraphEdge edge = make_edge("links_to", "a:" + asset.slug, target == "product" ? "product" : "a:" + target);
      const revenue_map::AssetLink* best = nullptr;
      for (const auto* link : links) {
        // Picks the count whose period ends last without passing `to`; at equal ends the higher
        // count wins. With `to` 2024-03-31, counts of 40 ending 2024-02-29 and of 25 and 30 ending
        // 2024-03-31 give 30.
        if (!link->followed || !link->to || *link->to > to) continue;
        if (!best || *link->to > *best->to || (*link->to == *best->to && *link->followed >= *best->followed)) best = link;
      }
      if (best) {
        edge.followed = Count::exact(*best->followed);
        edge.window = *best->from + ".." + *best->to;
        edge.source = best->source;
      } else {
        // The edge is kept without a follower count and cites the first link. front() is valid
        // because a list in by_target is created by adding a link to it.
        edge.source = links.front()->source;
      }
      graph.edges.push_back(std::move(edge));
    }
  }

  for (const auto& party : map.parties) {
    const auto lines = revenue_map::party_log_lines(map.opportunities, party);
    GraphNode node = make_node(NodeType::Party, "p:" + party.slug, "", party.sector);
    node.slug = party.slug;
    node.owner = party.owner;
    for (const auto& line : lines) {
      // Lines before `from` still count for the touches; just those after `to` are ignored. Notes
      // can set the first touch but not the last, so a party with nothing but notes has no
      // last_touch.
      if (line.date > to) continue;
      if (!node.first_touch || line.date < *node.first_touch) node.first_touch = line.date;
      if (line.event != "note" && (!node.last_touch || line.date > *node.last_touch)) node.last_touch = line.date;
    }
    // With no line up to `to`, the party gets no node, and the edges from its lines are skipped
    // with it.
    if (!node.first_touch) continue;
    const auto placement = revenue_map::placement_of(map, party, to);
    node.ring = placement.ring;
    node.ring_name = placement.ring_name;
    // Events come from the party's own log and must lie inside the window, while the touches above
    // come from `lines` and may be older.
    for (const auto& line : party.log)
      if (line.date >= from && line.date <= to)
        node.events.push_back({line.date, line.event, line.what, line.via, line.source});
    // The stable sort keeps lines of the same day in the order of the log.
    std::stable_sort(node.events.begin(), node.events.end(),
                     [](const PartyEvent& a, const PartyEvent& b) { return a.date < b.date; });
    const auto who = map.who.find(party.who);
    node.name = who == map.who.end() ? party.slug : who->second.name;
    node.party_kind = party.kind;
    // The account is the first other party that stands for the person's organisation. The slug
    // test keeps a party from becoming its own account.
    if (who != map.who.end() && who->second.organisation)
      for (const auto& other : map.parties)
        if (other.who == *who->second.organisation && other.slug != party.slug) {
          node.account = other.slug;
          break;
        }
    graph.nodes.push_back(std::move(node));
    for (const auto& line : lines) {
      // Edges need a date inside the window, so an older party can have a node and no edges from
      // its lines. These edges are not merged: two lines with the same via give two edges.
      if (line.date < from || line.date > to || !line.via) continue;
      const std::string& via = *line.via;
      GraphEdge edge;
      // An asset is tried before a party, so a slug used by both means the asset. "touched" runs
      // from the party to the asset, "brought" from the introducing party to this one. The
      // product, the party itself or an unknown slug gives no edge.
      if (via != "product" && is_shown(via)) {
        edge = make_edge("touched", "p:" + party.slug, "a:" + via);
      } else if (via != party.slug &&
                 std::any_of(map.parties.begin(), map.parties.end(), [&](const auto& p) { return p.slug == via; })) {
        edge = make_edge("brought", "p:" + via, "p:" + party.slug);
      } else {
        continue;
      }
      edge.date = line.date;
      edge.event = line.event;
      edge.what = line.what;
      edge.source = line.source;
      graph.edges.push_back(std::move(edge));
    }
  }

  // One cluster per sector, ring and source: the latest count.
  using Key = std::tuple<std::string, std::uint64_t, std::string>;
  // Sorted by key, which keeps the numbering of repeated ids below stable when the tallies change
  // places in the map.
  std::map<Key, const revenue_map::Tally*> kept;
  for (const auto& tally : map.tallies) {
    if (tally.date > to) continue;
    const Key key{tally.sector, tally.ring, tally.source.scheme + ":" + tally.source.reference};
    const auto [at, inserted] = kept.try_emplace(key, &tally);
    // On equal dates the later tally in the map replaces the earlier one.
    if (!inserted && tally.date >= at->second->date) at->second = &tally;
  }
  std::unordered_map<std::string, int> used;
  for (const auto& [key, tally] : kept) {
    const std::string ring_name =
        tally->ring < map.header.rings.size() ? map.header.rings[tally->ring].name : std::string();
    const std::string base = "c:" + tally->sector + "-" + id_slug(ring_name) + "-" + id_slug(tally->source.scheme);
    // Two sources with the same scheme, sector and ring share a base, so later ones get a number:
    // "c:retail-signed-up-url", then "c:retail-signed-up-url-1".
    const int repeat = used[base]++;
    const std::string id = repeat == 0 ? base : base + "-" + std::to_string(repeat);
    GraphNode node = make_node(NodeType::Cluster, id, tally->what, tally->sector);
    node.source = tally->source;
    node.ring = tally->ring;
    node.ring_name = ring_name;
    node.count = counts(map.header, tally->sector, tally->ring) ? Count::exact(tally->count)
                                                                : Count::at_least(tally->count);
    node.date = tally->date;
    graph.nodes.push_back(std::move(node));
    if (tally->via && *tally->via != "product" && is_shown(*tally->via)) {
      GraphEdge edge = make_edge("touched", id, "a:" + *tally->via);
      edge.date = tally->date;
      edge.what = tally->what;
      edge.source = tally->source;
      graph.edges.push_back(std::move(edge));
    }
  }

  const auto from_day = revenue_map::parse_date(from);
  const auto to_day = revenue_map::parse_date(to);
  // Sign-ups are judged by the first ring that lists the event. If no ring does, or a window date
  // does not parse, signups_per_week stays empty.
  std::optional<std::uint64_t> signup_ring;
  for (const auto& ring : map.header.rings)
    if (std::find(ring.events.begin(), ring.events.end(), "signed_up") != ring.events.end()) {
      signup_ring = ring.index;
      break;
    }
  if (from_day && to_day && signup_ring) {
    // Takes day 0 as a Thursday, as 1 January 1970 was: day 0 gives -3 and day 4 gives 4. Adding 7
    // before the second remainder keeps days before 1970 correct, because % can be negative in
    // C++.
    const auto monday = [](std::int64_t day) { return day - (((day + 3) % 7) + 7) % 7; };
    std::map<std::pair<std::int64_t, std::string>, std::uint64_t> per_week;
    for (const auto& party : map.parties)
      for (const auto& line : party.log) {
        if (line.event != "signed_up") continue;
        const auto day = revenue_map::parse_date(line.date);
        if (day && *day >= *from_day && *day <= *to_day) ++per_week[{monday(*day), party.sector}];
      }
    const auto& sectors = map.header.profile ? map.header.profile->sectors : revenue_map::growth_profile().sectors;
    // Starts on the Monday on or before `from`: a window from Wednesday 2024-05-01 begins with
    // week 2024-04-29. Sign-ups before `from` are still not counted, so the first and last weeks
    // can be partial. Weeks without sign-ups get a row too.
    for (std::int64_t week = monday(*from_day); week <= *to_day; week += 7) {
      std::vector<Count> cells;
      for (const auto sector : sectors) {
        const auto found = per_week.find({week, std::string(sector)});
        const std::uint64_t n = found == per_week.end() ? 0 : found->second;
        // A zero is exact only where the sources see the sign-up ring. Elsewhere sign-ups found
        // are a lower bound, and finding none means unknown, not zero.
        cells.push_back(counts(map.header, sector, *signup_ring) ? Count::exact(n)
                        : n > 0                                  ? Count::at_least(n)
                                                                 : Count::unknown());
      }
      graph.signups_per_week.push_back({revenue_map::format_day(week), revenue_map::combine_counts(cells)});
    }
  }

  // Piece counts carry no date, so the window affects them only through which assets are shown;
  // the product's own count is taken regardless.
  for (const auto& asset : map.assets)
    if (is_shown(asset.slug) || asset.slug == "product")
      if (auto pieces = place_count(asset)) graph.places_collapsed.push_back(std::move(*pieces));
  graph.problems = map.problems;
  // These are the two view names that the map file reader stores. A view without a lede leaves its
  // field empty.
  if (const auto lede = map.header.ledes_by_view.find("network"); lede != map.header.ledes_by_view.end())
    graph.network_lede = lede->second;
  if (const auto lede = map.header.ledes_by_view.find("lifelines"); lede != map.header.ledes_by_view.end())
    graph.lifelines_lede = lede->second;
  return graph;
}

}  // namespace qm::revenue_map_graph
