/*
 * Turns one map, read as of a day, into the SVG of the view asked for. draw_map picks the map kind
 * from the wording and loads the screen, which is all the radar needs. The network and the
 * lifelines also need a graph built over a window that starts eight months back, and they take
 * their sectors and team owners from the screen's summary. A step that yields nothing ends the
 * call with no drawing, so the later steps can rely on what the earlier ones found.
 */
#include "map_drawing/map_figure.hpp"

#include <fmt/format.h>

#include "map_drawing/graph.hpp"
#include "map_drawing/network.hpp"
#include "map_drawing/timeline.hpp"
#include "decisions/revenue_map_graph.hpp"

namespace qm::map_figure {
namespace {

// Only the sector titles and notes come from the edition; the other words stay as DrawingWords
// initialises them. A sector listed twice keeps its first text, because try_emplace does not
// overwrite.
network::DrawingWords drawing_words(const map_wording::MapWording& wording) {
  network::DrawingWords words;
  for (const auto& [word, label] : wording.sector_labels) words.sector_titles.try_emplace(std::string(word), label);
  for (const auto& [word, note] : wording.sector_hints) words.sector_notes.try_emplace(std::string(word), note);
  return words;
}

// The owners the cells of the "team" sector name, sorted and distinct.
std::vector<std::string> team_owners(const revenue_map::Summary& summary) {
  // The set drops an owner named by several cells and fixes the order, which decides the order of
  // the team slices in the network.
  std::set<std::string> owners;
  for (const auto& cell : summary.cells)
    if (cell.sector == "team")
      for (const auto& [owner, count] : cell.by_owner) owners.insert(owner);
  return {owners.begin(), owners.end()};
}

}  // namespace

const revenue_map::MapProfile& profile_for(const map_wording::MapWording& wording) {
  return wording.edition == "quillmere" ? revenue_map::life_profile() : revenue_map::growth_profile();
}

std::string window_start(std::string_view day) {
  const auto number = revenue_map::parse_date(day);
  if (!number) return std::string(day);
  const auto parts = revenue_map::day_parts(*number);
  // Months are counted from year 0 so that the step back can cross a year: for March 2024, 24288 +
  // 2 - 8 = 24282, which is 2023 with 6 left over, so the window starts at 2023-07-01.
  std::int64_t months = parts.year * 12 + (parts.month - 1) - 8;
  // Integer division truncates toward zero, so a negative month count is shifted by 11 first to
  // round down and keep the month between 1 and 12.
  const std::int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  return fmt::format("{:04}-{:02}-01", year, months - year * 12 + 1);
}

std::optional<std::string> draw_map(std::string_view view, const revenue_map::VaultFiles& files, std::string_view slug,
                                    std::string_view day, const map_wording::MapWording& wording,
                                    const i18n::Locale& locale, const FigureOptions& options) {
  const auto& profile = profile_for(wording);
  const std::vector<std::string> rings(wording.ring_names.begin(), wording.ring_names.end());
  const auto screen = revenue_map::load_map(profile, files, slug, day, 14, &rings);
  if (!screen) return std::nullopt;
  if (view == "map") return radar::render_radar(*screen, options.radar, wording, locale);
  if (view != "network" && view != "lifelines") return std::nullopt;

  const std::string from = window_start(day);
  const auto from_day = revenue_map::parse_date(std::string_view(from).substr(0, std::min<std::size_t>(from.size(), 10)));
  const auto to_day = revenue_map::parse_date(day.substr(0, std::min<std::size_t>(day.size(), 10)));
  // Both ends must read as dates before a graph is built; the order is then compared as text,
  // which matches date order for zero-padded days.
  if (!from_day || !to_day || from > day) return std::nullopt;
  const auto map_files = revenue_map::collect_map_files(profile, files, slug);
  if (!map_files) return std::nullopt;
  const auto graph = revenue_map_graph::build_graph(revenue_map::validate_map(profile, *map_files, &rings), from, day);

  const auto owners = team_owners(screen->summary);
  const network::DrawingWords words = drawing_words(wording);
  if (view == "network") {
    network::NetworkOptions network_options;
    network_options.selection = options.focus;
    network_options.sectors = screen->summary.sectors;
    network_options.team = owners;
    network_options.selected_sector = options.selected_sector;
    network_options.day = std::string(day);
    network_options.logo = options.radar.logo;
    network_options.show_people = options.show_people;
    network_options.show_archived = options.show_archived;
    return network::render_network(graph, network_options, words);
  }
  timeline::TimelineOptions timeline_options;
  timeline_options.focus = options.focus;
  timeline_options.sections = screen->summary.sectors;
  timeline_options.owners = owners;
  timeline_options.focus_party = options.focus_party;
  timeline_options.as_of = std::string(day);
  timeline_options.expanded = options.expanded;
  timeline_options.show_people = options.show_people;
  timeline::TimelineLabels labels;
  labels.words = words;
  labels.title = std::string(wording.new_label);
  return timeline::render_timeline(graph, timeline_options, labels);
}

}  // namespace qm::map_figure
