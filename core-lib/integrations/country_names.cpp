/*
 * Looks up a country's name by its code in two embedded tables, the everyday names first and the
 * standard ones after. Each table is parsed at its first use and then kept, unchanged, for the
 * life of the program. A code found in neither comes back as the name, so a caller always has
 * something to show.
 */
#include "integrations/country_names.hpp"

#include <map>

#include "utils/embedded_assets.hpp"

namespace qm::country_names {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// "CODE<tab>Name" lines; lines starting with "#" are comments.
Table read_table(std::string_view asset) {
  Table table;
  // An asset that is not found reads as empty text: the table stays empty and lookups fall
  // through.
  std::string_view text = embedded_assets::find(asset).value_or(std::string_view{});
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // emplace keeps the first entry, so a later line with the same code changes nothing.
    table.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return table;
}

const Table& everyday_names() {
  static const Table table = read_table("geo/country_everyday_names.tsv");
  return table;
}

const Table& standard_names() {
  static const Table table = read_table("geo/country_names.tsv");
  return table;
}

}  // namespace

std::string country_name_for_code(std::string_view code) {
  if (code.size() == 2) {
    if (auto it = everyday_names().find(code); it != everyday_names().end()) return it->second;
  }
  if (auto it = standard_names().find(code); it != standard_names().end()) return it->second;
  return std::string(code);
}

}  // namespace qm::country_names
