// A large revenue map: 5,000 parties with 50,000 log lines between them, 500
// who files, 60 assets and tallies. Loading its screen (validation, placement,
// cells and board) is what every map screen waits for; the radar and the
// network are drawn from it on each view.
//
// Peak memory is the process's high-water mark of resident memory (VmHWM)
// above what it held before the first load.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "map_drawing/map_figure.hpp"
#include "decisions/map_wording.hpp"
#include "map_drawing/network.hpp"
#include "map_drawing/radar.hpp"
#include "decisions/revenue_map_graph.hpp"
#include "decisions/revenue_map.hpp"

namespace {

using namespace qm;

// With kLinesPerParty this fixes the size of the input: one note per party, 5,000 x 10 = 50,000
// log lines in all.
constexpr int kParties = 5'000;
// Ten lines let each party log every entry of `events` exactly once; below four, the line with
// index 3, the one that names an asset, would be lost.
constexpr int kLinesPerParty = 10;
// The day is fixed rather than read from the clock, so which dates count as past or coming is the
// same on each run.
constexpr std::string_view kDay = "2025-03-01";

// Returns the number on the first line of the process's status file that starts with `key`, or 0
// if there is none. The key must include its colon: std::stol skips the blanks after it and stops
// at the unit.
long status_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return 0;
}

// The vault files are made in memory, keyed by path, on the first call and shared by reference
// afterwards. Their text depends on loop indices alone, so every benchmark here works on identical
// input.
const revenue_map::VaultFiles& big_map() {
  static const revenue_map::VaultFiles files = [] {
    revenue_map::VaultFiles out;
    const std::string folder = "Notes/leadloom/maps/big/";
    out[folder + "map.md"] =
        "---\nrecord: map\nname: Big\nproduct: Big product\nteam: [dana, erik]\n---\n## Sources\n"
        "- organic: mail: inbox, url: site (read 2025-01-01) \xE2\x80\x94 rings 1-4\n## Market\n"
        "- 120,000 \xC2\xB7 shops \xE2\x80\x94 source: db: register\n";
    const char* sectors[] = {"organic", "audience", "team", "referrals", "partner_sales", "paid"};
    const char* events[] = {"visited", "replied", "asked", "signed", "set_up", "note", "opened", "met", "paid", "declined"};
    // Assets come in groups of six: a place, then five pieces that point back to it. For a = 8 the
    // note is a piece in sector "team", part_of a6, published 2024-09-01. The month has one digit
    // after a literal 0, so it must stay within 1 to 9.
    for (int a = 0; a < 60; ++a)
      out[fmt::format("{}assets/a{}.md", folder, a)] = fmt::format(
          "---\nrecord: asset\nkind: {}\ntype: {}\nname: Asset {}\nsector: {}\n{}---\n## Log\n"
          "- 2024-0{}-01 \xC2\xB7 published \xE2\x80\x94 source: file: a{}.md\n",
          a % 6 == 0 ? "place" : "piece", a % 6 == 0 ? "site" : "post", a, sectors[a % 6],
          a % 6 == 0 ? "" : fmt::format("part_of: a{}\n", a - a % 6), 1 + a % 9, a);
    for (int w = 0; w < 500; ++w)
      out[fmt::format("Notes/leadloom/who/w{}.md", w)] = fmt::format(
          "---\nrecord: who\ntype: person\nname: Person {}\n---\n## Connections\n"
          "- dana \xC2\xB7 linkedin \xC2\xB7 1st \xE2\x80\x94 source: crm: contacts\n",
          w);
    // Ten parties share each who note, since p wraps at 500. Party 7 refers to w7, has sector
    // "audience" and owner dana, and is due 2025-02-17; due months run from January to June, so
    // they fall on both sides of kDay.
    for (int p = 0; p < kParties; ++p) {
      std::string note = fmt::format(
          "---\nrecord: party\nwho: w{}\nkind: customer\nsector: {}\nidentity: ours\nowner: {}\nnot_now: 2025-12-01\n"
          "next_step: Call\ndue: 2025-0{}-1{}\n---\n## Log\n",
          p % 500, sectors[p % 6], p % 2 ? "dana" : "erik", 1 + p % 6, p % 10);
      for (int l = 0; l < kLinesPerParty; ++l)
        note += fmt::format("- 2024-{:02}-{:02} \xC2\xB7 {} \xC2\xB7 line {}{} \xE2\x80\x94 source: mail: thread {}\n",
                            1 + (p + l) % 12, 1 + (p * 7 + l) % 28, events[(p + l) % 10], l,
                            l == 3 ? fmt::format(" \xC2\xB7 via a{}", p % 60) : "", p);
      out[fmt::format("{}parties/p{:05}.md", folder, p)] = std::move(note);
    }
    std::string tallies;
    // Month and sector move together because 12 is a multiple of 6: t = 1 and t = 25 both land on
    // 2024-02 and "audience", with counts 10 and 250. The 200 lines thus fall on only 12 pairs of
    // month and sector.
    for (int t = 0; t < 200; ++t)
      tallies += fmt::format("- 2024-{:02}-01 \xC2\xB7 {} \xC2\xB7 Touched \xC2\xB7 {} \xE2\x80\x94 source: stripe: s{}\n",
                             1 + t % 12, sectors[t % 6], t * 10, t % 20);
    out[folder + "tallies.md"] = tallies;
    return out;
  }();
  return files;
}

void BM_LoadMap(benchmark::State& state) {
  const auto& files = big_map();
  // Read after big_map() has built its files, so the input itself is part of the baseline and not
  // of the reported growth.
  const long before = status_kb("VmRSS:");
  std::size_t rows = 0;
  for (auto _ : state) {
    auto screen = revenue_map::load_map(revenue_map::growth_profile(), files, "big", kDay, 14);
    rows = screen->summary.parties.size();
    benchmark::DoNotOptimize(screen);
  }
  state.counters["parties"] = static_cast<double>(rows);
  // The high-water mark does not drop when memory is freed, so reading it after the loop still
  // catches a peak reached inside a load.
  state.counters["peak_rss_above_kb"] = static_cast<double>(status_kb("VmHWM:") - before);
}
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

void BM_Radar(benchmark::State& state) {
  // Loading stays outside the loop; only the drawing is timed.
  const auto screen = revenue_map::load_map(revenue_map::growth_profile(), big_map(), "big", kDay, 14);
  const auto wording = *map_wording::map_wording(product_editions::Edition::Leadloom);
  radar::RadarOptions options;
  options.who_pays = true;
  for (auto _ : state) benchmark::DoNotOptimize(radar::render_radar(*screen, options, wording, {"en"}));
}
BENCHMARK(BM_Radar)->Unit(benchmark::kMillisecond);

// Collecting, validating and building the graph happen once, untimed, and the loop draws the same
// graph again and again. The node count reported is the graph's own.
void BM_Network(benchmark::State& state) {
  const auto files = revenue_map::collect_map_files(revenue_map::growth_profile(), big_map(), "big");
  const auto map = revenue_map::validate_map(revenue_map::growth_profile(), *files, nullptr);
  const auto graph = revenue_map_graph::build_graph(map, map_figure::window_start(kDay), kDay);
  network::NetworkOptions options;
  // Both iterators must belong to one container, so this relies on growth_profile() handing out
  // the same object on each call.
  options.sectors.assign(revenue_map::growth_profile().sectors.begin(), revenue_map::growth_profile().sectors.end());
  options.team = {"dana", "erik"};
  options.show_people = true;
  for (auto _ : state) benchmark::DoNotOptimize(network::render_network(graph, options, {}));
  state.counters["nodes"] = static_cast<double>(graph.nodes.size());
}
BENCHMARK(BM_Network)->Unit(benchmark::kMillisecond);

}  // namespace
