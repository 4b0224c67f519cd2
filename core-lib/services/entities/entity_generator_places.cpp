// Place, group and event notes: places and groups from the social-graph
// cache, events from the photo library's memories.

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "records/entity_frontmatter.hpp"
#include "registry/photos_db.hpp"
#include "registry/social_graph.hpp"
#include "services/entities/entity_generator_internal.hpp"
#include "utils/slug.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using namespace entity_frontmatter;
using detail::logger;

namespace {

// What marks a note as written by the step (and so the step's to remove).
constexpr std::string_view kPlaceEvidence = "Apple Moments (";
// Both markers must stay part of the source_evidence text written below, as in "Co-occurrence
// analysis (4 members, ...". If only one side is reworded, the sweep no longer recognises the
// notes.
constexpr std::string_view kGroupEvidence = "Co-occurrence analysis";

// symlink_status does not follow links, so a link whose target is gone still counts as present. A
// status error counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Removes the notes of `folder` that the step wrote in an earlier run
// (their text holds `evidence`) and that this run did not keep; a note
// written by hand never holds it.
std::uint64_t sweep_generated(const fs::path& folder, const std::set<std::string>& keep_stems,
                              const std::set<fs::path>& kept_files, std::string_view evidence,
                              std::string_view log_line) {
  std::uint64_t removed = 0;
  for (const auto& file : detail::note_files(folder)) {
    const std::string stem = unicode::path_to_utf8_lossy(file.stem());
    // Either match keeps the file: the stem covers notes named after their slug, the full path
    // covers notes that entity_note_path_for_slug placed under another name.
    if (keep_stems.contains(stem) || kept_files.contains(file)) continue;
    auto text = file_text::read_all(file);
    // A file that cannot be read is kept, since nothing shows that the step wrote it.
    if (!text || text->find(evidence) == std::string::npos) continue;
    std::error_code ec;
    fs::remove(file, ec);
    if (!ec) ++removed;
    // The format string is known only at run time, hence fmt::runtime. It may use one placeholder,
    // for the stem, and an empty one turns logging off.
    if (!log_line.empty()) logger()->info(fmt::runtime(log_line), stem);
  }
  return removed;
}

// Scales the limit for a strong pair to the library's most frequent pair. A maximum of 30 gives
// 10, 6 gives the floor of 3, 1000 gives the floor of 50, and 9000 gives 90.
std::uint64_t group_threshold(int64_t max) {
  if (max < 50) return static_cast<std::uint64_t>(std::max<int64_t>(3, max / 3));
  return static_cast<std::uint64_t>(std::max<int64_t>(50, max / 100));
}

}  // namespace

// Refreshes one note per cached place, then removes generated notes of places no longer in the
// cache. Any error returns before the sweep, so notes are removed only after each place has been
// saved.
Result<CreatedUpdated> generate_place_entities(const fs::path& entity_root,
                                               const RegistryIndex& index,
                                               const std::string& identity_id) {
  const fs::path folder = entity_root / "places";
  auto places = QM_TRY(registry::cached_places(index, identity_id));
  const auto countries = QM_TRY(registry::cached_place_countries(index, identity_id));
  CreatedUpdated counts;
  std::set<std::string> slugs;
  std::set<fs::path> written;
  // No folder is made for a run without places: a new folder is a change
  // the watch loop walks the vault for.
  if (!places.empty()) QM_TRY(detail::make_folder(folder));
  for (const auto& place : places) {
    // A place without a known country gets an empty one. This matters for new notes only, as the
    // merge does not touch the country.
    auto c = countries.find(place.name);
    const std::string country = c == countries.end() ? "" : c->second;
    const std::string slug = slug::slugify_ascii(place.name);
    slugs.insert(slug);
    const fs::path note = entity_notes::entity_note_path_for_slug(folder, slug);
    // Collected for the sweep, which must not remove a note this run has just written.
    written.insert(note);
    // The cache knows months, not days: 2023-07 becomes 2023-07-01. The last visit is therefore
    // also the first day of its month.
    const std::string first = place.first_month + "-01", last = place.last_month + "-01";
    // A negative count would wrap to a huge unsigned number, so it is raised to 0 first.
    const auto total = static_cast<std::uint64_t>(std::max<int64_t>(place.total_photos, 0));
    const auto months = static_cast<std::uint64_t>(std::max<int64_t>(place.visit_months, 0));
    QM_TRY(detail::save_note<PlaceEntityFrontmatter>(
        index, note,
        [&](const std::optional<std::string>& current)
            -> Result<std::optional<detail::ParsedNote<PlaceEntityFrontmatter>>> {
          if (!current) {
            PlaceEntityFrontmatter fm;
            fm.name = place.name;
            fm.slug = slug;
            fm.locality = place.name;
            fm.country = country;
            fm.first_visit = first;
            fm.last_visit = last;
            fm.visit_count = months;
            fm.photo_count = total;
            fm.confidence = total >= 101 ? Confidence::High : Confidence::Medium;
            fm.source_evidence = {
                fmt::format("Apple Moments ({} photos across {} months)", total, months)};
            return detail::ParsedNote<PlaceEntityFrontmatter>{std::move(fm), ""};
          }
          auto parsed = detail::parse_entity_note<PlaceEntityFrontmatter>(*current);
          if (!parsed)
            return fail(std::move(parsed.error())
                            .context("Failed to parse existing place entity frontmatter"));
          // The counts and visit dates follow the cache on each run, while the rest of the note
          // stays as parsed. The evidence text thus keeps the numbers from the day the note was
          // created.
          parsed->record.photo_count = total;
          parsed->record.visit_count = months;
          parsed->record.first_visit = first;
          parsed->record.last_visit = last;
          return std::move(*parsed);
        },
        &counts));
  }
  // An empty cache says nothing about which places are gone.
  const std::uint64_t removed =
      places.empty() ? 0 : sweep_generated(folder, slugs, written, kPlaceEvidence, "");
  logger()->info("Place entities: {} created, {} updated, {} orphans removed", counts.created,
                 counts.updated, removed);
  return counts;
}

// Treats people as a graph whose edges are pairs photographed together often enough, and looks for
// sets of 3 to 8 in which each pair is such an edge. Strong pairs seed the groups, groups
// contained in a larger one are dropped, and the rest become notes. The group type is read from
// the person notes, so those should be written first; without them each new group is typed
// "friends".
Result<CreatedUpdated> generate_group_entities(const fs::path& entity_root,
                                               const RegistryIndex& index,
                                               const std::string& identity_id) {
  const fs::path folder = entity_root / "groups";
  const auto pairs = QM_TRY(registry::cached_pair_totals(index, identity_id));
  const auto years = QM_TRY(registry::cached_year_spans(index, identity_id));
  int64_t max = 0;
  for (const auto& [pair, count] : pairs) max = std::max(max, count);
  const std::uint64_t threshold = group_threshold(max);
  logger()->info("Group detection: {} pairs, max={}, threshold={}", pairs.size(), max, threshold);
  auto count_of = [&](const std::string& a, const std::string& b) -> int64_t {
    // The totals are keyed with the smaller name first, so both argument orders must be turned
    // into that one key. A pair that is not listed counts as 0.
    auto it = pairs.find(a < b ? std::pair{a, b} : std::pair{b, a});
    return it == pairs.end() ? 0 : it->second;
  };
  const auto strong = [&](int64_t c) { return c >= static_cast<int64_t>(threshold); };
  std::unordered_map<std::string, std::vector<std::string>> neighbours;
  struct Seed {
    std::string a, b;
    int64_t count;
  };
  std::vector<Seed> seeds;
  for (const auto& [pair, count] : pairs) {
    if (!strong(count)) continue;
    // Filed in both directions, so the neighbours of either person can be looked up.
    neighbours[pair.first].push_back(pair.second);
    neighbours[pair.second].push_back(pair.first);
    seeds.push_back({pair.first, pair.second, count});
  }
  // Names break ties between equal counts, so the cut to 100 keeps the same seeds for the same
  // data.
  std::sort(seeds.begin(), seeds.end(), [](const Seed& x, const Seed& y) {
    if (x.count != y.count) return x.count > y.count;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
  });
  // This limits only the starting points. The neighbour lists still hold each strong pair, so a
  // group can grow through pairs that were cut here.
  if (seeds.size() > 100) seeds.resize(100);
  std::set<std::vector<std::string>> candidates;
  for (const auto& seed : seeds) {
    std::vector<std::string> group{seed.a, seed.b};
    // Looking at the neighbours of one seed member is enough, because whoever joins must be strong
    // with both. The growth is greedy: someone admitted early can shut out a later neighbour.
    for (const auto& c : neighbours[seed.a]) {
      if (c == seed.a || c == seed.b) continue;
      if (group.size() >= 8) break;
      // The newcomer must be strong with each member so far. With a threshold of 10, Ann and Bob
      // at 20, Ann and Cy at 15 but Bob and Cy at 9, Cy stays out.
      bool joins = std::all_of(group.begin(), group.end(), [&](const std::string& m) {
        return m == c || strong(count_of(c, m));
      });
      if (joins) group.push_back(c);
    }
    // Sorting gives a group one form whichever seed it grew from, so the set keeps it once. It
    // also fixes which names come first in the slug and title.
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
    // The slug and the title below read members[2], so smaller groups must not get past this
    // point.
    if (group.size() >= 3) candidates.insert(group);
  }
  fmt::print(stderr, "    group search: found {} candidate groups from {} seed pairs\n",
             candidates.size(), seeds.size());
  std::vector<std::vector<std::string>> ordered(candidates.begin(), candidates.end());
  // Larger groups must come first for the containment test below to work. The stable sort keeps
  // the set's name order among groups of equal size.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& x, const auto& y) { return x.size() > y.size(); });
  std::vector<std::vector<std::string>> accepted;
  for (auto& candidate : ordered) {
    // With {Ann, Bob, Cy, Dee} accepted, {Ann, Bob, Cy} is dropped; {Ann, Bob, Eve} stays, since
    // one member is not covered.
    bool covered = std::any_of(accepted.begin(), accepted.end(), [&](const auto& group) {
      return std::all_of(candidate.begin(), candidate.end(), [&](const std::string& m) {
        return std::find(group.begin(), group.end(), m) != group.end();
      });
    });
    if (!covered) accepted.push_back(std::move(candidate));
  }
  fmt::print(stderr, "    group dedup: {} final groups\n", accepted.size());

  // Keyed by slug because the members are looked up through member_slugs, not by display name.
  std::unordered_map<std::string, std::optional<std::string>> relationships;
  for (auto& [path, person] : detail::read_entity_folder<PersonEntityFrontmatter>(entity_root / "people"))
    relationships[person.slug] = person.relationship_to_user;

  if (!accepted.empty()) QM_TRY(detail::make_folder(folder));
  CreatedUpdated counts;
  std::set<std::string> slugs;
  for (const auto& members : accepted) {
    const std::size_t n = members.size();
    std::vector<std::string> member_slugs;
    for (const auto& m : members) member_slugs.push_back(slug::slugify_ascii(m));
    // Only the first three names in sorted order go into the slug, so a group that gains or loses
    // a later member keeps its note.
    const std::string slug = slug::slugify_ascii(
        fmt::format("group-{}-and-{}-and-{}", members[0], members[1], members[2]));
    slugs.insert(slug);
    int64_t sum = 0, pair_count = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = i + 1; k < n; ++k, ++pair_count) sum += count_of(members[i], members[k]);
    // Whole-number average over all pairs: three members with 10, 12 and 15 shared photos give 37
    // / 3 = 12.
    const auto average = static_cast<std::uint64_t>(pair_count ? sum / pair_count : 0);
    std::optional<std::string> first_seen, last_seen;
    for (const auto& m : members) {
      auto it = years.find(m);
      if (it == years.end()) continue;
      auto first = fmt::format("{}-01-01", it->second.first);
      auto last = fmt::format("{}-12-31", it->second.second);
      // Takes the latest first year and the earliest last year, the span the members have in
      // common: 2015 to 2022 and 2018 to 2020 give 2018-01-01 to 2020-12-31. Comparing as text
      // works because the year leads and has four digits. Members without a span are passed over.
      if (!first_seen || first > *first_seen) first_seen = first;
      if (!last_seen || last < *last_seen) last_seen = last;
    }
    std::size_t family = 0, colleagues = 0;
    static constexpr std::string_view kFamily[] = {"child",   "parent",      "family",
                                                   "partner", "sibling",     "grandparent",
                                                   "close family", "extended family"};
    for (const auto& s : member_slugs) {
      auto it = relationships.find(s);
      if (it == relationships.end() || !it->second) continue;
      std::string_view r = *it->second;
      // Drops a remark in brackets, so "Family (aunt)" is compared as "Family". Without a bracket,
      // find gives npos and substr keeps the whole text. The comparison then needs the full value,
      // not a part of it.
      r = unicode::trim_white_space(r.substr(0, r.find('(')));
      if (std::any_of(std::begin(kFamily), std::end(kFamily),
                      [&](std::string_view w) { return ascii::equals_ignoring_case(r, w); }))
        ++family;
      else if (ascii::equals_ignoring_case(r, "colleague"))
        ++colleagues;
    }
    // Needs more than half of all members, those without a person note included: 2 of 3, 3 of 4 or
    // 3 of 5.
    const std::string type = family > n / 2       ? "family"
                             : colleagues > n / 2 ? "colleagues"
                                                  : "friends";
    const std::string suffix = type == "friends" ? "" : fmt::format(" ({})", type);
    // Four members give "Ann, Bob + 2 others", three are all named; the type is added in brackets
    // unless it is "friends".
    const std::string name =
        n >= 4 ? fmt::format("{}, {} + {} others{}", members[0], members[1], n - 2, suffix)
               : fmt::format("{}, {}, {}{}", members[0], members[1], members[2], suffix);
    // The file is always named after the slug, which is why the sweep below gets the slugs alone
    // and an empty set of paths.
    QM_TRY(detail::save_note<GroupEntityFrontmatter>(
        index, folder / fmt::format("{}.md", slug),
        [&](const std::optional<std::string>& current)
            -> Result<std::optional<detail::ParsedNote<GroupEntityFrontmatter>>> {
          if (!current) {
            GroupEntityFrontmatter fm;
            fm.name = name;
            fm.slug = slug;
            fm.members = member_slugs;
            fm.group_type = type;
            fm.first_seen = first_seen;
            fm.last_seen = last_seen;
            fm.photo_count = average;
            fm.confidence = n >= 4 ? Confidence::High : Confidence::Medium;
            fm.source_evidence = {fmt::format(
                "Co-occurrence analysis ({} members, {} avg photos together)", n, average)};
            return detail::ParsedNote<GroupEntityFrontmatter>{std::move(fm), ""};
          }
          auto parsed = detail::parse_entity_note<GroupEntityFrontmatter>(*current);
          if (!parsed) return std::nullopt;  // not a group note: left as it is
          auto& fm = parsed->record;
          fm.members = member_slugs;
          fm.photo_count = average;
          // Dates are only filled in where missing, unlike the members and the average, which
          // follow the cache. The name and group type of an existing note are not changed either.
          if (!fm.first_seen) fm.first_seen = first_seen;
          if (!fm.last_seen) fm.last_seen = last_seen;
          return std::move(*parsed);
        },
        &counts));
  }
  // An empty cache (no library, or not filled yet) says nothing about
  // which groups are gone.
  if (!pairs.empty())
    sweep_generated(folder, slugs, {}, kGroupEvidence, "[groups] Removed orphaned group: {}");
  logger()->info("[groups] {} created, {} updated from {} candidates", counts.created,
                 counts.updated, accepted.size());
  return counts;
}

// Only ever adds notes: an event that already has one is skipped, and no sweep removes events that
// have left the library.
Result<std::uint64_t> generate_event_entities(const fs::path& entity_root,
                                              const RegistryIndex& index,
                                              photos_db::PhotosDb& library) {
  struct Memory {
    std::string title;
    std::optional<std::string> subtitle;
    int64_t category = 0;
    std::string start, end;
  };
  std::vector<Memory> memories;
  for (auto& m : QM_TRY(photos_db::significant_memories(library)))
    memories.push_back({std::move(m.title), std::move(m.subtitle), m.category, std::move(m.start),
                        std::move(m.end)});
  // Cuts a timestamp to its leading YYYY-MM-DD; a text shorter than 10 characters gives no day.
  auto day = [](const std::string& t) -> std::optional<std::string> {
    if (t.size() < 10) return std::nullopt;
    return t.substr(0, 10);
  };
  std::vector<Memory> kept;
  for (auto& m : memories) {
    // Memories covering the same days count as one event whatever their titles, and the first in
    // the library's order is kept.
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const Memory& k) {
      return day(k.start) == day(m.start) && day(k.end) == day(m.end);
    });
    if (!seen) kept.push_back(std::move(m));
  }
  logger()->info("Filtered to {} significant memories (from Photos database)", kept.size());
  const fs::path folder = entity_root / "events";
  if (!kept.empty()) QM_TRY(detail::make_folder(folder));
  std::uint64_t written = 0;
  for (const auto& m : kept) {
    const std::string title(unicode::trim_white_space(m.title));
    if (title.empty()) continue;
    // The start day keeps events with the same title apart: "Beach day" on 2023-07-14 is slugged
    // from "2023-07-14-Beach day", and one without a usable start from "unknown-Beach day".
    const std::string slug =
        slug::slugify_ascii(fmt::format("{}-{}", day(m.start).value_or("unknown"), title));
    const fs::path note = folder / fmt::format("{}.md", slug);
    // Anything already at the path ends the work for this event, including a note written earlier
    // in this same loop for an equal slug.
    if (path_exists(note)) continue;
    CreatedUpdated counts;
    QM_TRY(detail::save_note<EventEntityFrontmatter>(
        index, note,
        [&](const std::optional<std::string>& current)
            -> Result<std::optional<detail::ParsedNote<EventEntityFrontmatter>>> {
          if (current) return std::nullopt;  // an event note is never rewritten
          EventEntityFrontmatter fm;
          fm.name = title;
          fm.slug = slug;
          fm.subtitle = m.subtitle;
          // The full start and end texts are stored; the cut to a day serves only the comparison
          // and the slug.
          fm.date_start = m.start;
          fm.date_end = m.end;
          fm.memory_category = m.category;
          fm.confidence = Confidence::Medium;
          fm.source_evidence = {"Apple Photos Memory (auto-detected)"};
          return detail::ParsedNote<EventEntityFrontmatter>{std::move(fm), ""};
        },
        &counts));
    // The counts are fresh for each event, so this adds just what the one save created.
    written += counts.created;
  }
  logger()->info("Event entities: {} created from Apple Memories", written);
  return written;
}

}  // namespace qm::entity_generator
