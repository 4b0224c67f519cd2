#pragma once
// The lifelines drawing of a map: time from left to right, the assets listed
// by sector with a life line each from start to end or today, the parties in
// view with their own lines and the dots of their events, and the weekly
// sign-ups as bars along the top.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "map_drawing/network.hpp"
#include "decisions/revenue_map_graph.hpp"

namespace qm::timeline {

struct TimelineOptions {
  std::optional<std::set<std::string>> focus;
  std::vector<std::string> sections;
  std::vector<std::string> owners;
  std::optional<std::string> focus_party;
  std::optional<std::string> as_of;
  std::set<std::string> expanded;
  bool show_people = false;
};

struct TimelineLabels {
  network::DrawingWords words;
  std::string title = "Sign-ups";
  std::string past = "\xE2\x86\x90 PAST";
  std::string future = "TODAY \xC2\xB7 FUTURE \xE2\x86\x92";
  std::string per_week = "per week";
  std::string people = "People";
  std::string quiet_pages = "{count} quiet pages \xE2\x80\xBA";
  std::string quiet_pieces = "{count} quiet pieces \xE2\x80\xBA";
  std::string counted = "{count} {what}, counted, not one by one \xE2\x80\xBA";
  std::string more = "more";
  std::string start_unknown = "start unknown";
  std::string since = "since {date}";
};

/// The x of a date on the time axis (250 to 990); none when it is no date.
std::optional<double> day_x(std::int64_t start, std::int64_t end, std::string_view date);
/// The day of a text's first ten characters.
std::optional<std::int64_t> day_of_text(std::string_view text);

std::string render_timeline(const revenue_map_graph::NetworkGraph& graph, const TimelineOptions& options,
                            const TimelineLabels& labels);

}  // namespace qm::timeline
