// The board of a map's day: the open next steps and whose they are, who went
// quiet or is stuck on a ring, what moved over the window, and one agenda row
// per party with something to do.

#include <algorithm>
#include <unordered_map>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {
namespace {

// The first party of each slug, looked up once per row.
class Parties {
 public:
  // The keys view the slugs held in `map` and the values point at its parties, so the map must
  // outlive this index and its party list must stay unchanged meanwhile.
  explicit Parties(const LoadedMap& map) {
    for (const auto& party : map.parties) by_slug_.try_emplace(party.slug, &party);
  }
  const Party* find(std::string_view slug) const {
    const auto found = by_slug_.find(slug);
    return found == by_slug_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, const Party*> by_slug_;
};

// Late means strictly before `day`: a step due on the day itself is not overdue, nor is one whose
// due text does not parse as a date.
bool overdue(const std::optional<std::string>& due, std::int64_t day) {
  if (!due) return false;
  const auto due_day = parse_date(*due);
  return due_day && *due_day < day;
}

bool is_open(const Opportunity& deal) { return deal.status == "open"; }

std::string who_name(const LoadedMap& map, const Party& party) {
  const auto who = map.who.find(party.who);
  return who == map.who.end() ? party.slug : who->second.name;
}

// Party steps go in first, then those of open deals; a deal that is not open adds no row even when
// it still carries a step.
std::vector<Due> due_rows(const LoadedMap& map, const Parties& parties, std::string_view day, std::int64_t day_number) {
  std::vector<Due> rows;
  for (const auto& party : map.parties) {
    if (!party.step.next_step) continue;
    rows.push_back({party.file, who_name(map, party), *party.step.next_step, party.step.due,
                    overdue(party.step.due, day_number), may_contact(map, party, day), party.step.next_step_talk,
                    party.step.next_step_by});
  }
  for (const auto& deal : map.opportunities) {
    if (!is_open(deal) || !deal.step.next_step) continue;
    // One party that may not be contacted bars the whole deal. A slug with no party on the map has
    // nobody to ask about and leaves the flag as it is.
    bool contact = true;
    for (const auto& slug : deal.parties)
      if (const Party* party = parties.find(slug); party && !may_contact(map, *party, day)) contact = false;
    rows.push_back({deal.file, deal.title, *deal.step.next_step, deal.step.due, overdue(deal.step.due, day_number),
                    contact, deal.step.next_step_talk, deal.step.next_step_by});
  }
  // Rows with a due come first, ordered by its text, which is calendar order only for dates
  // written year first with padded figures; rows without one follow by title. The sort is stable,
  // so on the same due a party's row stays ahead of a deal's.
  std::stable_sort(rows.begin(), rows.end(), [](const Due& a, const Due& b) {
    if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
    if (a.due) return *a.due < *b.due;
    return a.title < b.title;
  });
  return rows;
}

// The ring of each row of the map's view on `day`, without the rest of the
// rows: a party's own ring, or its highest member's. Where a slug repeats,
// the view's last row of it, the one of the lowest ring, is the one kept.
std::unordered_map<std::string, std::uint64_t> rings_as_of(const LoadedMap& map, std::string_view day) {
  std::unordered_map<std::string, std::uint64_t> placed;
  for (const auto& party : map.parties) placed[party.slug] = placement_of(map, party, day).ring;
  const auto [top_level, members] = view_rows(map);
  std::unordered_map<std::string, std::uint64_t> rings;
  for (const Party* party : top_level) {
    // A row stands as far in as its furthest member: own ring 1 with members on 3 and 2 gives 3.
    // `at` throws for an unknown slug, so view_rows must name only members that are parties of the
    // map.
    std::uint64_t ring = placed.at(party->slug);
    if (const auto found = members.find(party->slug); found != members.end())
      for (const auto& member : found->second) ring = std::max(ring, placed.at(member));
    // If a slug comes up twice, with rings 3 and 1, the entry ends at 1 whichever came first.
    if (const auto [at, fresh] = rings.try_emplace(party->slug, ring); !fresh) at->second = std::min(at->second, ring);
  }
  return rings;
}

// Compares each row's ring now with the ring the same slug had `window_days` before `day`. Both
// sides must be worked out alike, row by row with members counted in, or a mere difference in
// method would show up as a move.
Movement movement(const LoadedMap& map, const Parties& parties, const MapProfile& profile,
                  const std::vector<PlacedParty>& rows,
                  std::string_view day, std::int64_t day_number, std::int64_t window_days) {
  Movement past;
  past.from = revenue_map::format_day(day_number - window_days);
  past.to = std::string(day);
  const auto earlier = rings_as_of(map, past.from);
  // Holds positions rather than pointers, because `past.flows` may move its elements while it
  // still grows. The pointer taken further down is good only because no flow is added after this
  // loop.
  std::unordered_map<std::string, std::size_t> flow_of;
  for (const auto sector : profile.sectors) {
    // A sector the profile names twice still gets a single flow, at its first position.
    if (flow_of.contains(std::string(sector))) continue;
    flow_of[std::string(sector)] = past.flows.size();
    past.flows.push_back({std::string(sector)});
  }
  for (const auto& row : rows) {
    const Party* party = parties.find(row.slug);
    if (!party) continue;
    // A row is known if its own party or one of its members has a log line, directly or through a
    // deal, dated no later than the start of the window.
    bool known = known_before(map.opportunities, *party, past.from);
    for (const auto& member : row.members)
      if (const Party* member_party = parties.find(member))
        known = known || known_before(map.opportunities, *member_party, past.from);
    // Stays null for a sector the profile does not list: such a row still appears among the moves
    // but is counted in no flow.
    SectorFlow* flow = nullptr;
    if (const auto found = flow_of.find(row.sector); found != flow_of.end()) flow = &past.flows[found->second];
    Move move{row.slug, row.name, row.sector, std::nullopt, row.placement.ring, row.placement.because};
    const auto before = earlier.find(row.slug);
    // A known row on the same ring is no move at all. From ring 1 to ring 3 it adds one to
    // `moved_in` and sets `from` to 1; from 3 to 1 it adds to `moved_out`. A row not known before
    // keeps `from` empty and counts as new, whatever ring rings_as_of gave it.
    if (known && before != earlier.end()) {
      if (before->second == row.placement.ring) continue;
      if (flow) ++(row.placement.ring > before->second ? flow->moved_in : flow->moved_out);
      move.from = before->second;
    } else if (flow) {
      ++flow->new_on_map;
    }
    past.moves.push_back(std::move(move));
  }
  std::stable_sort(past.moves.begin(), past.moves.end(), [](const Move& a, const Move& b) {
    if (a.to != b.to) return a.to > b.to;
    return a.slug < b.slug;
  });
  return past;
}

std::vector<NextAction> agenda(const LoadedMap& map, const Parties& parties, const std::vector<PlacedParty>& rows,
                               std::string_view day,
                               std::int64_t day_number) {
  std::vector<NextAction> out;
  for (const auto& row : rows) {
    const Party* party = parties.find(row.slug);
    if (!party) continue;
    // The row speaks for its members too, so their steps compete with its own and the earliest
    // wins.
    std::vector<std::string> names{row.slug};
    names.insert(names.end(), row.members.begin(), row.members.end());
    std::vector<StepChoice> candidates;
    for (const auto& name : names)
      if (const Party* named = parties.find(name))
        if (auto step = party_step(*named)) candidates.push_back(std::move(*step));
    // Deals are consulted only when neither the party nor a member has a step of its own, so a
    // party's later step still goes before a deal's earlier one.
    if (candidates.empty())
      for (const auto& deal : map.opportunities)
        if (is_open(deal) && std::any_of(names.begin(), names.end(), [&](const std::string& name) {
              return std::find(deal.parties.begin(), deal.parties.end(), name) != deal.parties.end();
            }))
          if (auto step = opportunity_step(deal)) candidates.push_back(std::move(*step));
    NextAction action;
    action.slug = row.slug;
    action.name = row.name;
    action.ring = row.placement.ring;
    action.ring_name = row.placement.ring_name;
    action.last_touch = row.last_touch;
    if (auto choice = earliest_step(candidates)) {
      // The due is parsed here, before the lines below move it out of `choice`. Due on the day
      // itself counts as Dated; due text that is no date makes the action Undated, though the text
      // is still passed on.
      const auto due_day = choice->due ? parse_date(*choice->due) : std::nullopt;
      action.when = !due_day ? NextStepTiming::Undated : *due_day < day_number ? NextStepTiming::Overdue : NextStepTiming::Dated;
      action.next_step = std::move(choice->next_step);
      action.due = std::move(choice->due);
      action.next_step_talk = std::move(choice->next_step_talk);
      action.deal = std::move(choice->deal);
    } else if (may_contact(map, *party, day)) {
      action.when = NextStepTiming::NoStep;
    } else {
      continue;
    }
    out.push_back(std::move(action));
  }
  // The declared order of NextStepTiming decides which group comes first, so reordering that enum
  // reorders the agenda. Inside Overdue and Dated the earlier due leads; inside the other groups
  // the higher ring does; the name settles ties.
  std::stable_sort(out.begin(), out.end(), [](const NextAction& a, const NextAction& b) {
    if (a.when != b.when) return a.when < b.when;
    if (a.when == NextStepTiming::Overdue || a.when == NextStepTiming::Dated) {
      if (a.due != b.due) return a.due < b.due;
    } else if (a.ring != b.ring) {
      return a.ring > b.ring;
    }
    return a.name < b.name;
  });
  return out;
}

}  // namespace

// The checks run from the strongest down: the person's do-not-contact mark beats everything, then
// a `not_now` still ahead. A party that declined or unsubscribed stays closed unless it has a
// `not_now`, which reopens it once reached: declined with 2024-05-01 gives false on 30 April and
// true on 1 May.
bool may_contact(const LoadedMap& map, const Party& party, std::string_view day) {
  if (const auto who = map.who.find(party.who); who != map.who.end() && who->second.do_not_contact) return false;
  if (party.not_now) {
    const auto not_now = parse_date(*party.not_now);
    const auto today = parse_date(day);
    if (not_now && today && *today < *not_now) return false;
  }
  const bool said_no = std::any_of(party.log.begin(), party.log.end(), [](const LogLine& line) {
    return line.event == "declined" || line.event == "unsubscribed";
  });
  if (said_no) return party.not_now.has_value();
  return true;
}

// The date itself is included, and dates are compared as text. A log line of a deal counts for
// each party the deal lists.
bool known_before(const std::vector<Opportunity>& opportunities, const Party& party, std::string_view date) {
  const auto early = [&](const LogLine& line) { return line.date <= date; };
  if (std::any_of(party.log.begin(), party.log.end(), early)) return true;
  return std::any_of(opportunities.begin(), opportunities.end(), [&](const Opportunity& deal) {
    return std::find(deal.parties.begin(), deal.parties.end(), party.slug) != deal.parties.end() &&
           std::any_of(deal.log.begin(), deal.log.end(), early);
  });
}

std::optional<StepChoice> party_step(const Party& party) {
  if (!party.step.next_step) return std::nullopt;
  return StepChoice{*party.step.next_step, party.step.due, party.step.next_step_talk, std::nullopt};
}

// Carries the deal's title, where party_step leaves that field empty; this is how an agenda row
// shows that its step came from a deal.
std::optional<StepChoice> opportunity_step(const Opportunity& opportunity) {
  if (!opportunity.step.next_step) return std::nullopt;
  return StepChoice{*opportunity.step.next_step, opportunity.step.due, opportunity.step.next_step_talk,
                    opportunity.title};
}

// A dated step beats an undated one, and on equal dues the first in the list stays. Given undated,
// 2024-03-09, 2024-03-05, the third is chosen; with no dues at all, the first is. An empty list
// gives none.
std::optional<StepChoice> earliest_step(const std::vector<StepChoice>& steps) {
  const StepChoice* best = nullptr;
  for (const auto& step : steps) {
    if (!best || (step.due && (!best->due || *step.due < *best->due))) best = &step;
  }
  if (!best) return std::nullopt;
  return *best;
}

Board build_map_week(const LoadedMap& map, std::string_view day, std::int64_t window_days) {
  return build_map_week(map, day, window_days, build_map_view(map, day));
}

// `rows` must be the view of this same map on this same `day`, since their rings are set against
// earlier ones worked out from `map`. A `day` that does not parse is counted as day number 0.
Board build_map_week(const LoadedMap& map, std::string_view day, std::int64_t window_days,
                     const std::vector<PlacedParty>& rows) {
  Board board;
  board.today = std::string(day);
  const std::int64_t day_number = parse_date(day).value_or(0);
  const Parties parties(map);
  board.due = due_rows(map, parties, day, day_number);
  for (const auto& row : board.due) {
    // A step that names nobody is taken as the person's own, so only one given to somebody else is
    // passed over. `yours_late` is a part of `yours`, not a count beside it.
    if (row.next_step_by && *row.next_step_by != "person") continue;
    ++board.yours;
    if (row.overdue) ++board.yours_late;
  }
  for (const auto& row : rows) {
    const Party* party = parties.find(row.slug);
    // Parties that may not be contacted are left out of both lists below; a row can also land in
    // both.
    if (!party || !may_contact(map, *party, day)) continue;
    if (row.placement.ring >= 2) {
      // With no readable last touch the row is quiet with no number of days. Otherwise 31 days is
      // the first that counts: 30 days since the touch is not yet quiet.
      const auto touched = row.last_touch ? parse_date(*row.last_touch) : std::nullopt;
      if (!touched) {
        board.quiet.push_back({row.slug, row.name, row.placement.ring, row.last_touch, std::nullopt});
      } else if (day_number - *touched >= 31) {
        board.quiet.push_back(
            {row.slug, row.name, row.placement.ring, row.last_touch, day_number - *touched});
      }
    }
    // More than 21 days, so the 22nd is the first to count. Rings outside 1 to 4 are never stuck,
    // nor is a row whose days in the ring are unknown.
    if (row.placement.ring >= 1 && row.placement.ring <= 4 && row.days_in_ring && *row.days_in_ring > 21)
      board.stuck.push_back({row.slug, row.name, row.placement.ring, row.last_touch, row.days_in_ring});
  }
  const MapProfile& profile = map.header.profile ? *map.header.profile : growth_profile();
  board.past = movement(map, parties, profile, rows, day, day_number, window_days);
  board.by_party = agenda(map, parties, rows, day, day_number);
  return board;
}

}  // namespace qm::revenue_map
