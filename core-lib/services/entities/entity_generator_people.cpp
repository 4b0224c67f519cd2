// Person notes from the photo library's named face clusters, and the best
// photo of each person and place.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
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
using photos_db::PhotosDb;

namespace {

// Turns the library's named face clusters into person notes, then gives person and place notes a
// best photo in a separate pass. generate_person_entities copies the clusters into LibraryPerson
// rows, adds the photos shared with the user, derives dates and guesses from them, and hands
// save_note a callback that fills a new record or merges into the parsed one. assign_best_photos
// starts from the notes already in the folders, so it has to run after they are written. An error
// passed up by QM_TRY ends either run, and notes saved before it stay.
struct LibraryPerson {
  std::string name;
  int64_t faces = 0, age_class = 0, gender_class = 0;
  double is_me_confidence = 0;
  // Stays 0 when the library names no user or has no shared row for this name; guess_relationship
  // then returns no guess.
  int64_t shared = 0;
};

// The UTC dates of the first and last sighting of `name`: the items whose
// people text holds it, ASCII letters in any case (as SQL's LIKE matches).
std::pair<std::optional<std::string>, std::optional<std::string>> seen_dates(
    const std::vector<registry::PeopleSighting>& sightings, std::string_view name) {
  // Only the needle is lowered here, so each people text must arrive already lowered, which
  // generate_person_entities does before its loop. The name must not be empty, since an empty
  // needle is found in any text.
  const std::string needle = ascii::to_lower(name);
  std::optional<double> first, last;
  for (const auto& s : sightings) {
    if (s.people.find(needle) == std::string::npos) continue;
    if (!first || s.captured_at < *first) first = s.captured_at;
    if (!last || s.captured_at > *last) last = s.captured_at;
  }
  auto date = [](std::optional<double> t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    // A bare cast would round toward zero: -0.5 would become 0 and give 1970-01-01, where floor
    // gives -1 and so 1969-12-31.
    const auto secs = static_cast<std::time_t>(std::floor(*t));
    std::tm tm{};
    // A time whose year does not fit in tm gives no date instead of an unset one.
    if (!gmtime_r(&secs, &tm)) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  };
  return {date(first), date(last)};
}

// An unlisted class gives no value, so the merge below keeps whatever gender a note already has.
std::optional<std::string> gender_for(int64_t gender_class) {
  if (gender_class == 1) return "male";
  if (gender_class == 2) return "female";
  return std::nullopt;
}

// Display name -> "{slug} ({count})" entries, most shared first.
std::unordered_map<std::string, std::vector<std::string>> co_occurrence_lists(
    PhotosDb& library) {
  std::map<std::pair<std::string, std::string>, int64_t> totals;
  // A library that cannot list its pairs gives no lists.
  auto pairs = photos_db::frequent_pairs(library);
  for (auto& row : pairs ? *pairs : std::vector<photos_db::PairCount>{}) {
    std::string a = std::move(row.first), b = std::move(row.second);
    // Both orders of a pair must land on one key. Rows (Bob, Ann) 3 and (Ann, Bob) 4 add up to 7
    // under (Ann, Bob).
    if (b < a) std::swap(a, b);
    totals[{std::move(a), std::move(b)}] += row.count;
  }
  std::unordered_map<std::string, std::vector<std::pair<int64_t, std::string>>> ranked;
  // Each pair is filed under both names, so a lookup from either side finds the other. Keys stay
  // display names, while the entries hold slugs.
  for (const auto& [pair, total] : totals) {
    ranked[pair.first].emplace_back(total, slug::slugify_ascii(pair.second));
    ranked[pair.second].emplace_back(total, slug::slugify_ascii(pair.first));
  }
  std::unordered_map<std::string, std::vector<std::string>> lists;
  for (auto& [name, entries] : ranked) {
    // Equal totals fall back to slug order, so the same data gives the same list and the later cut
    // to ten entries keeps the same ones.
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    auto& list = lists[name];
    for (const auto& [total, slug] : entries) list.push_back(fmt::format("{} ({})", slug, total));
  }
  return lists;
}

}  // namespace

// With an unlisted class a new note has no age group and an existing note keeps its own.
std::optional<std::string> age_group_for(int64_t age_class) {
  switch (age_class) {
    case 1: return "baby";
    case 2: return "child";
    case 3: return "young_adult";
    case 4: return "adult";
    case 5: return "senior";
    default: return std::nullopt;
  }
}

// Close relationships need both a large enough share of the person's photos and a known age class;
// everyone else is judged on the shared count alone. For class 4 with 400 shared of 1000 faces,
// the ratio is 0.4 and the count is over 300, which gives "Partner".
std::optional<std::string> guess_relationship(const RelationshipEvidence& e) {
  // The face count test also keeps the division below away from zero.
  if (e.is_me || e.face_count <= 4) return std::nullopt;
  const int64_t s = e.shared_with_user;
  const double ratio = static_cast<double>(s) / static_cast<double>(e.face_count);
  // With 30 shared of 1000 faces the ratio is 0.03, so the age rules are passed over and the count
  // alone gives "Friend".
  if (ratio > 0.05 && e.age_class >= 1 && e.age_class <= 5) {
    switch (e.age_class) {
      case 1:
      // "Child" needs both tests: 600 shared of 2000 faces is 0.3 and passes, while 600 of 4000 is
      // 0.15 and gives "Family".
      case 2: return s >= 501 && ratio > 0.2 ? "Child" : "Family";
      case 3: return s > 200 ? "Partner or child" : "Close family";
      case 4: return s > 300 ? "Partner" : s >= 51 ? "Close family" : "Friend";
      // Only class 5 gets here, because the outer test admits 1 to 5. The user's own age decides
      // whether an older person is taken for a parent or for someone of the same generation.
      default:
        if (e.user_is_senior) return s > 100 ? "Close family" : "Family or friend";
        return s > 100 ? "Parent" : "Family";
    }
  }
  // From here the bands are 21 and up, then 6 to 20; 5 or fewer gives no guess.
  if (s > 20) return "Friend";
  if (s >= 6) return "Acquaintance";
  return std::nullopt;
}

Result<CreatedUpdated> generate_person_entities(const fs::path& entity_root,
                                                const RegistryIndex& index,
                                                PhotosDb* library,
                                                const std::string& identity_id) {
  const fs::path folder = entity_root / "people";
  QM_TRY(detail::make_folder(folder));
  std::vector<LibraryPerson> people;
  std::unordered_map<std::string, std::vector<std::string>> co_occurs;
  if (library) {
    for (auto& row : QM_TRY(photos_db::named_people(*library)))
      people.push_back({std::move(row.name), row.faces, row.age_class, row.gender_class,
                        row.is_me_confidence, 0});
    // A library that cannot say who the user is gives no shared counts.
    const std::optional<int64_t> user = photos_db::user_person(*library).value_or(std::nullopt);
    if (user) {
      std::unordered_map<std::string, int64_t> shared;
      // Unlike the user lookup, a failure here ends the run, and it does so before any note is
      // written.
      for (auto& row : QM_TRY(photos_db::photos_shared_with(*library, *user)))
        shared[std::move(row.name)] = row.count;
      for (auto& p : people)
        if (auto it = shared.find(p.name); it != shared.end()) p.shared = it->second;
    }
    logger()->info("Found {} named people in Photos database", people.size());
    co_occurs = co_occurrence_lists(*library);
  }
  auto first_user = std::find_if(people.begin(), people.end(),
                                 [](const LibraryPerson& p) { return p.is_me_confidence >= 0.5; });
  // The end check must come first, as there may be no such person. The user then counts as not
  // senior, and class 5 people get the "Parent" or "Family" guesses.
  const bool user_is_senior = first_user != people.end() && first_user->age_class == 5;

  // Every sighting read once; each person's dates come from memory.
  std::vector<registry::PeopleSighting> sightings;
  // A failed read is not an error: the sightings stay empty, new notes get no dates and existing
  // notes keep theirs.
  if (!people.empty())
    if (auto read = registry::people_sightings(index, identity_id)) sightings = std::move(*read);
  // Lowered once here instead of once per person; seen_dates relies on it.
  for (auto& s : sightings) s.people = ascii::to_lower(s.people);
  CreatedUpdated counts;
  for (const auto& person : people) {
    const std::string name(unicode::trim_white_space(person.name));
    if (name.empty() || person.faces == 0) continue;
    auto [first_seen, last_seen] = seen_dates(sightings, name);
    const std::string slug = slug::slugify_ascii(name);
    const fs::path note = entity_notes::entity_note_path_for_slug(folder, slug);
    // Uses the same 0.5 limit as the search for the user above, so the two must change together.
    const bool is_me = person.is_me_confidence >= 0.5;
    const auto guess = guess_relationship(
        {person.faces, person.shared, person.age_class, is_me, user_is_senior});
    std::vector<std::string> co;
    if (auto it = co_occurs.find(name); it != co_occurs.end()) {
      co = it->second;
      // The list is sorted by count, so the cut keeps the ten people most often seen with this
      // one.
      if (co.size() > 10) co.resize(10);
    }
    const auto faces = static_cast<uint64_t>(std::max<int64_t>(person.faces, 0));
    const auto age = age_group_for(person.age_class);
    const auto gender = gender_for(person.gender_class);
    // save_note passes the note's current text, or none when there is no note yet; the record
    // returned by the callback is what gets saved.
    QM_TRY(detail::save_note<PersonEntityFrontmatter>(
        index, note,
        [&](const std::optional<std::string>& current)
            -> Result<std::optional<detail::ParsedNote<PersonEntityFrontmatter>>> {
          if (!current) {
            PersonEntityFrontmatter fm;
            fm.name = name;
            fm.slug = slug;
            fm.first_seen = first_seen;
            fm.last_seen = last_seen;
            fm.photo_count = faces;
            fm.age_group = age;
            fm.gender = gender;
            fm.is_me = is_me;
            fm.co_occurs_with = co;
            fm.relationship_to_user = guess;
            fm.confidence = Confidence::High;
            fm.source_evidence = {fmt::format("Apple Photos face cluster ({} photos)", faces)};
            return detail::ParsedNote<PersonEntityFrontmatter>{std::move(fm), ""};
          }
          auto parsed = detail::parse_entity_note<PersonEntityFrontmatter>(*current);
          // A note that does not parse ends the whole run with an error, so its text is never
          // replaced by a fresh record.
          if (!parsed)
            return fail(std::move(parsed.error())
                            .context("Failed to parse existing person entity frontmatter"));
          auto& fm = parsed->record;
          // Optional values replace the old ones only when this run found something, so a missing
          // date, age, gender or list does not wipe what the note holds. The photo count and is_me
          // are set on each run.
          if (first_seen) fm.first_seen = first_seen;
          if (last_seen) fm.last_seen = last_seen;
          fm.photo_count = faces;
          if (age) fm.age_group = age;
          if (gender) fm.gender = gender;
          fm.is_me = is_me;
          if (!co.empty()) fm.co_occurs_with = co;
          // A relationship already in the note wins over the guess, so one entered by hand
          // survives later runs.
          if (!fm.relationship_to_user) fm.relationship_to_user = guess;
          return std::move(*parsed);
        },
        &counts));
  }
  logger()->info("Person entities: {} created, {} updated", counts.created, counts.updated);
  return counts;
}

Status assign_best_photos(const fs::path& entity_root, PhotosDb& library,
                          const RegistryIndex& index, const std::string& identity_id) {
  std::unordered_map<std::string, std::string> best;
  // Rows come best first and emplace ignores a name it already holds, so the first photo wins.
  // Assigning through operator[] would keep the worst one.
  for (auto& row : QM_TRY(photos_db::photos_of_people_best_first(library)))
    best.emplace(std::move(row.name), std::move(row.uuid));
  // Only best_photo_uuid changes; a note that does not read is left alone.
  auto set_best = [&]<class T>(const fs::path& note, auto&& pick) -> Result<bool> {
    auto written = QM_TRY(detail::save_note<T>(
        index, note,
        [&](const std::optional<std::string>& current)
            -> Result<std::optional<detail::ParsedNote<T>>> {
          if (!current) return std::nullopt;
          auto parsed = detail::parse_entity_note<T>(*current);
          if (!parsed) return std::nullopt;
          auto uuid = QM_TRY(pick(parsed->record));
          // Returning nothing skips the save: a note without a match keeps its old photo, and one
          // that already has this photo is not rewritten.
          if (!uuid || parsed->record.best_photo_uuid == uuid) return std::nullopt;
          parsed->record.best_photo_uuid = std::move(uuid);
          return std::move(*parsed);
        }));
    return written != entity_notes::Written::Unchanged;
  };
  std::uint64_t people = 0;
  for (const auto& note : detail::note_files(entity_root / "people")) {
    // T appears in no parameter and cannot be deduced, so operator() is named in order to pass it.
    auto changed = set_best.operator()<PersonEntityFrontmatter>(
        note, [&](const PersonEntityFrontmatter& fm) -> Result<std::optional<std::string>> {
          // The match is on the exact name in the note, not on its slug; a note renamed by hand
          // finds no photo here and keeps the one it has.
          auto it = best.find(fm.name);
          if (it == best.end()) return std::nullopt;
          return it->second;
        });
    if (!changed) return fail(std::move(changed.error()));
    // The bool adds 0 or 1. Changes to places are not added, so the log line speaks of people
    // only.
    people += *changed;
  }
  for (const auto& note : detail::note_files(entity_root / "places")) {
    auto changed = set_best.operator()<PlaceEntityFrontmatter>(
        note, [&](const PlaceEntityFrontmatter& fm) -> Result<std::optional<std::string>> {
          auto photo = registry::best_locality_photo(index, identity_id, fm.locality);
          // A lookup that gives nothing leaves this place's note alone, and the loop goes on to
          // the next.
          if (!photo) return std::nullopt;
          return std::move(*photo);
        });
    if (!changed) return fail(std::move(changed.error()));
  }
  logger()->info("Assigned best photos to {} person entities", people);
  return {};
}

}  // namespace qm::entity_generator
