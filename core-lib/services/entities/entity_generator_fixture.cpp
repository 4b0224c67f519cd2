// The entity run of a demo identity: its people, places, devices, social
// graph and groups come from the photo manifest shipped with its dataset.

#include <unicode/unistr.h>

#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/unicode.hpp"
#include "records/entity_frontmatter.hpp"
#include "registry/social_graph.hpp"
#include "services/entities/entity_generator_internal.hpp"
#include "services/media/photos_fixture.hpp"
#include "utils/slug.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using namespace entity_frontmatter;
using detail::logger;

namespace {

// Turns a photo manifest into entity notes and social-graph rows for one demo identity. The
// manifest is first folded into a tally of people, pairs, places and cameras, each with its time
// span, and the last tally is shared between runs behind a mutex. The generator then writes the
// notes of people, places and devices from that tally, replaces the identity's social graph in the
// index, and has the group notes made last. Names made by humanize_id link the parts: people,
// pairs and the owner of the devices must all go through it to match.
struct Span {
  std::string earliest, latest, best_photo;
  std::uint64_t photos = 0;
  // Times are compared as text, which follows time order only while all of them share one format
  // with the largest unit first. The best photo is the one with the earliest time; on a tie the
  // photo added first stays.
  void add(const std::string& at, const std::string& photo) {
    // The first photo sets all three strings, as an empty `earliest` would sort before every real
    // time and never be replaced.
    if (photos++ == 0) {
      earliest = latest = at;
      best_photo = photo;
      return;
    }
    if (at < earliest) earliest = at, best_photo = photo;
    if (at > latest) latest = at;
  }
};

struct Person {
  std::string name;
  Span span;
  // Photos whose time has no readable year are missing here but still count in the span, so these
  // numbers can add up to less than span.photos.
  std::map<int32_t, std::uint32_t> per_year;
};

struct Place {
  Span span;
  std::map<std::string, std::uint32_t> per_month;
};

// Reads the first four characters, a sign being one of them: "2023-07-14" gives 2023, and "202a"
// or "202" gives none.
std::optional<int32_t> year_of(const std::string& datetime) {
  if (datetime.size() < 4) return std::nullopt;
  std::string_view digits(datetime.data(), 4);
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading "+".
  if (digits[0] == '+' || digits[0] == '-') negative = digits[0] == '-', digits.remove_prefix(1);
  int32_t year = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), year);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return negative ? -year : year;
}

// Cuts a time down to its month (7) or day (10): "2024-05-01T10:00" gives "2024-05" or
// "2024-05-01". A text that is too short gives none rather than a partial value.
std::optional<std::string> prefix(const std::string& text, std::size_t n) {
  if (text.size() < n) return std::nullopt;
  return text.substr(0, n);
}

// What a run takes from a manifest: its people, the pairs seen together in
// a year, its places and its cameras.
struct ManifestTally {
  std::size_t entries = 0;
  // Keyed by the id in the cast list, whereas `pairs` is keyed by the humanized names, smaller
  // name first, and the year.
  std::map<std::string, Person> people;
  std::map<std::tuple<std::string, std::string, int32_t>, std::uint32_t> pairs;
  std::map<std::string, Place> places;
  std::map<std::string, Span> devices;
};

ManifestTally tally_manifest(const std::vector<photos_fixture::ManifestEntry>& manifest) {
  ManifestTally t;
  t.entries = manifest.size();
  for (const auto& entry : manifest) {
    const std::string photo = photos_fixture::sha256_id(entry.file);
    const auto year = year_of(entry.datetime);
    // An entry without a cast still counts for its place and its camera.
    const std::vector<std::string> cast = entry.cast.value_or(std::vector<std::string>{});
    for (const auto& id : cast) {
      auto& p = t.people[id];
      if (p.span.photos == 0) p.name = humanize_id(id);
      p.span.add(entry.datetime, photo);
      if (year) ++p.per_year[*year];
    }
    if (year)
      for (std::size_t i = 0; i < cast.size(); ++i)
        for (std::size_t k = i + 1; k < cast.size(); ++k) {
          std::string a = humanize_id(cast[i]), b = humanize_id(cast[k]);
          // Ordering the names makes "Ben, Anna" and "Anna, Ben" count under one key.
          if (b < a) std::swap(a, b);
          ++t.pairs[{std::move(a), std::move(b), *year}];
        }
    auto& place = t.places[entry.location.name];
    place.span.add(entry.datetime, photo);
    if (auto month = prefix(entry.datetime, 7)) ++place.per_month[*month];
    t.devices[entry.camera].add(entry.datetime, photo);
  }
  return t;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// A refresh with an unchanged manifest (the usual case: it ships with the
// dataset) reuses the last tally instead of reading tens of thousands of
// YAML items again. The key is the file's content, not its times, so a
// rewrite within one clock tick is never missed.
Result<std::shared_ptr<const ManifestTally>> manifest_tally(const fs::path& dataset_root,
                                                            std::string_view identity_id) {
  // Holds a single tally, so runs that alternate between two identities parse the manifest each
  // time.
  struct Last {
    fs::path path;
    Digest digest{};
    std::shared_ptr<const ManifestTally> tally;
  };
  static std::mutex mutex;
  static Last last;
  const fs::path path = photos_fixture::manifest_path(dataset_root, identity_id);
  const std::string text = QM_TRY(photos_fixture::read_photo_manifest_text(path));
  Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  {
    // The lock covers only the look at `last`, not the parsing. Two runs may thus parse the same
    // text at once; each gets a correct tally and the later one stays cached.
    std::lock_guard lock(mutex);
    if (last.tally && last.path == path && last.digest == digest) return last.tally;
  }
  auto entries = QM_TRY(photos_fixture::parse_photo_manifest(text, path));
  auto tally = std::make_shared<const ManifestTally>(tally_manifest(entries));
  std::lock_guard lock(mutex);
  // Reached only after a successful parse, so a broken manifest leaves the earlier tally in place.
  // Runs still using a replaced tally keep it alive through their own shared pointer.
  last = {path, digest, tally};
  return tally;
}

}  // namespace

// Each "-" or "_" becomes one space and each piece gets a capital: "anna-maria_k" gives "Anna
// Maria K". Separators at the front or in a row are not merged, so "-anna" gives " Anna".
std::string humanize_id(std::string_view id) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto cut = id.find_first_of("-_", start);
    std::string_view piece = id.substr(start, cut == std::string_view::npos ? id.npos : cut - start);
    if (!out.empty() || start > 0) out += ' ';
    if (!piece.empty()) {
      // The first character upper-cased in full (ß gives SS), the rest kept.
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(
          icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
      // Moves by a whole code point, as a character outside the basic plane takes two UTF-16
      // units.
      const int32_t first_len = u.moveIndex32(0, 1);
      icu::UnicodeString head(u, 0, first_len);
      head.toUpper();
      std::string head_text;
      head.toUTF8String(head_text);
      // The lead byte tells how many UTF-8 bytes the first character takes, so that the rest of
      // the piece can be copied unchanged. For "ße" the lead byte 0xC3 means two bytes: they are
      // dropped, "SS" is put in their place and "e" follows.
      std::size_t first_bytes = 1;
      auto lead = static_cast<unsigned char>(piece[0]);
      if (lead >= 0xF0) first_bytes = 4;
      else if (lead >= 0xE0) first_bytes = 3;
      else if (lead >= 0xC0) first_bytes = 2;
      out += head_text;
      // The min matters for a piece that ends inside a character, since substr throws when its
      // start lies past the end.
      out += piece.substr(std::min(first_bytes, piece.size()));
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

// Looks for known words anywhere in the lower-cased name, so "Kreuzberg, Berlin" gives "DE". An
// empty answer means that no word matched, and the social-graph rows leave such a place out of
// their countries.
std::string fixture_place_country(std::string_view place) {
  const std::string lower = unicode::to_lower(place);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("berlin") || has("bavaria") || has("frankenjura") || has("kreuzberg") || has("mitte"))
    return "DE";
  if (has("madrid")) return "ES";
  if (has("helsinki")) return "FI";
  if (has("manchester") || has("london")) return "GB";
  if (has("stockholm")) return "SE";
  return "";
}

Result<EntityGenerationStats> generate_fixture_entities(const fs::path& registry_dir,
                                                        const std::string& identity_id,
                                                        const fs::path& dataset_root,
                                                        const RegistryIndex& index) {
  const fs::path root = registry_dir / identity_id;
  auto manifest = manifest_tally(dataset_root, identity_id);
  if (!manifest)
    return fail(std::move(manifest.error())
                    .context(fmt::format("load fixture manifest for {}", identity_id)));
  EntityGenerationStats stats;
  // Returns before any folder or note is written, so an empty manifest also leaves the existing
  // social graph as it is.
  if ((*manifest)->entries == 0) {
    logger()->warn("Fixture entity generation: manifest empty for {}", identity_id);
    return stats;
  }
  // Binds the members of ManifestTally in the order of their declaration, so a member added or
  // moved there must be added or moved here too. The names refer into the shared tally, which
  // `manifest` keeps alive.
  const auto& [entries, people, pairs, places, devices] = **manifest;
  // The identity's own person: its id up to the first "-".
  const std::string own_id = identity_id.substr(0, identity_id.find('-'));
  // Made the same way as a person's slug below, so that the devices' owner matches the slug of the
  // identity's own person.
  const std::string owner_slug = slug::slugify_ascii(humanize_id(own_id));

  std::map<std::string, std::map<std::string, std::uint64_t>> companions;
  for (const auto& [key, count] : pairs) {
    // Each pair is entered from both sides and summed over the years: Anna and Ben with 3 photos
    // in 2022 and 4 in 2023 give 7 under either name.
    companions[std::get<0>(key)][std::get<1>(key)] += count;
    companions[std::get<1>(key)][std::get<0>(key)] += count;
  }
  CreatedUpdated person_counts, place_counts, device_counts;
  QM_TRY(detail::make_folder(root / "people"));
  for (const auto& [id, p] : people) {
    PersonEntityFrontmatter fm;
    fm.name = p.name;
    fm.slug = slug::slugify_ascii(p.name);
    fm.first_seen = p.span.earliest;
    fm.last_seen = p.span.latest;
    fm.photo_count = p.span.photos;
    fm.is_me = id == own_id;
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (const auto& [other, total] : companions[p.name]) ranked.emplace_back(total, other);
    // Highest total first, and names in order on a tie, so that the same manifest gives the same
    // list, cut to ten, on each run.
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i)
      fm.co_occurs_with.push_back(ranked[i].second);
    fm.best_photo_uuid = p.span.best_photo;
    fm.confidence = Confidence::High;
    fm.source_evidence = {fmt::format("Demo fixture ({} photos)", p.span.photos)};
    const fs::path note = entity_notes::entity_note_path_for_slug(root / "people", fm.slug);
    QM_TRY(detail::save_note<PersonEntityFrontmatter>(
        index, note,
        [&](const std::optional<std::string>&) {
          // The current text is ignored: the record comes from the manifest alone, with an empty
          // body.
          return Result<std::optional<detail::ParsedNote<PersonEntityFrontmatter>>>(
              detail::ParsedNote<PersonEntityFrontmatter>{fm, ""});
        },
        &person_counts));
  }
  QM_TRY(detail::make_folder(root / "places"));
  for (const auto& [name, place] : places) {
    PlaceEntityFrontmatter fm;
    fm.name = fm.locality = name;
    fm.slug = slug::slugify_ascii(name);
    fm.country = fixture_place_country(name);
    fm.first_visit = prefix(place.span.earliest, 10);
    fm.last_visit = prefix(place.span.latest, 10);
    // Counts the months with photos, not the photos: twelve in May and three in July of one year
    // make 2 visits.
    fm.visit_count = place.per_month.size();
    fm.photo_count = place.span.photos;
    fm.best_photo_uuid = place.span.best_photo;
    fm.confidence = Confidence::High;
    fm.source_evidence = {fmt::format("Demo fixture ({} photos)", place.span.photos)};
    const fs::path note = entity_notes::entity_note_path_for_slug(root / "places", fm.slug);
    QM_TRY(detail::save_note<PlaceEntityFrontmatter>(
        index, note,
        [&](const std::optional<std::string>&) {
          return Result<std::optional<detail::ParsedNote<PlaceEntityFrontmatter>>>(
              detail::ParsedNote<PlaceEntityFrontmatter>{fm, ""});
        },
        &place_counts));
  }
  QM_TRY(detail::make_folder(root / "devices"));
  for (const auto& [camera, span] : devices) {
    auto [make, model] = device_from_camera_slug(camera);
    DeviceEntityFrontmatter fm;
    // The make stays unset for a camera whose slug tells none, and the name is then the model
    // alone.
    if (!make.empty()) fm.make = make;
    fm.model = model;
    fm.name = make.empty() ? model : fmt::format("{} {}", make, model);
    fm.slug = slug::slugify_ascii(fm.name);
    fm.first_seen = prefix(span.earliest, 10);
    fm.last_seen = prefix(span.latest, 10);
    fm.primary_owner = owner_slug;
    fm.photo_count = span.photos;
    fm.confidence = Confidence::Medium;
    const fs::path note = entity_notes::entity_note_path_for_slug(root / "devices", fm.slug);
    QM_TRY(detail::save_note<DeviceEntityFrontmatter>(
        index, note,
        [&](const std::optional<std::string>&) {
          return Result<std::optional<detail::ParsedNote<DeviceEntityFrontmatter>>>(
              detail::ParsedNote<DeviceEntityFrontmatter>{fm, ""});
        },
        &device_counts));
  }

  registry::SocialGraphRows rows;
  for (const auto& [id, p] : people)
    for (const auto& [year, count] : p.per_year) rows.yearly.push_back({p.name, year, count});
  for (const auto& [key, count] : pairs)
    rows.pairs.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
  for (const auto& [name, place] : places) {
    for (const auto& [month, count] : place.per_month) rows.places.push_back({name, month, count});
    if (auto code = fixture_place_country(name); !code.empty()) rows.countries[name] = code;
  }
  // Comes after the notes, so a failure here ends the run with the notes already saved.
  QM_TRY(registry::replace_social_graph(index, identity_id, rows, 0));

  auto groups = generate_group_entities(root, index, identity_id);
  // Failed groups only cost a warning: the run still succeeds, with the group counts left
  // untouched.
  if (!groups)
    logger()->warn("Fixture group generation failed for {}: {}", identity_id,
                   groups.error().display());
  stats.people_created = person_counts.created;
  stats.people_updated = person_counts.updated;
  stats.places_created = place_counts.created;
  stats.places_updated = place_counts.updated;
  stats.devices_created = device_counts.created;
  stats.devices_updated = device_counts.updated;
  if (groups) {
    stats.groups_created = groups->created;
    stats.groups_updated = groups->updated;
  }
  logger()->info("Fixture entity generation complete for {}: {} people, {} places, {} devices, {} groups",
                 identity_id, people.size(), places.size(), devices.size(),
                 groups ? groups->created + groups->updated : 0);
  return stats;
}

}  // namespace qm::entity_generator
