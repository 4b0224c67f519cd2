// map.md: the map's name, product and team, its rings, the sources through
// which it sees each sector, maturity, market and ledes.

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_lines.hpp"

namespace qm::revenue_map {
namespace {

using lines::Bullets;

// Levels are compared after lower-casing the input, so entries here must be lower case. Their
// order is the one printed in the finding.
constexpr std::array<std::string_view, 5> kMaturityLevels = {"none", "ad-hoc", "repeatable", "measured",
                                                             "optimised"};
// Events that only the url and analytics schemes see; scheme_sees denies them to the other
// schemes.
constexpr std::array<std::string_view, 6> kTouchEvents = {"visited", "read", "viewed",
                                                          "saw_ad",  "clicked_ad", "opened"};
// Events that url and analytics see as well as the other schemes, as they are not among the touch
// events.
constexpr std::array<std::string_view, 3> kPageActions = {"signed_up", "downloaded", "subscribed"};

template <class List>
bool contains(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Checks against the rings of the profile, not those of the map being read, and with exact
// spelling.
bool is_profile_ring_event(const MapProfile& profile, std::string_view event) {
  return std::any_of(profile.rings.begin(), profile.rings.end(),
                     [&](const ProfileRing& ring) { return contains(ring.events, event); });
}

// Whether a channel of that scheme sees the event.
bool scheme_sees(std::string_view scheme, std::string_view event) {
  // No scheme sees this event, so a ring that lists nothing else remains unseen whatever its
  // channels are.
  if (event == "identified") return false;
  if (scheme == "url" || scheme == "analytics") return contains(kTouchEvents, event) || contains(kPageActions, event);
  // The other schemes see whatever is not a touch: "visited" is seen through "url" but not through
  // "mail", while "downloaded" is seen through both.
  return !contains(kTouchEvents, event);
}

// Reads one map file section by section, filling `header` and adding findings to `problems`. A bad
// line is reported or skipped and reading goes on. It holds references, so profile, file and
// problems must outlive it. read_rings has to run before read_sources, which resolves ring numbers
// and names against header.rings.
struct MapFileReader {
  const MapProfile& profile;
  const MapFile& file;
  std::vector<Problem>& problems;
  MapHeader header;

  void line_finding(const lines::NumberedLine& line, std::string message) {
    problems.push_back({file.path, line.number, std::move(message)});
  }
  // A finding about the whole file has no line number.
  void file_finding(std::string message) { problems.push_back({file.path, std::nullopt, std::move(message)}); }

  void read_kind() {
    const auto record = card_frontmatter::field(file.text, "record");
    if (!record)
      file_finding("no `record: map`");
    else if (*record != "map")
      file_finding(fmt::format("`record: {}` in a map file", *record));
  }

  // Rings listed in the map replace those of the profile as a whole; the two lists are not merged.
  void read_rings(const std::vector<std::string>* ring_names) {
    for (const auto& line : lines::section(file.text, "Rings")) {
      const auto item = lines::list_item(line.text, Bullets::DashOnly);
      if (!item) continue;
      const auto colon = item->find(':');
      if (colon == std::string_view::npos) {
        line_finding(line, "a ring line is `- Name: event, event`");
        continue;
      }
      Ring ring;
      // Taken before the ring is added, so the index equals the position in the list. A malformed
      // line is skipped and uses up no number.
      ring.index = header.rings.size();
      ring.name = lines::trimmed(item->substr(0, colon));
      for (const auto piece : ascii::split(item->substr(colon + 1), ',')) {
        const std::string event = lines::trimmed(piece);
        if (event.empty()) continue;
        // An event must place a party in some profile ring and not be neutral. A refused event is
        // reported, and the ring is kept without it.
        if (is_profile_ring_event(profile, event) && !contains(profile.neutral_events, event))
          ring.events.push_back(event);
        else
          line_finding(line, fmt::format("ring `{}` lists `{}`, which is not a placing event", ring.name, event));
      }
      header.rings.push_back(std::move(ring));
    }
    header.rings_from_map_file = !header.rings.empty();
    if (header.rings_from_map_file) return;
    for (std::size_t i = 0; i < profile.rings.size(); ++i) {
      const auto& ring = profile.rings[i];
      header.rings.push_back({i, std::string(ring.name), {ring.events.begin(), ring.events.end()}});
    }
    // Other names apply only to the profile's rings and only when there is one for each ring; with
    // any other number the profile's names stay.
    if (ring_names && ring_names->size() == header.rings.size())
      for (std::size_t i = 0; i < header.rings.size(); ++i) header.rings[i].name = (*ring_names)[i];
  }

  // The rings a source's specification selects; none when an item fails.
  std::optional<std::set<std::uint64_t>> ring_spec(std::string_view spec) {
    // With nine rings, "0-2, 5" selects 0, 1, 2 and 5, while "7-9" fails because 9 is past the
    // last index. Empty items are passed over, so an empty specification gives an empty set and
    // not a failure.
    std::set<std::uint64_t> selected;
    const std::uint64_t count = header.rings.size();
    if (ascii::equals_ignoring_case(spec, "all")) {
      for (std::uint64_t i = 0; i < count; ++i) selected.insert(i);
      return selected;
    }
    for (const auto raw : ascii::split(spec, ',')) {
      const std::string item = lines::trimmed(raw);
      if (item.empty()) continue;
      // An item with a hyphen is read as a range before names are tried, so a ring with a hyphen
      // in its name is selected by number.
      if (const auto dash = item.find('-'); dash != std::string::npos) {
        const auto low = parse_plain_number(item.substr(0, dash));
        const auto high = parse_plain_number(item.substr(dash + 1));
        // The upper bound is checked before the loop, which also keeps a huge number from running
        // it.
        if (!low || !high || *low > *high || *high >= count) return std::nullopt;
        for (auto i = *low; i <= *high; ++i) selected.insert(i);
      } else if (const auto number = parse_plain_number(item)) {
        if (*number >= count) return std::nullopt;
        selected.insert(*number);
      } else if (const auto ring = ring_by_name(header, item)) {
        selected.insert(*ring);
      } else {
        return std::nullopt;
      }
    }
    return selected;
  }

  // Accepts nothing but ASCII digits inside optional white space, so signs, separators and empty
  // text are refused before parse_count sees them.
  static std::optional<std::uint64_t> parse_plain_number(std::string_view text) {
    text = unicode::trim_white_space(text);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return parse_count(text);
  }

  void read_sources() {
    for (const auto& line : lines::section(file.text, "Sources")) {
      const auto item = lines::list_item(line.text, Bullets::DashOnly);
      if (!item) continue;
      const auto colon = item->find(':');
      if (colon == std::string_view::npos) continue;
      const std::string sector_text = lines::lower(unicode::trim_white_space(item->substr(0, colon)));
      const auto sector = classify_sector(profile, sector_text);
      if (sector.kind == SectorKind::NotSector) {
        line_finding(line, fmt::format("source for unknown sector `{}`", sector_text));
        continue;
      }
      // A retired sector is reported, but the line is still used under the sector's current name.
      if (sector.kind == SectorKind::Retired)
        line_finding(line, fmt::format("sector `{}` is now `{}`", sector_text, sector.sector));
      const std::string_view rest = unicode::trim_white_space(item->substr(colon + 1));
      SourceLine source{std::string(sector.sector), "", {}};
      // Kept as an entry without rings, which records that the sector was declared to have no
      // source.
      if (ascii::equals_ignoring_case(rest, "none")) {
        source.channels = "none";
        header.sources.push_back(std::move(source));
        continue;
      }
      constexpr std::string_view kRings = "\xE2\x80\x94 rings";
      const auto marker = rest.find(kRings);
      if (marker == std::string_view::npos) {
        line_finding(line, "a source line ends `\xE2\x80\x94 rings 0-8`");
        continue;
      }
      source.channels = lines::trimmed(rest.substr(0, marker));
      const std::string spec = lines::trimmed(rest.substr(marker + kRings.size()));
      const auto selected = ring_spec(spec);
      if (!selected) {
        line_finding(line, fmt::format("`rings {}` is not a ring range", spec));
        continue;
      }
      // The scheme is the text before a channel's first colon: "url: x, analytics: y" gives "url"
      // and "analytics". A channel without a colon adds no scheme, and without schemes none of the
      // selected rings counts as seen.
      std::vector<std::string> schemes;
      for (const auto channel : ascii::split(source.channels, ','))
        if (const auto scheme_end = channel.find(':'); scheme_end != std::string_view::npos)
          schemes.push_back(lines::lower(unicode::trim_white_space(channel.substr(0, scheme_end))));
      std::vector<std::string> unseen;
      for (const auto index : *selected) {
        const auto& events = header.rings[index].events;
        // One scheme that sees one of the ring's events is enough. A ring without events cannot be
        // seen.
        const bool seen = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
          return std::any_of(events.begin(), events.end(),
                             [&](const std::string& event) { return scheme_sees(scheme, event); });
        });
        if (seen)
          source.rings.push_back(index);
        else
          unseen.push_back(header.rings[index].name);
      }
      // The line is still kept with the rings that can be seen. For "url: x" with rings "visited"
      // and "replied" selected, the first stays and the second is named in the finding.
      if (!unseen.empty())
        line_finding(line, fmt::format("`{}` cannot see {}: nobody there has done anything it records, so those "
                                       "cells stay unknown",
                                       source.channels, fmt::join(unseen, ", ")));
      header.sources.push_back(std::move(source));
    }
  }

  void read_maturity() {
    for (const auto& line : lines::section(file.text, "Maturity")) {
      const auto item = lines::list_item(line.text, Bullets::DashOnly);
      if (!item) continue;
      const auto colon = item->find(':');
      if (colon == std::string_view::npos) continue;
      const auto sector = classify_sector(profile, item->substr(0, colon));
      const std::string level = lines::lower(unicode::trim_white_space(item->substr(colon + 1)));
      if (sector.kind != SectorKind::NotSector && contains(kMaturityLevels, level)) {
        // A later line for the same sector replaces the earlier level. A retired sector is stored
        // under its current name.
        header.maturity[std::string(sector.sector)] = level;
        continue;
      }
      const std::string sector_text = sector.kind == SectorKind::NotSector
                                          ? lines::lower(unicode::trim_white_space(item->substr(0, colon)))
                                          : std::string(sector.sector);
      line_finding(line, fmt::format("maturity `{}: {}` is not a sector and one of {}", sector_text, level,
                                     fmt::join(kMaturityLevels, ", ")));
    }
  }

  void read_market() {
    // The walk itself reports list items without a usable citation, so the body sees just cited
    // facts. next() must run to the end for those findings to be complete.
    for (auto items = lines::SourcedItems(lines::section(file.text, "Market"), Bullets::DashOnly,
                                           lines::Marker::EmDash, "no `\xE2\x80\x94 source:`", file.path, problems); auto item = items.next();) {
      // Rebuilt with the number alone, which is all that line_finding uses.
      const lines::NumberedLine line{item->line, {}};
      const std::string_view fact = item->fact;
      const auto dot = fact.find(lines::kDot);
      if (dot == std::string_view::npos) {
        line_finding(line, "a market line is `- <count> \xC2\xB7 <who> \xE2\x80\x94 source: \xE2\x80\xA6`");
        continue;
      }
      const std::string count_text = lines::trimmed(fact.substr(0, dot));
      const auto count = parse_count(count_text);
      if (!count) {
        line_finding(line, fmt::format("`{}` is not a count", count_text));
        continue;
      }
      header.markets.push_back({*count, lines::trimmed(fact.substr(dot + lines::kDot.size())), std::move(item->source)});
    }
    // The first valid line is the main market; the others remain in `markets`.
    if (!header.markets.empty()) header.market = header.markets.front();
    std::optional<std::uint64_t> estimate;
    if (const auto value = card_frontmatter::field(file.text, "market_estimate")) estimate = parse_count(*value);
    // An uncited estimate is reported but still serves as the figure below. A cited market takes
    // precedence over it.
    if (estimate && !header.market) file_finding("`market_estimate` has no cited `## Market` line");
    header.market_figure = header.market ? std::optional(header.market->count) : estimate;
  }

  void read_ledes() {
    for (const auto& line : lines::section(file.text, "Lede")) {
      const auto item = lines::list_item(line.text, Bullets::DashOnly);
      if (!item) continue;
      const auto dot = item->find(lines::kDot);
      std::optional<std::string> view;
      std::string sentence;
      std::string date;
      if (dot != std::string_view::npos) {
        date = lines::trimmed(item->substr(0, dot));
        const std::string_view rest = item->substr(dot + lines::kDot.size());
        const auto second = rest.find(lines::kDot);
        const std::string first = second == std::string_view::npos ? "" : lines::trimmed(rest.substr(0, second));
        // Only these two words are taken as a view. "2024-05-01 · network · Up again" has the view
        // network, while in "2024-05-01 · Up · again" the sentence is "Up · again".
        if (second != std::string_view::npos && (first == "network" || first == "lifelines")) {
          view = first;
          sentence = lines::trimmed(rest.substr(second + lines::kDot.size()));
        } else {
          sentence = lines::trimmed(rest);
        }
      }
      if (dot == std::string_view::npos || !parse_date(date) || sentence.empty()) {
        line_finding(line, "a lede line is `- <YYYY-MM-DD> \xC2\xB7 <one sentence>`");
        continue;
      }
      Lede lede{date, sentence};
      // Points at the general lede or at a local copy of the view's lede, so one comparison serves
      // both. The copy has to be written back to the map afterwards.
      std::optional<Lede>* kept = nullptr;
      std::optional<Lede> by_view;
      if (view) {
        if (const auto found = header.ledes_by_view.find(*view); found != header.ledes_by_view.end())
          by_view = found->second;
        kept = &by_view;
      } else {
        kept = &header.lede;
      }
      // The latest date wins, and on equal dates the later line. Comparing text is enough, as both
      // dates have passed parse_date.
      if (!*kept || lede.date >= (*kept)->date) *kept = lede;
      if (view) header.ledes_by_view[*view] = *by_view;
    }
  }

  void read_front_matter() {
    // Stays in force when the key is missing or its value cannot be read; no finding is made for
    // that.
    header.returning_window_days = 90;
    if (const auto value = card_frontmatter::field(file.text, "returning_window_days")) {
      std::string_view text = unicode::trim_white_space(*value);
      const bool negative = text.starts_with('-');
      if (negative || text.starts_with('+')) text.remove_prefix(1);
      // The comparison with the trimmed text refuses a space after the sign, which
      // parse_plain_number would trim away: "-30" gives -30, "+ 30" keeps 90. The upper limit
      // makes the cast and the negation fit.
      if (const auto days = parse_plain_number(text); days && text == unicode::trim_white_space(text) &&
                                                      *days <= static_cast<std::uint64_t>(INT64_MAX))
        header.returning_window_days = negative ? -static_cast<std::int64_t>(*days) : static_cast<std::int64_t>(*days);
    }
    if (auto name = card_frontmatter::field(file.text, "name")) {
      header.name = std::move(*name);
    } else {
      file_finding("no `name`");
      // Relies on parse_map_md having set the slug before the reading starts.
      header.name = header.slug;
    }
    header.product = card_frontmatter::field(file.text, "product");
    header.repo = card_frontmatter::field(file.text, "repo");
    if (card_frontmatter::field(file.text, "shared")) {
      auto shared = read_list_key(file.text, "shared");
      // A lone "none" means an empty list, while a missing key leaves header.shared as it was.
      if (shared.size() == 1 && ascii::equals_ignoring_case(shared.front(), "none")) shared.clear();
      header.shared = std::move(shared);
    }
    header.stage = card_frontmatter::field(file.text, "stage");
    header.team = read_list_key(file.text, "team");
  }
};

}  // namespace

// Calls the read steps in the order they depend on each other and returns the header even when
// there were findings. The header keeps a pointer to `profile`, which must therefore outlive it.
MapHeader parse_map_md(const MapProfile& profile, std::string_view slug, const MapFile& file,
                       std::vector<Problem>& problems, const std::vector<std::string>* ring_names) {
  MapFileReader reader{profile, file, problems, {}};
  reader.header.slug = std::string(slug);
  reader.header.profile = &profile;
  reader.read_kind();
  reader.read_rings(ring_names);
  reader.read_sources();
  reader.read_maturity();
  reader.read_market();
  reader.read_ledes();
  reader.read_front_matter();
  // The header is a member of a local object, so without std::move it would be copied.
  return std::move(reader.header);
}

}  // namespace qm::revenue_map
