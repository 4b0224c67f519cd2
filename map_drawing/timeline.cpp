/*
 * Draws a revenue map as one SVG string, with time running from x 250 to 990 and one row of 24
 * units per heading, asset or party. The graph is first flattened into a list of rows, since the
 * picture's height depends on their number; then the time window is fixed, and after that
 * everything is placed by turning dates into x positions. Output is appended to one shared string,
 * so the order of the drawing calls is also the stacking order. Rows carry ids and look their
 * nodes up again when drawn. Text that is no date leaves out its mark and does not stop the
 * drawing.
 */
#include "map_drawing/timeline.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/i18n.hpp"
#include "map_drawing/graph.hpp"

namespace qm::timeline {
namespace {

using graph::Role;
using revenue_map_graph::GraphNode;
using revenue_map_graph::NodeType;
using revenue_map::CountState;

// Indexed with month - 1, so the order must stay January to December.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The kind decides how draw_row reads a row's key, count and unit.
enum class RowKind { Heading, Asset, More, RollUp, PeopleHeading, Party };
// One line of the drawing. More and RollUp rows carry the id of their place, and PeopleHeading has
// an empty key. Only More and RollUp use count, and only RollUp uses unit.
struct Row {
  RowKind kind = RowKind::Heading;
  std::string key;  // sector, node id or place id
  bool nested = false;
  std::uint64_t count = 0;
  std::string unit;
};

Row make_row(RowKind kind, std::string key, bool nested = false, std::uint64_t count = 0, std::string unit = {}) {
  return {kind, std::move(key), nested, count, std::move(unit)};
}

std::string colour(Role role) { return graph::role_colour(role); }

// Keeps the first `keep` UTF-8 sequences, not bytes, so a multi-byte letter is not split. The
// ellipsis is added only when something was cut off.
std::string cut(std::string_view text, std::size_t keep, bool ellipsis) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < keep) {
    // The minimum of 1 keeps the loop moving if the sequence length comes back as 0.
    pos += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, pos));
    ++count;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + (ellipsis ? "\xE2\x80\xA6" : "");
}

// A real start wins over a planned one; with neither, the key is empty.
std::string start_key(const GraphNode& node) { return node.start.value_or(node.planned.value_or("")); }

// Orders by start, else planned date, with ties settled by id so the row order does not depend on
// the input order. Dates are compared as text, which is chronological for the YYYY-MM-DD form.
void sort_assets(std::vector<const GraphNode*>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const GraphNode* a, const GraphNode* b) {
    const bool a_has = a->start || a->planned, b_has = b->start || b->planned;
    // When only one of the two has a date, the undated one goes first.
    if (a_has != b_has) return !a_has;
    if (start_key(*a) != start_key(*b)) return start_key(*a) < start_key(*b);
    return a->id < b->id;
  });
}

std::string fill(std::string_view text, const i18n::Placeholders& pairs) { return i18n::fill_placeholders(text, pairs); }

// Holds the state of a single drawing. It keeps references to the graph, options and labels, so
// they must outlive it, and write() moves the output away, so an instance serves for one call.
class TimelineWriter {
 public:
  TimelineWriter(const revenue_map_graph::NetworkGraph& graph, const TimelineOptions& options, const TimelineLabels& labels)
      : graph_(graph), options_(options), labels_(labels), index_(network::index_nodes(graph)) {}

  // build_rows() must run first because the height comes from the row count, and window() must run
  // before anything that asks for an x. With 10 rows the viewBox is 358 high and the vertical
  // lines end at 346, which leaves a margin of 12 below them.
  std::string write() {
    build_rows();
    const double height = 24.0 * static_cast<double>(rows_.size()) + 118;
    bottom_ = 24.0 * static_cast<double>(rows_.size()) + 106;
    fmt::format_to(std::back_inserter(out_),
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 {}\" class=\"zel-timeline\" "
                   "role=\"img\">",
                   graph::number_text(height));
    // Without a usable time window the result is still a well-formed SVG of the right height, but
    // an empty one.
    if (!window()) {
      out_ += "</svg>";
      return std::move(out_);
    }
    // The gradient uses the drawing's own coordinates, 250 to 274, matching the stub asset_row()
    // draws. Units relative to the shape would fail there, because a horizontal line has a
    // bounding box of no height.
    fmt::format_to(std::back_inserter(out_),
                   "<defs><linearGradient id=\"zel-life-fade\" gradientUnits=\"userSpaceOnUse\" x1=\"250\" y1=\"0\" "
                   "x2=\"274\" y2=\"0\"><stop offset=\"0\" style=\"stop-color:{}\"/><stop offset=\"1\" "
                   "style=\"stop-color:{}\"/></linearGradient></defs>",
                   colour(Role::Document), colour(Role::InkBody));
    // SVG paints in document order: the grid and the shaded future come first so that bars, lines
    // and text lie on top of them.
    ticks();
    today();
    graph::push_text(out_, 16, 54, graph::Anchor::Start, graph::kSerif, 14, Role::Ink, "", labels_.title);
    graph::push_text(out_, 16, 70, graph::Anchor::Start, graph::kMono, 8.5, Role::InkMuted, "", labels_.per_week);
    bars();
    for (std::size_t i = 0; i < rows_.size(); ++i) draw_row(rows_[i], 106 + 24.0 * static_cast<double>(i));
    out_ += "</svg>";
    return std::move(out_);
  }

 private:
  // May give null, which callers test before use.
  const GraphNode* node(std::string_view id) const { return network::find_node(index_, id); }

  // Fills rows_ from top to bottom: for each section its heading, its top-level assets and their
  // pieces, then the people. An asset whose sector is not among options_.sections gets no row.
  void build_rows() {
    // Only shown_children is read from this layout, so that the timeline folds away the same
    // pieces of a place as the network layout does.
    network::NetworkLayout layout = network::layout_network(
        graph_, index_, options_.sections, options_.owners, {}, options_.focus ? *options_.focus : std::set<std::string>{},
        false, labels_.words);
    for (const auto& sector : options_.sections) {
      std::vector<const GraphNode*> mine;
      for (const auto* one : index_.nodes)
        if (one->type == NodeType::Asset && one->sector == sector) mine.push_back(one);
      if (mine.empty()) continue;
      rows_.push_back(make_row(RowKind::Heading, sector));
      // True when the id names an asset of this same sector.
      const auto among_mine = [&](const std::optional<std::string>& id) {
        return id && std::any_of(mine.begin(), mine.end(), [&](const GraphNode* n) { return n->id == *id; });
      };
      std::vector<const GraphNode*> top;
      // Places stand at the top level, and so does a piece whose parent lies in another sector or
      // is not set; otherwise it would have no row under this heading.
      for (const auto* one : mine)
        if (one->kind == "place" || !among_mine(one->part_of)) top.push_back(one);
      sort_assets(top);
      for (const auto* asset : top) {
        rows_.push_back(make_row(RowKind::Asset, asset->id));
        if (asset->kind == "place") {
          std::vector<const GraphNode*> children;
          for (const auto* one : mine)
            if (one->part_of == asset->id) children.push_back(one);
          sort_assets(children);
          const auto shown = layout.shown_children.find(asset->id);
          // A place is listed in full when the reader expanded it or when the layout has no entry
          // for it.
          const bool all = options_.expanded.contains(asset->id) || shown == layout.shown_children.end();
          std::uint64_t hidden = 0;
          for (const auto* child : children) {
            if (all || std::find(shown->second.begin(), shown->second.end(), child->id) != shown->second.end())
              rows_.push_back(make_row(RowKind::Asset, child->id, true));
            else
              ++hidden;
          }
          // With five pieces of which the layout shows three, an unexpanded place gets three
          // nested rows and one More row with count 2.
          if (hidden > 0) rows_.push_back(make_row(RowKind::More, asset->id, false, hidden));
        }
        for (const auto& pieces : graph_.places_collapsed) {
          if (pieces.place != asset->id) continue;
          // An unknown or zero count gives no row. The non-zero test also proves that n is set,
          // which the dereference below relies on.
          if (pieces.pieces.state != CountState::Unknown && pieces.pieces.n.value_or(0) != 0)
            rows_.push_back(make_row(RowKind::RollUp, asset->id, false, *pieces.pieces.n, pieces.what));
          // The first entry for the place settles it, even when it added no row.
          break;
        }
      }
    }
    std::vector<const GraphNode*> parties;
    // A party needs a first touch to have a line at all. Without show_people, only parties in the
    // focus set are listed.
    for (const auto* one : index_.nodes)
      if (one->type == NodeType::Party && one->first_touch &&
          (options_.show_people || (options_.focus && options_.focus->contains(one->id))))
        parties.push_back(one);
    // Dereferencing is fine here because the filter above let in only parties with a first_touch.
    std::stable_sort(parties.begin(), parties.end(),
                     [](const GraphNode* a, const GraphNode* b) { return *a->first_touch < *b->first_touch; });
    if (parties.empty()) return;
    rows_.push_back(make_row(RowKind::PeopleHeading, ""));
    for (const auto* party : parties) rows_.push_back(make_row(RowKind::Party, party->id));
  }

  // Sets the as-of day and the axis range that every x depends on; false when the graph's start or
  // the as-of text is no date. The as-of text falls back to the end of the graph.
  bool window() {
    const auto from = day_of_text(graph_.from);
    as_of_text_ = options_.as_of.value_or(graph_.to);
    const auto as_of = day_of_text(as_of_text_);
    if (!from || !as_of) return false;
    as_of_ = *as_of;
    const GraphNode* focus = options_.focus_party ? node(*options_.focus_party) : nullptr;
    const auto first_touch = focus && focus->first_touch ? day_of_text(*focus->first_touch) : std::nullopt;
    // A focus party with a dated first touch gets a close-up: a first touch on 30 March and an
    // as-of day of 10 April give 9 March to 22 May. The axis does not begin before the graph does.
    if (first_touch) {
      weeks_ = true;
      start_ = std::max(*from, *first_touch - 21);
      end_ = *as_of + 42;
      return true;
    }
    start_ = *from;
    // The axis reaches 120 days past the as-of day, or further if a planned asset needs it. The
    // extra 14 days equal the length of the dashed line asset_row() draws for a plan, so that line
    // fits.
    end_ = *as_of + 120;
    for (const auto* one : index_.nodes)
      if (one->type == NodeType::Asset && one->planned)
        if (const auto planned = day_of_text(*one->planned)) end_ = std::max(end_, *planned + 14);
    return true;
  }

  // Goes through text so that day_x() stays the one place with the axis formula. The dereference
  // relies on format_day() writing what day_of_text() can read back.
  double x_of(std::int64_t day) const { return *day_x(start_, end_, revenue_map::format_day(day)); }

  // Draws a vertical line with a label per month, or per seven days in the close-up. Counting
  // starts at the first of the month that holds start_, so weekly ticks are not tied to Mondays:
  // with a start on 9 March, the 1st and 8th are skipped and the first tick is 15 March.
  void ticks() {
    const auto first = revenue_map::day_parts(start_);
    std::int64_t year = first.year;
    unsigned month = first.month;
    std::int64_t day = *revenue_map::parse_date(fmt::format("{:04}-{:02}-01", year, month));
    while (day <= end_) {
      if (day >= start_) {
        const double x = x_of(day);
        graph::push_line(out_, x, 34, x, bottom_, fmt::format("stroke:{};stroke-width:1", colour(Role::Rule)));
        // Near the right edge the line is drawn without its label, which would run out of the
        // picture.
        if (x < 960) {
          const auto parts = revenue_map::day_parts(day);
          const std::string text = weeks_ ? fmt::format("{} {}", parts.day, kMonths[parts.month - 1])
                                          : std::string(kMonths[parts.month - 1]);
          graph::push_text(out_, x + 4, 28, graph::Anchor::Start, graph::kMono, 9, Role::InkMuted, "", text);
        }
      }
      if (weeks_) {
        day += 7;
      } else {
        // Months differ in length, so the next first of the month is built from year and month and
        // not by adding days.
        month = month == 12 ? 1 : month + 1;
        if (month == 1) ++year;
        day = *revenue_map::parse_date(fmt::format("{:04}-{:02}-01", year, month));
      }
    }
  }

  void today() {
    const double x = x_of(as_of_);
    // Shades the future, from the as-of day to the right end of the axis.
    graph::push_rect(out_, x, 34, 990 - x, bottom_ - 34,
                     fmt::format("fill:{};fill-opacity:0.45", colour(Role::PaperDeep)));
    graph::push_line(out_, x, 12, x, bottom_, fmt::format("stroke:{};stroke-width:1.5", colour(Role::Ink)));
    graph::push_text(out_, x - 6, 14, graph::Anchor::End, graph::kMono, 9, Role::Ink, "", labels_.past);
    graph::push_text(out_, x + 6, 14, graph::Anchor::Start, graph::kMono, 9, Role::Ink, "", labels_.future);
  }

  // Draws sign-ups as bars standing on y 96, scaled so that the largest known week is 48 high.
  // With a maximum of 12, a week of 3 is 12 high, spans y 84 to 96 and has its label at 78.
  void bars() {
    std::uint64_t maximum = 0;
    for (const auto& week : graph_.signups_per_week)
      if (week.count.state != CountState::Unknown) maximum = std::max(maximum, week.count.n.value_or(0));
    // Avoids dividing by zero when no week has a known count above zero.
    if (maximum == 0) maximum = 1;
    for (const auto& week : graph_.signups_per_week) {
      const auto monday = day_of_text(week.week);
      if (!monday) continue;
      const double x = x_of(*monday);
      // The bar runs from Monday to six days later, less a gap of 2. The minimum width of 2 keeps
      // it visible when the days lie close together or are clamped to the axis end.
      const auto next = day_x(start_, end_, revenue_map::format_day(*monday + 6));
      const double w = std::max(next.value_or(x + 4) - x - 2, 2.0);
      // An unknown week gets a dashed box, so it cannot be mistaken for a week with zero sign-ups.
      if (week.count.state == CountState::Unknown) {
        graph::push_rect(out_, x, 90, w, 6,
                         fmt::format("fill:none;stroke:{};stroke-width:0.8;stroke-dasharray:1.5 1.5", colour(Role::Rule)));
        continue;
      }
      const double h = static_cast<double>(week.count.n.value_or(0)) / static_cast<double>(maximum) * 48;
      graph::push_rect(out_, x, 96 - h, w, h, fmt::format("fill:{};fill-opacity:0.75", colour(Role::Act)));
      graph::push_text(out_, x + w / 2, 96 - h - 6, graph::Anchor::Middle, graph::kMono, 8, Role::InkBody, "",
                       graph::count_label(week.count));
    }
  }

  // None both for a missing date and for text that is no date.
  std::optional<double> x_at(const std::optional<std::string>& date) const {
    return date ? day_x(start_, end_, *date) : std::nullopt;
  }

  // Without a focus set everything is at full strength; with one, whatever lies outside it is
  // faded.
  double opacity_for(const std::string& id) const {
    return !options_.focus || options_.focus->contains(id) ? 1 : 0.22;
  }

  // `top` is the upper edge of the row and m its middle, 12 lower. Whichever branch calls
  // open_row() must append the closing tag itself, or the rows that follow end up nested in this
  // one.
  void draw_row(const Row& row, double top) {
    const double m = top + 12;
    switch (row.kind) {
      case RowKind::Heading:
        graph::push_text(out_, 16, m + 2, graph::Anchor::Start, graph::kSerif, 14, Role::Ink, "",
                         graph::section_label(labels_.words.sector_titles, row.key));
        return;
      case RowKind::PeopleHeading:
        graph::push_text(out_, 16, m + 2, graph::Anchor::Start, graph::kSerif, 14, Role::Ink, "", labels_.people);
        return;
      case RowKind::More: {
        const GraphNode* place = node(row.key);
        // substr(2) drops the two-character prefix of the id; it would throw on a key shorter than
        // that. While a focus is set, this row is faded whatever the set contains.
        graph::open_row(out_, top, "data-expand", row.key.substr(2), options_.focus ? 0.22 : 1);
        const std::string& text = place && place->asset_type == "site" ? labels_.quiet_pages : labels_.quiet_pieces;
        graph::push_text(out_, 30, m, graph::Anchor::Start, graph::kSans, 11, Role::Act, "",
                         fill(text, {{"count", std::to_string(row.count)}}));
        out_ += "</g>";
        return;
      }
      case RowKind::RollUp:
        graph::open_row(out_, top, "data-asset", row.key.substr(2), options_.focus ? 0.22 : 1);
        graph::push_text(out_, 30, m, graph::Anchor::Start, graph::kSans, 11, Role::InkMuted, "",
                         fill(labels_.counted, {{"count", std::to_string(row.count)},
                                                {"what", row.unit.empty() ? labels_.more : row.unit}}));
        out_ += "</g>";
        return;
      case RowKind::Asset: asset_row(row, top, m); return;
      case RowKind::Party: party_row(row, top, m); return;
    }
  }

  // Draws the name, the life line and the touch dots. The line has three forms: dashed across when
  // there is no date, solid from a real start, and short and dashed for a plan.
  void asset_row(const Row& row, double top, double m) {
    const GraphNode* asset = node(row.key);
    // Returning before open_row() keeps the group tags balanced.
    if (!asset) return;
    graph::open_row(out_, top, "data-asset", asset->slug.value_or(""), opacity_for(asset->id));
    graph::push_text(out_, row.nested ? 30 : 16, m, graph::Anchor::Start, graph::kSans, 11, Role::Ink, "",
                     cut(asset->name, 29, graph::char_count(asset->name) > 30));
    const bool place = asset->kind == "place";
    if (!asset->start && !asset->planned) {
      // Without an end date the line runs to the as-of day.
      if (const auto end = x_at(asset->end ? asset->end : std::optional(as_of_text_))) {
        graph::push_line(out_, 250, m, *end, m,
                         fmt::format("stroke:{};stroke-opacity:0.6;stroke-width:2;stroke-dasharray:3 4",
                                     colour(Role::RuleStrong)));
        graph::push_text(out_, 254, m - 8, graph::Anchor::Start, graph::kMono, 8, Role::InkMuted, "",
                         labels_.start_unknown);
      }
    } else {
      const std::string& d = asset->start ? *asset->start : *asset->planned;
      const auto d_day = day_of_text(d);
      bool faded = false;
      // A life that began before the window cannot show its true start, so it gets a fading stub
      // and a "since" label. One-day assets are left out, as they have no line to fade.
      if (d_day && *d_day < start_ && !asset->one_day) {
        const std::string label = graph::date_label(d, as_of_text_);
        const auto words = unicode::split_white_space(label);
        std::string last_two = label;
        // Shortens the label to its last two words: "3 Mar 2024" would become "Mar 2024". A
        // one-word label stays whole.
        if (words.size() >= 2)
          last_two = std::string(words[words.size() - 2]) + " " + std::string(words[words.size() - 1]);
        graph::push_text(out_, 254, m - 8, graph::Anchor::Start, graph::kMono, 8, Role::InkMuted, "",
                         fill(labels_.since, {{"date", last_two}}));
        graph::push_line(out_, 250, m, 274, m,
                         fmt::format("stroke:url(#zel-life-fade);stroke-width:{}", place ? "4.5" : "3"));
        faded = true;
      }
      if (d_day) {
        // d_day is set, so the same text is sure to give an x here. If the end is no date, e falls
        // back to x.
        const double x = *day_x(start_, end_, d);
        const double e = x_at(asset->end ? asset->end : std::optional(as_of_text_)).value_or(x);
        // One day is a diamond reaching 5 units each way: at x 300 and m 118 its corners are
        // 300,113, 305,118, 300,123 and 295,118.
        if (asset->one_day) {
          const std::string path = fmt::format("M{} {}L{} {}L{} {}L{} {}Z", graph::number_text(x),
                                               graph::number_text(m - 5), graph::number_text(x + 5),
                                               graph::number_text(m), graph::number_text(x), graph::number_text(m + 5),
                                               graph::number_text(x - 5), graph::number_text(m));
          // One of the two dates is set in this branch, so this amounts to having a real start. A
          // planned day is drawn hollow and dashed instead.
          if (asset->start || !asset->planned)
            fmt::format_to(std::back_inserter(out_), "<path d=\"{}\" style=\"fill:{}\"/>", path, colour(Role::InkBody));
          else
            fmt::format_to(std::back_inserter(out_),
                           "<path d=\"{}\" style=\"fill:none;stroke:{};stroke-width:1.4;stroke-dasharray:2 2\"/>", path,
                           colour(Role::Act));
        } else if (!asset->start) {
          // A plan has no known length, so it is shown as 14 days.
          const auto planned_day = day_of_text(*asset->planned);
          const auto until = planned_day ? day_x(start_, end_, revenue_map::format_day(*planned_day + 14)) : std::nullopt;
          graph::push_line(out_, x, m, until.value_or(x + 10), m,
                           fmt::format("stroke:{};stroke-width:2.5;stroke-dasharray:4 3", colour(Role::Act)));
        } else {
          // After a fading stub the solid line takes over at 274, where the stub ends. The x + 2
          // keeps a life visible that starts and ends on the same day.
          graph::push_line(out_, faded ? 274 : x, m, std::max(x + 2, e), m,
                           fmt::format("stroke:{};stroke-width:{};stroke-linecap:round",
                                       colour(asset->owned == false ? Role::RuleStrong : Role::InkBody),
                                       place ? "4" : "2.5"));
          if (asset->end)
            graph::push_line(out_, e, m - 6, e, m + 6, fmt::format("stroke:{};stroke-width:1.5", colour(Role::InkBody)));
        }
      }
    }
    // Drawn after the life line so the dots lie on top of it.
    touch_dots(*asset, m);
    out_ += "</g>";
  }

  // Gathers touches from two sources, the parties' own events that came via this asset and the
  // graph's "touched" edges, then draws one dot per pair of party and date.
  void touch_dots(const GraphNode& asset, double m) {
    const std::string slug = asset.slug.value_or("");
    std::vector<std::pair<std::string, std::string>> pairs;  // party id, date
    for (const auto* one : index_.nodes)
      if (one->type == NodeType::Party)
        for (const auto& event : one->events)
          if (event.via == slug) pairs.push_back({one->id, event.date});
    for (const auto& edge : graph_.edges)
      if (edge.kind == "touched" && edge.to == asset.id && edge.from.starts_with("p:") && edge.date) {
        const std::pair<std::string, std::string> pair{edge.from, *edge.date};
        // An edge that repeats an event's party and exact date text is dropped, so one touch
        // recorded in both places gives one dot.
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
      }
    // Sorted by date, then party, so that later dots cover earlier ones and the output does not
    // depend on the order of nodes and edges.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second < b.second;
      return a.first < b.first;
    });
    for (const auto& [party, date] : pairs) {
      const auto x = day_x(start_, end_, date);
      if (!x) continue;
      fmt::format_to(std::back_inserter(out_),
                     "<circle data-party=\"{}\" cx=\"{}\" cy=\"{}\" r=\"3.6\" opacity=\"{}\" "
                     "style=\"fill:{};stroke:{};stroke-width:1\"/>",
                     graph::escape_text(party.substr(2)), graph::number_text(*x), graph::number_text(m),
                     graph::number_text(opacity_for(party)), colour(Role::Act), colour(Role::Document));
    }
  }

  // Draws a party's line from first touch to the as-of day, with a circle per dated event; the
  // fill colour tells events that came via something from the others.
  void party_row(const Row& row, double top, double m) {
    const GraphNode* party = node(row.key);
    if (!party) return;
    graph::open_row(out_, top, "data-party", party->slug.value_or(""), 1);
    graph::push_text(out_, 16, m, graph::Anchor::Start, graph::kSans, 11, Role::Ink, "", party->name);
    graph::push_text(out_, 160, m, graph::Anchor::Start, graph::kMono, 8.5, Role::InkMuted, "",
                     party->ring_name.value_or(""));
    const auto first = x_at(party->first_touch);
    const auto now = day_x(start_, end_, as_of_text_);
    if (first && now)
      graph::push_line(out_, *first, m, *now, m,
                       fmt::format("stroke:{};stroke-width:3;stroke-linecap:round", colour(Role::ActLine)));
    const bool focused = options_.focus_party == party->id;
    // The index is needed for staggering the labels, and events without a valid date still count
    // in it.
    for (std::size_t k = 0; k < party->events.size(); ++k) {
      const auto& event = party->events[k];
      const auto x = day_x(start_, end_, event.date);
      if (!x) continue;
      graph::push_circle(out_, *x, m, 4.5,
                         fmt::format("fill:{};stroke:{};stroke-width:1.5",
                                     colour(event.via ? Role::Act : Role::Document), colour(Role::Act)));
      // Labels appear only for the focus party and take turns at three heights, 9, 18 and 27 above
      // the line, so that neighbours overlap less. The date loses its year, "2025-03-14" becoming
      // "03-14".
      if (focused)
        graph::push_text(out_, *x, m - 9 - 9 * static_cast<double>(k % 3), graph::Anchor::Middle, graph::kMono, 8,
                         Role::InkBody, "",
                         (event.date.size() > 5 ? event.date.substr(5) : event.date) + " \xC2\xB7 " +
                             cut(event.what.empty() ? event.event : event.what, 28, false));
    }
    out_ += "</g>";
  }

  const revenue_map_graph::NetworkGraph& graph_;
  const TimelineOptions& options_;
  const TimelineLabels& labels_;
  network::NodeIndex index_;
  // Filled once by build_rows(); a row's position in the list gives its y.
  std::vector<Row> rows_;
  // Lower end of the vertical lines, reset by write() once the rows are known.
  double bottom_ = 106;
  // True in the close-up on one party, where ticks() steps by weeks.
  bool weeks_ = false;
  // First and last day of the axis as day numbers, valid only after window() returned true.
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::int64_t as_of_ = 0;
  std::string as_of_text_;
  std::string out_;
};

}  // namespace

// Reads at most ten characters, so "2025-03-14T09:30" counts as 14 March. Shorter text is passed
// on whole, and parse_date() decides.
std::optional<std::int64_t> day_of_text(std::string_view text) {
  return revenue_map::parse_date(text.substr(0, std::min<std::size_t>(text.size(), 10)));
}

// Linear from 250 to 990: with start 0 and end 100, day 25 lands at 250 + 740 * 0.25 = 435. Days
// outside the range are clamped to its ends and not rejected, so a result does not prove that the
// date is within the window.
std::optional<double> day_x(std::int64_t start, std::int64_t end, std::string_view date) {
  const auto day = day_of_text(date);
  if (!day) return std::nullopt;
  // At least one day, so that an empty or reversed range does not divide by zero.
  const double span = static_cast<double>(std::max<std::int64_t>(end - start, 1));
  return 250 + 740 * std::clamp(static_cast<double>(*day - start), 0.0, span) / span;
}

std::string render_timeline(const revenue_map_graph::NetworkGraph& graph, const TimelineOptions& options,
                            const TimelineLabels& labels) {
  return TimelineWriter(graph, options, labels).write();
}

}  // namespace qm::timeline
