/*
 * Loads a map under the growth profile, whatever profile the caller has in mind, and reads two
 * facts from logs: when an asset went live and whether a party has had any exchange.
 */
#include <algorithm>
#include <array>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {

std::optional<LoadedMap> load_map_growth(const VaultFiles& files, std::string_view slug) {
  const auto map_files = collect_map_files(growth_profile(), files, slug);
  if (!map_files) return std::nullopt;
  return validate_map(growth_profile(), *map_files, nullptr);
}

// Later events are ignored, and the log may be in any order.
std::optional<std::string> live_since(const Asset& asset, std::string_view day) {
  constexpr std::array<std::string_view, 4> kLive = {"sent", "held", "launched", "published"};
  std::optional<std::string> earliest;
  for (const auto& line : asset.log) {
    if (std::ranges::find(kLive, line.event) == kLive.end() || line.date > day) continue;
    if (!earliest || line.date < *earliest) earliest = line.date;
  }
  return earliest;
}

// Other events do not count as exchange, so an empty log gives true.
bool is_first_touch(const Party& party) {
  constexpr std::array<std::string_view, 6> kExchange = {"met",    "wrote",  "asked",
                                                         "called", "posted", "replied"};
  return std::ranges::none_of(party.log, [&](const LogLine& line) {
    return std::ranges::find(kExchange, line.event) != kExchange.end();
  });
}

}  // namespace qm::revenue_map
