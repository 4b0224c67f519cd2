// One map's screen as of a day: its files picked out of the vault's notes,
// validated, every party placed, the cells of sectors against rings with
// their counts, and the board.

#include <algorithm>
#include <unordered_map>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {

// Sorts the vault's notes by their place in the path. Notes directly in the who folder are taken
// for any slug; of the map's own folder only `map.md`, `tallies.md` and the three known subfolders
// count. Without a `map.md` there is no map, whatever else was found.
std::optional<MapFiles> collect_map_files(const MapProfile& profile, const VaultFiles& files, std::string_view slug) {
  const std::string map_prefix = std::string(profile.maps_folder) + "/" + std::string(slug) + "/";
  const std::string who_prefix = std::string(profile.who_folder) + "/";
  MapFiles out;
  out.slug = std::string(slug);
  bool has_map = false;
  // Both prefixes are compared with the normalised path, and that is also the path handed on with
  // the text.
  for (const auto& [raw_path, text] : files) {
    const std::string path = normalise_path(raw_path);
    if (!path.ends_with(".md")) continue;
    if (path.starts_with(who_prefix)) {
      if (path.find('/', who_prefix.size()) == std::string::npos) out.who.push_back(map_file(path, text));
      continue;
    }
    if (!path.starts_with(map_prefix)) continue;
    const std::string_view rest = std::string_view(path).substr(map_prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      if (rest == "tallies.md") {
        out.tallies = map_file(path, text);
      } else if (rest == "map.md") {
        out.map = map_file(path, text);
        has_map = true;
      }
      continue;
    }
    // A second slash means a deeper folder, so `parties/old/x.md` is left out while `parties/x.md`
    // is taken.
    if (rest.find('/', slash + 1) != std::string_view::npos) continue;
    const std::string_view folder = rest.substr(0, slash);
    if (folder == "assets")
      out.assets.push_back(map_file(path, text));
    else if (folder == "opportunities")
      out.opportunities.push_back(map_file(path, text));
    else if (folder == "parties")
      out.parties.push_back(map_file(path, text));
  }
  if (!has_map) return std::nullopt;
  return out;
}

// Returns a pointer into `cells`, good only until that vector changes, or null when no cell
// matches.
const Cell* find_cell(const std::vector<Cell>& cells, std::string_view sector, std::uint64_t ring) {
  for (const auto& cell : cells)
    if (cell.sector == sector && cell.ring == ring) return &cell;
  return nullptr;
}

bool in_cell(const PlacedParty& row, std::string_view sector, const Ring& ring) {
  return row.sector == sector && row.placement.ring == ring.index;
}

// One source line has to cover both the sector and the ring; two lines that each cover one of them
// do not add up.
bool source_sees(const std::vector<SourceLine>& sources, std::string_view sector, std::uint64_t ring) {
  return std::any_of(sources.begin(), sources.end(), [&](const SourceLine& source) {
    return source.sector == sector && std::find(source.rings.begin(), source.rings.end(), ring) != source.rings.end();
  });
}

// The sum is exact only if each part is. Exact 3 with at least 2 gives at least 5, exact 3 with an
// unknown gives at least 3, and exact 0 with an unknown stays unknown. An empty list gives exact
// 0.
Count combine_counts(const std::vector<Count>& counts) {
  std::uint64_t sum = 0;
  bool all_exact = true;
  for (const auto& count : counts) {
    if (count.state != CountState::Exact) all_exact = false;
    if (count.state != CountState::Unknown) sum += count.n.value_or(0);
  }
  if (all_exact) return Count::exact(sum);
  return sum > 0 ? Count::at_least(sum) : Count::unknown();
}

namespace {

// The tallies that stand on the day: the latest of each sector, ring and
// source, so a newer count from one source replaces the older one.
std::vector<const Tally*> standing_tallies(const std::vector<Tally>& tallies, std::string_view day) {
  std::unordered_map<std::string, std::size_t> by_key;
  std::vector<const Tally*> kept;
  for (const auto& tally : tallies) {
    // Dates are compared as text, which follows the calendar for YYYY-MM-DD. Later tallies are
    // passed over, so a screen for a past day shows what stood then.
    if (tally.date > day) continue;
    std::string key = tally.sector;
    // The zero bytes keep the parts apart: without them sector "a1" with ring 2 and sector "a"
    // with ring 12 would share a key.
    key.append(1, '\0').append(std::to_string(tally.ring)).append(1, '\0');
    key.append(tally.source.scheme).append(":").append(tally.source.reference);
    const auto [at, inserted] = by_key.try_emplace(key, kept.size());
    // `at->second` is the place in `kept`, noted before the push. On equal dates the later entry
    // of the list wins. The pointers refer into `tallies`, which must stay alive and unchanged.
    if (inserted)
      kept.push_back(&tally);
    else if (tally.date >= kept[at->second]->date)
      kept[at->second] = &tally;
  }
  return kept;
}

}  // namespace

// Loads and validates the map, places its parties, then counts by cell and by ring. None means
// either that the map has no `map.md` or that `day` is not a date; problems in the notes do not
// stop it but are passed on in `summary.problems`.
std::optional<MapScreen> load_map(const MapProfile& profile, const VaultFiles& files, std::string_view slug,
                                  std::string_view day, std::int64_t window_days,
                                  const std::vector<std::string>* ring_names) {
  auto map_files = collect_map_files(profile, files, slug);
  if (!map_files) return std::nullopt;
  const LoadedMap map = validate_map(profile, *map_files, ring_names);
  map_files.reset();
  if (!parse_date(day)) return std::nullopt;

  MapScreen screen;
  Summary& summary = screen.summary;
  // Has to come first: the cells below are counted from these rows, and the board at the end is
  // built from them too.
  summary.parties = build_map_view(map, day);
  std::unordered_map<std::string, const Party*> party_index;
  // The pointers lead into `map.parties`, which stays unchanged until the function returns. `at`
  // below throws for a row whose slug is not indexed here, so the rows must carry slugs of this
  // map.
  for (const auto& party : map.parties) party_index[party.slug] = &party;
  const auto tallies = standing_tallies(map.tallies, day);

  // Makes a cell for each pair of sector and ring, empty ones included, sector by sector in the
  // profile's order.
  for (const auto sector : profile.sectors) {
    for (const auto& ring : map.header.rings) {
      Cell cell;
      cell.sector = std::string(sector);
      cell.ring = ring.index;
      for (const auto& row : summary.parties) {
        if (!in_cell(row, sector, ring)) continue;
        ++cell.parties;
        cell.slugs.push_back(row.slug);
        // Parties without an owner are counted under "unknown" so that the owner counts add up to
        // `cell.parties`.
        ++cell.by_owner[row.owner.value_or("unknown")];
        ++cell.by_kind[row.kind];
        const Party& party = *party_index.at(row.slug);
        if (party.money.value == "paying") ++cell.paying;
        if (party.money.value == "free") ++cell.free;
        if (party.money.amount && party.money.currency) {
          const auto& per = party.money.per;
          // Amounts are summed as monthly values per currency: no period counts as a month, and
          // 1200 a year adds 100. Other periods add nothing, and neither does an amount without a
          // currency.
          if (!per || *per == "month")
            cell.value.monthly[*party.money.currency] += *party.money.amount;
          else if (*per == "year")
            cell.value.monthly[*party.money.currency] += *party.money.amount / 12;
        }
      }
      for (const Tally* tally : tallies)
        if (tally->sector == sector && tally->ring == ring.index) cell.anonymous += tally->count;
      cell.watched = source_sees(map.header.sources, sector, ring.index);
      const std::uint64_t number = cell.parties + cell.anonymous;
      // Being watched is what makes a number exact. Two parties and a tally of 5 give exactly 7 in
      // a watched cell and at least 7 in another; with nothing found, a watched cell is exactly 0
      // and another is unknown.
      cell.count = cell.watched ? Count::exact(number) : number > 0 ? Count::at_least(number) : Count::unknown();
      summary.cells.push_back(std::move(cell));
    }
  }
  for (const auto& ring : map.header.rings) {
    std::vector<Count> counts;
    // Ring totals come from the finished cells, so one unwatched sector is enough to turn the
    // ring's total from exact into at least, or into unknown when the sum is 0.
    for (const auto& cell : summary.cells)
      if (cell.ring == ring.index) counts.push_back(cell.count);
    summary.ring_totals.push_back(combine_counts(counts));
  }

  summary.map = map.header.slug;
  summary.name = map.header.name;
  summary.product = map.header.product;
  summary.as_of = std::string(day);
  summary.rings = map.header.rings;
  summary.sectors.assign(profile.sectors.begin(), profile.sectors.end());
  summary.market_estimate = map.header.market_figure;
  summary.market = map.header.market;
  summary.markets = map.header.markets;
  summary.lede = map.header.lede;
  summary.maturity = map.header.maturity;
  summary.shared = map.header.shared;
  summary.problems = map.problems;
  // Left unset for growth maps, so a reader of the summary has to take a missing profile as
  // growth.
  if (!is_growth_kind(profile.kind)) summary.profile = std::string(profile.kind);
  screen.board = build_map_week(map, day, window_days, summary.parties);
  return screen;
}

}  // namespace qm::revenue_map
