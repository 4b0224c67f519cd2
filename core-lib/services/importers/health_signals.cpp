/*
 * Renders a day's 5-minute series as a Markdown table. A first pass over the column lists picks
 * the series that hold data, adds their headings and gathers the union of their slots. A second
 * pass writes one row per slot in time order, reading the chosen series in the order of the
 * headings.
 */
#include "services/importers/health_signals.hpp"

#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "services/importers/importers.hpp"

namespace qm::health_signals {
namespace {

// Pairs the heading shown in the table with the key looked up in the HealthDay.
struct Column {
  std::string_view heading, metric;
};
// The order here is the order of the columns. A metric missing from both lists does not appear in
// the table.
constexpr Column kSums[] = {
    {"steps", "steps"},          {"on foot m", "walk_m"},    {"floors", "floors"},
    {"cycling m", "cycle_m"},    {"swimming m", "swim_m"},   {"wheelchair pushes", "push"},
    {"wheelchair m", "wheel_m"}, {"snow sports m", "ski_m"}, {"daylight min", "daylight_min"}};
constexpr Column kLevels[] = {
    {"heart bpm", "hr"}, {"surroundings dB", "noise_db"}, {"headphones dB", "headphone_db"}};

std::string joined_row(const std::vector<std::string>& cells) {
  std::string out = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i)
    out += (i ? " | " : "") + cells[i];
  return out + " |\n";
}

}  // namespace

std::string signals_table(const health_day::HealthDay& day) {
  using health_day::round_half_away;
  // These point into the maps of `day`, so nothing is copied. A series and its heading are pushed
  // together, sums before levels, which keeps cells and headings aligned.
  std::vector<const std::map<std::int64_t, double>*> sums;
  std::vector<const std::map<std::int64_t, std::pair<double, double>>*> levels;
  std::vector<std::string> headings{"time"};
  // A set, so a slot found in several series gives one row, and the rows come out in time order.
  std::set<std::int64_t> slots;
  for (const Column& c : kSums)
    if (auto it = day.sums.find(std::string(c.metric));
        it != day.sums.end() && !it->second.empty()) {
      sums.push_back(&it->second);
      headings.emplace_back(c.heading);
      for (const auto& [slot, amount] : it->second)
        slots.insert(slot);
    }
  for (const Column& c : kLevels)
    if (auto it = day.levels.find(std::string(c.metric));
        it != day.levels.end() && !it->second.empty()) {
      levels.push_back(&it->second);
      headings.emplace_back(c.heading);
      for (const auto& [slot, level] : it->second)
        slots.insert(slot);
    }
  if (sums.empty() && levels.empty()) return "";
  const auto start = health_day::day_start(day);
  if (!start) return "";
  const std::int64_t offset = importers::utc_offset_seconds(day.tz);

  std::string out = "\n## Every 5 minutes\n\n";
  out += "_Heart, surroundings and headphones are average/highest in the slot._\n\n";
  out += joined_row(headings);
  out += "|";
  for (std::size_t i = 0; i < headings.size(); ++i)
    out += "---|";
  out += "\n";
  for (std::int64_t slot : slots) {
    std::vector<std::string> cells{health_day::clock_at(*start + slot * 60, offset)};
    for (const auto* series : sums) {
      auto it = series->find(slot);
      // An empty cell means no value for that slot, which differs from an amount that rounds to 0.
      cells.push_back(it == series->end() ? "" : fmt::format("{}", round_half_away(it->second)));
    }
    for (const auto* series : levels) {
      auto it = series->find(slot);
      // An average of 72.4 with a highest of 95 reads "72/95".
      cells.push_back(it == series->end()
                          ? ""
                          : fmt::format("{:.0f}/{:.0f}", it->second.first, it->second.second));
    }
    out += joined_row(cells);
  }
  return out;
}

}  // namespace qm::health_signals
