// Where each party stands: its ring computed from its log as of a day, and
// one row per party, people folded into their organisation's row.

#include <algorithm>
#include <array>
#include <unordered_map>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {
namespace {

// Signs of repeat use wear off: placement_of counts these events only within the header's
// returning_window_days before the viewing day.
constexpr std::array<std::string_view, 4> kReturningEvents = {"repeat_use", "renewed", "reordered", "reinvested"};

const Party* first_party(const LoadedMap& map, std::string_view slug) {
  for (const auto& party : map.parties)
    if (party.slug == slug) return &party;
  return nullptr;
}

// The party's lines and those of its opportunities, without copying them.
std::vector<const LogLine*> log_line_refs(const std::vector<Opportunity>& opportunities, const Party& party) {
  // The pointers refer into the two arguments, which must outlive the result. Party lines come
  // before deal lines, and placement_of's stable sort keeps that order within a day.
  std::vector<const LogLine*> out;
  out.reserve(party.log.size());
  for (const auto& line : party.log) out.push_back(&line);
  for (const auto& deal : opportunities)
    if (std::find(deal.parties.begin(), deal.parties.end(), party.slug) != deal.parties.end())
      for (const auto& line : deal.log) out.push_back(&line);
  return out;
}

}  // namespace

std::vector<LogLine> party_log_lines(const std::vector<Opportunity>& opportunities, const Party& party) {
  std::vector<LogLine> out = party.log;
  for (const auto& deal : opportunities)
    if (std::find(deal.parties.begin(), deal.parties.end(), party.slug) != deal.parties.end())
      out.insert(out.end(), deal.log.begin(), deal.log.end());
  return out;
}

// Notes and lines dated after day do not count as a touch. Dates are compared as text, which
// follows the calendar only while they are written YYYY-MM-DD.
std::optional<std::string> last_touch(const std::vector<Opportunity>& opportunities, const Party& party,
                                      std::string_view day) {
  const std::string* latest = nullptr;
  for (const LogLine* line : log_line_refs(opportunities, party))
    if (line->event != "note" && line->date <= day && (!latest || line->date > *latest)) latest = &line->date;
  return latest ? std::optional<std::string>(*latest) : std::nullopt;
}

std::optional<std::uint64_t> ring_of_event(const std::vector<Ring>& rings, std::string_view event) {
  for (const auto& ring : rings)
    if (std::find(ring.events.begin(), ring.events.end(), event) != ring.events.end()) return ring.index;
  return std::nullopt;
}

// Walks the log in date order and keeps the highest ring reached, so a later event of a lower ring
// does not pull the party back. If day does not parse, there is no cut-off and returning events do
// not expire.
Placement placement_of(const LoadedMap& map, const Party& party, std::string_view day) {
  const auto limit = parse_date(day);
  struct Kept {
    const LogLine* line;
    std::int64_t day;
  };
  std::vector<Kept> kept;
  for (const LogLine* line : log_line_refs(map.opportunities, party)) {
    const auto line_day = parse_date(line->date);
    // Lines with an unreadable date are dropped, so each kept line has a day number.
    if (line_day && (!limit || *line_day <= *limit)) kept.push_back({line, *line_day});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.line->date < b.line->date; });
  const MapHeader& header = map.header;
  std::optional<std::uint64_t> using_ring;
  // Stays empty when no ring lists the using event, and a lapse then has no effect.
  if (header.profile && header.profile->using_event) using_ring = ring_of_event(header.rings, *header.profile->using_event);
  const std::string* last_lapse = nullptr;
  for (const auto& [line, line_day] : kept)
    if (line->event == "lapsed") last_lapse = &line->date;

  const LogLine* best = nullptr;
  std::uint64_t best_ring = 0;
  std::optional<std::string> since;
  for (const auto& [pointer, line_day] : kept) {
    const LogLine& line = *pointer;
    const auto ring = ring_of_event(header.rings, line.event);
    if (!ring) continue;
    // A lapse cancels progress from the using ring outwards but leaves lower rings standing. With
    // the using ring at 3, a ring 4 line dated on or before the lapse is skipped, while a ring 2
    // line still counts.
    if (last_lapse && using_ring && *ring >= *using_ring && !(line.date > *last_lapse)) continue;
    // The limit is inclusive: with a window of 90 days, an event 90 days old counts and one 91
    // days old does not.
    if (std::find(kReturningEvents.begin(), kReturningEvents.end(), line.event) != kReturningEvents.end() && limit &&
        *limit - line_day > header.returning_window_days)
      continue;
    // since moves only when the ring rises, best on ties too: ring 2 lines on days 5 and 9 give
    // since day 5 and because the day 9 line. This test must come before best_ring changes.
    if (!best || *ring > best_ring) since = line.date;
    if (!best || *ring >= best_ring) {
      best = pointer;
      best_ring = *ring;
    }
  }
  Placement placement;
  if (best) {
    placement.ring = best_ring;
    // The ring's index is used as a position in header.rings; the size check prevents a read past
    // the end.
    if (best_ring < header.rings.size()) placement.ring_name = header.rings[best_ring].name;
    placement.because = *best;
    placement.since = since;
  } else if (!header.rings.empty()) {
    placement.ring_name = header.rings.front().name;
  }
  return placement;
}

// The last test keeps out the organisation's own record.
bool is_member_of(const Party& party, const WhoRecord& who) {
  return who.organisation && *who.organisation == party.who && who.slug != party.who;
}

// Empty when the who record is missing, names no organisation, or the organisation has no other
// party here; view_rows then gives the party its own row.
std::optional<std::string> parent_party(const LoadedMap& map, const Party& party) {
  const auto who = map.who.find(party.who);
  if (who == map.who.end() || !who->second.organisation) return std::nullopt;
  for (const auto& other : map.parties)
    if (other.who == *who->second.organisation && other.slug != party.slug) return other.slug;
  return std::nullopt;
}

ViewRows view_rows(const LoadedMap& map) {
  ViewRows rows;
  for (const auto& party : map.parties) {
    if (const auto parent = parent_party(map, party))
      rows.members[*parent].push_back(party.slug);
    else
      rows.top_level.push_back(&party);
  }
  return rows;
}

std::vector<PlacedParty> build_map_view(const LoadedMap& map, std::string_view day) {
  std::unordered_map<std::string, Placement> placements;
  // Every party is placed first, because the folding below looks members up with at(), which
  // throws on a missing slug.
  for (const auto& party : map.parties) placements[party.slug] = placement_of(map, party, day);
  auto [top_level, members] = view_rows(map);
  const auto day_number = parse_date(day);
  const auto& team = map.header.team;
  // An empty team lets every connection through.
  const auto on_team = [&](const Connection& connection) {
    return team.empty() || std::find(team.begin(), team.end(), connection.member) != team.end();
  };

  // The who records of each organisation's people, in slug order.
  std::unordered_map<std::string_view, std::vector<const WhoRecord*>> by_organisation;
  for (const auto& [slug, record] : map.who)
    if (record.organisation) by_organisation[*record.organisation].push_back(&record);

  std::vector<PlacedParty> rows;
  rows.reserve(top_level.size());
  for (const Party* party : top_level) {
    PlacedParty row;
    row.slug = party->slug;
    const auto who = map.who.find(party->who);
    row.name = who == map.who.end() ? party->slug : who->second.name;
    row.kind = party->kind;
    row.sector = party->sector;
    row.owner = party->owner;
    row.value = party->money.value;
    row.members = members[party->slug];
    row.placement = placements.at(party->slug);
    row.last_touch = last_touch(map.opportunities, *party, day);
    for (const auto& member_slug : row.members) {
      const Placement& member = placements.at(member_slug);
      // A member takes over when it is further out, or equally far and backed by a log line where
      // the row has none. An organisation at ring 1 with a member at ring 3 shows ring 3 with the
      // member's because and since.
      if (member.ring > row.placement.ring ||
          (member.ring == row.placement.ring && !row.placement.because && member.because))
        row.placement = member;
      if (const Party* member_party = first_party(map, member_slug)) {
        const auto touch = last_touch(map.opportunities, *member_party, day);
        if (touch && (!row.last_touch || *touch > *row.last_touch)) row.last_touch = touch;
      }
    }
    // since may be a member's after folding. Day 10 viewed on day 24 gives 14; a since after the
    // viewing day leaves the count unset.
    if (row.placement.since && day_number)
      if (const auto since = parse_date(*row.placement.since); since && *day_number >= *since)
        row.days_in_ring = *day_number - *since;
    row.next_step = party->step.next_step;
    row.due = party->step.due;
    row.next_step_talk = party->step.next_step_talk;
    row.next_step_by = party->step.next_step_by;

    std::vector<std::pair<PathIn, std::optional<std::string>>> paths;  // with the connection's since
    if (who != map.who.end())
      for (const auto& connection : who->second.connections)
        if (on_team(connection))
          paths.push_back({{connection.member, connection.network, connection.degree, connection.via, std::nullopt,
                            connection.source},
                           connection.since});
    if (const auto people = by_organisation.find(party->who); people != by_organisation.end())
      for (const WhoRecord* record : people->second) {
        // Without this test, an organisation record naming itself would have its connections
        // listed twice, as they were added above.
        if (!is_member_of(*party, *record)) continue;
        for (const auto& connection : record->connections)
          if (on_team(connection))
            paths.push_back({{connection.member, connection.network, connection.degree, connection.via, record->slug,
                              connection.source},
                             connection.since});
      }
    // Lowest degree first, then the oldest connection, then member. 9999-99-99 sorts after real
    // dates, so a connection without since comes last within its degree.
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
      if (a.first.degree != b.first.degree) return a.first.degree < b.first.degree;
      const std::string a_since = a.second.value_or("9999-99-99");
      const std::string b_since = b.second.value_or("9999-99-99");
      if (a_since != b_since) return a_since < b_since;
      return a.first.member < b.first.member;
    });
    for (auto& path : paths) row.paths.push_back(std::move(path.first));
    rows.push_back(std::move(row));
  }
  // Outermost ring first, then by slug; the rows are large, so their
  // positions are sorted and each row moved once.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const PlacedParty &a = rows[x], &b = rows[y];
    if (a.placement.ring != b.placement.ring) return a.placement.ring > b.placement.ring;
    return a.slug < b.slug;
  });
  std::vector<PlacedParty> sorted;
  sorted.reserve(rows.size());
  // The sort reads rows through the indices, so rows may be emptied only now; each index occurs
  // once, so none is moved twice.
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

}  // namespace qm::revenue_map
