// The library steps of an entity generation run that write only the index:
// opening the library, matching its photos to the identity's rows, the
// people, camera and photo-fact backfills, and the social-graph cache.

#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "registry/index.hpp"
#include "registry/photos_db.hpp"
#include "registry/social_graph.hpp"
#include "services/entities/entity_generator_internal.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using detail::logger;
using photos_db::PhotosDb;
using detail::ms_since;

namespace {

// Reads the macOS Photos library and writes what it finds into the registry index, without
// touching any note. Opening the library comes first, and a missing or unreadable one gives a null
// pointer rather than an error. The three backfills then translate library photo ids into registry
// rows through library_to_registry_map and pass on only the photos that reach a row. The
// social-graph cache works on names and titles instead, so it needs no such map, and it is rebuilt
// only when the identity has no yearly rows.
constexpr std::string_view kPhotosDbTail =
    "/Pictures/Photos Library.photoslibrary/database/Photos.sqlite";

// Titles of moments that are holidays or retrospectives, not places.
bool is_holiday_title(std::string_view title) {
  // Entries must be lower-case, as they are searched for in the lower-cased title. A match
  // anywhere is enough, so "Christmas in Berlin" is dropped as well.
  static constexpr std::string_view kWords[] = {
      "christmas", "easter",   "new year",  "midsummer",      "may day",
      "halloween", "birthday", "valentine", "over the years", "best of"};
  const std::string lower = unicode::to_lower(title);
  for (auto word : kWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string trim_marks(std::string_view text) {
  // White space and the direction marks U+200E and U+200F, at both ends.
  static constexpr std::string_view kMarks[] = {"\u200e", "\u200f"};
  // White space and marks can be nested, so the passes repeat until one removes no mark. With a
  // mark, a space and another mark in front of a name, one pass could uncover what only the next
  // can take off.
  bool changed = true;
  while (changed) {
    changed = false;
    text = unicode::trim_white_space(text);
    for (auto m : kMarks) {
      if (text.starts_with(m)) text.remove_prefix(m.size()), changed = true;
      if (text.ends_with(m)) text.remove_suffix(m.size()), changed = true;
    }
  }
  return std::string(text);
}

}  // namespace

// Null means that there is no library to read, which callers must check for. An error is kept for
// a database that opened but whose busy timeout could not be set.
Result<std::unique_ptr<PhotosDb>> open_photos_db() {
  const char* home = std::getenv("HOME");
  const std::string path = std::string(home ? home : "") + std::string(kPhotosDbTail);
  std::error_code ec;
  // Looks at the path itself without following a link. Any other error of the check, such as a
  // folder that may not be entered, is also treated as not found.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec) {
    logger()->warn("Photos database not found at {}", path);
    return nullptr;
  }
  auto db = photos_db::open_read_only(path, std::chrono::seconds(10));
  if (!db) {
    if (db.error().failure == photos_db::OpenFailure::CannotOpen) {
      logger()->warn("Failed to open Photos database (permission denied?): {}", db.error().message);
      return nullptr;
    }
    return fail(fmt::format("Failed to set the Photos database's busy timeout: {}", db.error().message));
  }
  return std::make_unique<PhotosDb>(std::move(*db));
}

// Gives a map from the library's photo id to the registry's photo_uuid. Photos that match no row
// are left out, so callers skip an id that is not found.
Result<PhotoMap> library_to_registry_map(PhotosDb& library, const RegistryIndex& index,
                                         const std::string& identity_id) {
  const auto photos = QM_TRY(photos_db::asset_keys(library));
  const auto rows = QM_TRY(registry::photo_keys(index, identity_id));
  std::unordered_map<std::string, bool> known;
  std::unordered_map<std::string, std::string> by_guid;
  for (const auto& row : rows) {
    known.emplace(row.photo_uuid, true);
    if (!row.cloud_identifier) continue;
    // Only the part before the first ":" is compared with the library's GUID: "ABC:001:xyz" gives
    // "ABC", and an identifier without a colon is used whole.
    std::string guid = row.cloud_identifier->substr(0, row.cloud_identifier->find(':'));
    // When several rows share a GUID, emplace keeps the first.
    if (!guid.empty()) by_guid.emplace(std::move(guid), row.photo_uuid);
  }
  PhotoMap map;
  std::size_t through_guid = 0;
  for (const auto& [uuid, guid] : photos) {
    // An equal id wins over the GUID, which is tried only for photos the registry does not know by
    // their own id.
    if (known.contains(uuid)) {
      map[uuid] = uuid;
    } else if (guid) {
      if (auto it = by_guid.find(*guid); it != by_guid.end()) {
        map[uuid] = it->second;
        ++through_guid;
      }
    }
  }
  logger()->info(
      "Photos.sqlite \u2192 registry: {} of {} library photos reach a row ({} through the iCloud "
      "GUID)",
      map.size(), photos.size(), through_guid);
  return map;
}

Status backfill_people_on_assets(PhotosDb& library, const RegistryIndex& index,
                                 const std::string& identity_id) {
  // This count spares the face query and the id map when no item lacks people.
  const int64_t waiting = registry::count_items_without_people(index, identity_id);
  if (waiting == 0) {
    logger()->debug("backfill_people_on_assets: all assets already have people, skipping");
    return {};
  }
  logger()->info("backfill_people_on_assets: {} assets need people backfill", waiting);
  auto faces = QM_TRY(photos_db::named_people_per_asset(library));
  if (faces.empty()) return {};
  const auto map = QM_TRY(library_to_registry_map(library, index, identity_id));
  std::vector<std::pair<std::string, std::string>> updates;
  // Faces on photos without a registry row are dropped here; the others are passed on under the
  // row's own id.
  for (auto& [uuid, names] : faces)
    if (auto it = map.find(uuid); it != map.end()) updates.emplace_back(it->second, names);
  const uint64_t total = QM_TRY(registry::fill_empty_people(index, identity_id, updates));
  if (total > 0)
    logger()->info("Backfilled people field on {} assets (from {} face mappings)", total,
                   faces.size());
  return {};
}

Status backfill_camera_info_on_assets(PhotosDb& library, const RegistryIndex& index,
                                      const std::string& identity_id) {
  registry::DeviceMap cameras;
  for (auto& row : QM_TRY(photos_db::asset_cameras(library)))
    cameras[row.uuid] = {std::move(row.make), std::move(row.model)};
  const auto map = QM_TRY(library_to_registry_map(library, index, identity_id));
  // The cameras come keyed by library id, but the index knows its rows by photo_uuid, so the keys
  // are swapped before writing.
  registry::DeviceMap rekeyed;
  for (auto& [uuid, camera] : cameras)
    if (auto it = map.find(uuid); it != map.end()) rekeyed[it->second] = camera;
  // Empty both when the library has no camera rows and when none of them maps to a registry row;
  // neither is an error.
  if (rekeyed.empty()) {
    logger()->info("backfill_camera_info_on_assets: no camera EXIF rows in Photos.sqlite");
    return {};
  }
  const uint64_t changed = QM_TRY(registry::set_device(index, rekeyed, identity_id));
  logger()->info("Camera EXIF backfill: {} registry rows matched ({} Photos.sqlite entries scanned)",
                 changed, rekeyed.size());
  return {};
}

Status backfill_photo_facts(PhotosDb& library, const RegistryIndex& index,
                            const std::string& identity_id) {
  const auto map = QM_TRY(library_to_registry_map(library, index, identity_id));
  std::vector<registry::PhotoFacts> facts;
  // Each row is cleaned in place and turned into one PhotoFacts. The bundle and the display name
  // must be cleaned before the origin is chosen, because a bundle that counts as absent sends the
  // choice on to kind, subtype and imported_by.
  for (auto& row : QM_TRY(photos_db::asset_facts(library))) {
        const std::string& uuid = row.uuid;
        const int64_t kind = row.kind, subtype = row.subtype;
        const auto lat = row.latitude, lon = row.longitude;
        const auto offset = row.utc_offset;
        const auto& zone = row.time_zone;
        const auto imported_by = row.imported_by;
        auto& bundle = row.imported_by_bundle;
        auto& display = row.imported_by_name;
        auto& title = row.moment_title;
        auto mapped = map.find(uuid);
        if (mapped == map.end()) continue;
        if (bundle) {
          std::string b(unicode::trim_white_space(*bundle));
          // Placeholder values count as no bundle: an empty text, a single NUL byte, "0", and a
          // backslash followed by "0". The NUL needs its explicit length, since a string view made
          // from the plain literal would be empty.
          if (b.empty() || b == std::string_view("\0", 1) || b == "0" || b == "\\0")
            bundle.reset();
          else
            bundle = std::move(b);
        }
        if (display) {
          // A name made up only of white space and direction marks becomes none, so that value_or
          // below falls back to the default app name.
          display = trim_marks(*display);
          if (display->empty()) display.reset();
        }
        registry::PhotoFacts f;
        f.photo_uuid = mapped->second;
        f.utc_offset = offset;
        if (zone && !zone->empty()) f.time_zone = zone;
        f.live_photo = kind == 0 && subtype == 2;
        // The null checks come first, so the values are read only when both exist. A coordinate of
        // -180 or less counts as missing, as does exactly 0, 0; latitude 0 with longitude 10 is
        // still a location.
        f.no_location = !lat || !lon || *lon <= -180.0 || *lat <= -180.0 ||
                        (*lat == 0.0 && *lon == 0.0);
        if (title) {
          std::string t(unicode::trim_white_space(*title));
          if (!t.empty()) f.location_name = std::move(t);
        }
        if (bundle) {
          const std::string& b = *bundle;
          // Sets the three fields that belong together, so that a photo marked as received also
          // has an origin and an app.
          auto received = [&](std::string origin, std::string app) {
            f.origin = std::move(origin);
            f.origin_app = std::move(app);
            f.received = true;
          };
          // A bundle outranks the numeric fields, which are looked at only when there is none. An
          // unlisted bundle counts as received from an app, shown by its display name or else by
          // the bundle id itself.
          if (b == "com.apple.camera") f.origin = "camera";
          else if (b == "com.apple.Photos" || b == "com.apple.mobileslideshow") f.origin = "imported";
          else if (b == "com.apple.springboard" || b == "com.apple.screenshotsyncd")
            f.origin = "screenshot";
          else if (b == "com.apple.sharingd") received("airdrop", "AirDrop");
          else if (b == "com.apple.MobileSMS") received("messages", display.value_or("Messages"));
          else if (b == "net.whatsapp.WhatsApp") received("whatsapp", display.value_or("WhatsApp"));
          else received("app", display.value_or(b));
        } else if (kind == 0 && subtype == 10) {
          f.origin = "screenshot";
        } else if (imported_by == 1 || imported_by == 2) {
          f.origin = "camera";
        } else if (imported_by == 8) {
          f.origin = "screenshot";
        } else {
          f.origin = "unknown";
        }
        facts.push_back(std::move(f));
  }
  const uint64_t reached = QM_TRY(registry::upsert_photo_facts(index, facts));
  std::size_t live = 0, received = 0, no_location = 0, named = 0;
  for (const auto& f : facts) {
    live += f.live_photo;
    received += f.received;
    no_location += f.no_location;
    named += f.location_name.has_value();
  }
  logger()->info(
      "Photo facts: {} photos from Photos.sqlite reach {} registry rows ({} Live Photos, {} "
      "received, {} with no coordinate, {} with a place name)",
      facts.size(), reached, live, received, no_location, named);
  return {};
}

// Searches the archive's flat "$objects" list for a string of exactly two capitals A to Z. The key
// that such a string belongs to is not checked, and the last match wins. Bytes that do not parse,
// or parse to another shape, give none.
std::optional<std::string> country_code_from_reverse_location(std::string_view bytes) {
  // plist_from_memory takes a 32-bit length, so a larger input is refused rather than cut short by
  // the cast.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  // Frees the whole tree on each return. The nodes fetched below belong to it and must not be
  // freed on their own.
  std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t objects = plist_dict_get_item(root, "$objects");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY) return std::nullopt;
  std::optional<std::string> code;
  const uint32_t n = plist_array_get_size(objects);
  for (uint32_t i = 0; i < n; ++i) {
    plist_t item = plist_array_get_item(objects, i);
    if (!item || plist_get_node_type(item) != PLIST_STRING) continue;
    char* text = nullptr;
    plist_get_string_val(item, &text);
    if (!text) continue;
    // plist_get_string_val hands over an allocated copy, so the text is taken into a std::string
    // and then freed before any test can skip ahead.
    std::string value(text);
    std::free(text);
    if (value.size() == 2 && value[0] >= 'A' && value[0] <= 'Z' && value[1] >= 'A' &&
        value[1] <= 'Z')
      code = std::move(value);
  }
  return code;
}

Status populate_social_graph_cache(PhotosDb& library, const RegistryIndex& index,
                                   const std::string& identity_id) {
  const auto start = std::chrono::steady_clock::now();
  // One cached yearly row is enough to skip the rebuild, so later photos do not enter the cache
  // through this step while such rows exist. If the count cannot be read, the rebuild goes ahead.
  if (auto cached = registry::social_graph_yearly_rows(index, identity_id); cached && *cached > 0) {
    logger()->info(
        "[social_graph_cache] {} entries already cached for {}, skipping expensive rebuild",
        *cached, identity_id);
    return {};
  }
  logger()->info("[social_graph_cache] Cache empty for {}, doing full rebuild from Photos.sqlite...",
                 identity_id);
  // The library is read first, without the index's lock; the rows then
  // replace the identity's cache in one transaction.
  registry::SocialGraphRows rows;
  auto phase = std::chrono::steady_clock::now();
  for (auto& row : QM_TRY(photos_db::faces_per_year(library)))
    rows.yearly.push_back({std::move(row.name), row.year, row.count});
  logger()->info("[social_graph_cache] yearly_counts: {}ms", ms_since(phase));
  phase = std::chrono::steady_clock::now();
  // The two orders of one pair (by which face has the smaller key) add up.
  std::map<std::tuple<std::string, std::string, int32_t>, uint64_t> pairs;
  for (auto& row : QM_TRY(photos_db::pairs_per_year(library))) {
    std::string a = std::move(row.first), b = std::move(row.second);
    if (b < a) std::swap(a, b);
    pairs[{std::move(a), std::move(b), row.year}] += row.count;
  }
  // Totals are summed in 64 bits and capped at the largest 32-bit value, as a plain cast would
  // wrap round to a small number.
  for (auto& [key, count] : pairs)
    rows.pairs.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key),
                          static_cast<uint32_t>(std::min<uint64_t>(
                              count, std::numeric_limits<uint32_t>::max()))});
  logger()->info("[social_graph_cache] cooccurrence: {}ms", ms_since(phase));
  phase = std::chrono::steady_clock::now();
  for (auto& row : QM_TRY(photos_db::moment_months(library)))
    if (!is_holiday_title(row.title))
      rows.places.push_back({std::move(row.title), std::move(row.month), row.count});
  logger()->info("[social_graph_cache] places: {}ms", ms_since(phase));
  phase = std::chrono::steady_clock::now();
  // Moments without a readable code are skipped, and for a repeated title the last code wins.
  // Holiday titles are not filtered here, so `countries` can hold titles that `places` does not.
  for (auto& row : QM_TRY(photos_db::moment_locations(library)))
    if (auto code = country_code_from_reverse_location(row.reverse_location))
      rows.countries[std::move(row.title)] = std::move(*code);
  logger()->info("[social_graph_cache] place_countries: {}ms ({} codes)", ms_since(phase),
                 rows.countries.size());
  // All four reads have succeeded by now. A failure in any of them returns earlier and leaves the
  // index as it was.
  QM_TRY(registry::replace_social_graph(index, identity_id, rows, 5));
  logger()->info("[social_graph_cache] TOTAL populate: {}ms", ms_since(start));
  return {};
}

}  // namespace qm::entity_generator
