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
#include "registry/social_graph.hpp"
#include "services/entity_generator_internal.hpp"
#include "services/photo_library.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using photo_library::RowReader;
using detail::logger;
using detail::ms_since;

namespace {

constexpr std::string_view kPhotosDbTail =
    "/Pictures/Photos Library.photoslibrary/database/Photos.sqlite";

// A count read as an unsigned 32-bit integer; the row is skipped otherwise.
uint32_t count_of(RowReader& r, int i) {
  // Checked before the cast, which would otherwise wrap: 4294967296 would turn into 0.
  auto v = r.required_integer(i);
  if (v < 0 || v > std::numeric_limits<uint32_t>::max()) throw std::runtime_error("count range");
  return static_cast<uint32_t>(v);
}

// Throws outside the signed 32-bit range instead of cutting the value down, in the same way as
// count_of.
int32_t year_of(RowReader& r, int i) {
  auto v = r.required_integer(i);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw std::runtime_error("year range");
  return static_cast<int32_t>(v);
}

// Titles of moments that are holidays or retrospectives, not places.
bool is_holiday_title(std::string_view title) {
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
  // Taking off a mark can uncover white space and the other way round, so the passes repeat until
  // no mark is found. For U+200E, " Chat ", U+200F the first pass removes both marks, the second
  // trims the spaces and ends the loop. Marks inside the text stay.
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

// Has three outcomes: an open database, null when it is missing or cannot be opened, and an error
// when the timeout cannot be set. The other functions here take a reference, so the caller must
// rule out null first.
Result<std::unique_ptr<SQLite::Database>> open_photos_db() {
  const char* home = std::getenv("HOME");
  const std::string path = std::string(home ? home : "") + std::string(kPhotosDbTail);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec) {
    logger()->warn("Photos database not found at {}", path);
    return nullptr;
  }
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY);
  } catch (const std::exception& e) {
    logger()->warn("Failed to open Photos database (permission denied?): {}", e.what());
    return nullptr;
  }
  try {
    // Ten seconds in SQLite's milliseconds, so a short lock held by another connection makes a
    // query wait instead of failing.
    db->setBusyTimeout(10000);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to set the Photos database's busy timeout: {}", e.what()));
  }
  return db;
}

// Maps a library UUID to the photo_uuid of the identity's row. The backfills use it to rekey what
// they read, and library photos without a row are simply absent from it.
Result<PhotoMap> library_to_registry_map(SQLite::Database& library, const RegistryIndex& index,
                                         const std::string& identity_id) {
  std::vector<std::pair<std::string, std::optional<std::string>>> photos;
  QM_TRY(photo_library::for_each_row(
      library, "SELECT ZUUID, ZCLOUDASSETGUID FROM ZASSET WHERE ZUUID IS NOT NULL",
      [&](RowReader& r) { photos.emplace_back(r.required(0), r.text(1)); }));
  const auto rows = QM_TRY(registry::photo_keys(index, identity_id));
  std::unordered_map<std::string, bool> known;
  // emplace keeps the first entry, so when two rows share a GUID the earlier one in the list is
  // used.
  std::unordered_map<std::string, std::string> by_guid;
  for (const auto& row : rows) {
    known.emplace(row.photo_uuid, true);
    if (!row.cloud_identifier) continue;
    // Only the part before the first colon is compared: "ABC:001:xyz" becomes "ABC". Without a
    // colon the whole identifier is kept.
    std::string guid = row.cloud_identifier->substr(0, row.cloud_identifier->find(':'));
    if (!guid.empty()) by_guid.emplace(std::move(guid), row.photo_uuid);
  }
  PhotoMap map;
  std::size_t through_guid = 0;
  for (const auto& [uuid, guid] : photos) {
    // A direct UUID match wins; the GUID is tried only for photos whose UUID the index does not
    // have. Two library photos can therefore reach the same row.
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

Status backfill_people_on_assets(SQLite::Database& library, const RegistryIndex& index,
                                 const std::string& identity_id) {
  // Counted first, so that an index with nothing to fill avoids the join over all faces.
  const int64_t waiting = registry::count_items_without_people(index, identity_id);
  if (waiting == 0) {
    logger()->debug("backfill_people_on_assets: all assets already have people, skipping");
    return {};
  }
  logger()->info("backfill_people_on_assets: {} assets need people backfill", waiting);
  std::vector<std::pair<std::string, std::string>> faces;
  // One row per photo, with its distinct names joined by SQLite's default comma, such as
  // "Anna,Ben". Faces without a named person do not appear.
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT a.ZUUID, GROUP_CONCAT(DISTINCT p.ZDISPLAYNAME) as people FROM ZDETECTEDFACE f JOIN "
      "ZPERSON p ON f.ZPERSONFORFACE = p.Z_PK JOIN ZASSET a ON a.Z_PK = f.ZASSETFORFACE WHERE "
      "p.ZDISPLAYNAME IS NOT NULL AND p.ZDISPLAYNAME != '' GROUP BY a.ZUUID",
      [&](RowReader& r) { faces.emplace_back(r.required(0), r.required(1)); }));
  // Leaves before the map is built, which would read every asset of the library for nothing.
  if (faces.empty()) return {};
  const auto map = QM_TRY(library_to_registry_map(library, index, identity_id));
  std::vector<std::pair<std::string, std::string>> updates;
  // The names move from the library's UUID to the row's own; photos without a row are dropped.
  for (auto& [uuid, names] : faces)
    if (auto it = map.find(uuid); it != map.end()) updates.emplace_back(it->second, names);
  const uint64_t total = QM_TRY(registry::fill_empty_people(index, identity_id, updates));
  if (total > 0)
    logger()->info("Backfilled people field on {} assets (from {} face mappings)", total,
                   faces.size());
  return {};
}

// Reads make and model per library photo, rekeys them to the identity's rows and hands them over
// in one call. The query asks for a model but not for a make, so the make may be none.
Status backfill_camera_info_on_assets(SQLite::Database& library, const RegistryIndex& index,
                                      const std::string& identity_id) {
  registry::DeviceMap cameras;
  // An empty or unreadable value becomes none by itself, so a bad make does not cost the photo its
  // model.
  auto non_empty = [](RowReader& r, int i) -> std::optional<std::string> {
    try {
      auto v = r.text(i);
      if (v && v->empty()) return std::nullopt;
      return v;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT a.ZUUID, e.ZCAMERAMAKE, e.ZCAMERAMODEL FROM ZEXTENDEDATTRIBUTES e JOIN ZASSET a ON "
      "a.Z_PK = e.ZASSET WHERE e.ZCAMERAMODEL IS NOT NULL AND e.ZCAMERAMODEL != '' AND a.ZUUID IS "
      "NOT NULL",
      [&](RowReader& r) {
        auto uuid = r.required(0);
        cameras[uuid] = {non_empty(r, 1), non_empty(r, 2)};
      }));
  const auto map = QM_TRY(library_to_registry_map(library, index, identity_id));
  registry::DeviceMap rekeyed;
  // When several library photos reach one row, the last one visited replaces the others.
  for (auto& [uuid, camera] : cameras)
    if (auto it = map.find(uuid); it != map.end()) rekeyed[it->second] = camera;
  if (rekeyed.empty()) {
    logger()->info("backfill_camera_info_on_assets: no camera EXIF rows in Photos.sqlite");
    return {};
  }
  const uint64_t changed = QM_TRY(registry::set_device(index, rekeyed, identity_id));
  logger()->info("Camera EXIF backfill: {} registry rows matched ({} Photos.sqlite entries scanned)",
                 changed, rekeyed.size());
  return {};
}

// Gathers one PhotoFacts for each library photo that has a row, then stores them all in a single
// call. Nothing is stored when the map or the query fails.
Status backfill_photo_facts(SQLite::Database& library, const RegistryIndex& index,
                            const std::string& identity_id) {
  const auto map = QM_TRY(library_to_registry_map(library, index, identity_id));
  std::vector<registry::PhotoFacts> facts;
  // Used for the three descriptive texts, where a value that throws on reading should become none
  // instead of losing the other facts of the photo.
  auto optional_text = [](RowReader& r, int i) -> std::optional<std::string> {
    try {
      return r.text(i);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // The left joins keep photos that have no additional attributes or no moment; their columns then
  // arrive as null.
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT a.ZUUID, a.ZKIND, a.ZKINDSUBTYPE, a.ZLATITUDE, a.ZLONGITUDE, x.ZTIMEZONEOFFSET, "
      "x.ZTIMEZONENAME, x.ZIMPORTEDBY, x.ZIMPORTEDBYBUNDLEIDENTIFIER, x.ZIMPORTEDBYDISPLAYNAME, "
      "m.ZTITLE FROM ZASSET a LEFT JOIN ZADDITIONALASSETATTRIBUTES x ON x.ZASSET = a.Z_PK LEFT "
      "JOIN ZMOMENT m ON m.Z_PK = a.ZMOMENT WHERE a.ZUUID IS NOT NULL",
      [&](RowReader& r) {
        const std::string uuid = r.required(0);
        const int64_t kind = r.integer(1).value_or(0), subtype = r.integer(2).value_or(0);
        const auto lat = r.real(3), lon = r.real(4);
        const auto offset = r.integer(5);
        const auto zone = r.text(6);
        const auto imported_by = r.integer(7);
        auto bundle = optional_text(r, 8);
        auto display = optional_text(r, 9);
        auto title = optional_text(r, 10);
        auto mapped = map.find(uuid);
        if (mapped == map.end()) return;
        // Placeholders count as no bundle: an empty text, a single NUL byte, "0", or a backslash
        // followed by a zero. The NUL needs a view with an explicit length, since the plain
        // literal would compare as empty. Clearing the bundle matters because the origin is then
        // taken from the numeric columns below.
        if (bundle) {
          std::string b(unicode::trim_white_space(*bundle));
          if (b.empty() || b == std::string_view("\0", 1) || b == "0" || b == "\\0")
            bundle.reset();
          else
            bundle = std::move(b);
        }
        // A name made up only of white space and direction marks becomes none, so that the default
        // app names below apply.
        if (display) {
          display = trim_marks(*display);
          if (display->empty()) display.reset();
        }
        registry::PhotoFacts f;
        f.photo_uuid = mapped->second;
        f.utc_offset = offset;
        if (zone && !zone->empty()) f.time_zone = zone;
        // Both parts must hold, so subtype 2 on another kind is not a Live Photo. A null kind
        // reads as 0.
        f.live_photo = kind == 0 && subtype == 2;
        // A missing half, a value of -180 or less, or the exact pair 0, 0 means no coordinate. A
        // photo at latitude 0 and longitude 10 still has one.
        f.no_location = !lat || !lon || *lon <= -180.0 || *lat <= -180.0 ||
                        (*lat == 0.0 && *lon == 0.0);
        if (title) {
          std::string t(unicode::trim_white_space(*title));
          if (!t.empty()) f.location_name = std::move(t);
        }
        // A usable bundle identifier decides alone. The subtype is looked at only without one, and
        // the importer number only after that.
        if (bundle) {
          const std::string& b = *bundle;
          // Sets the three fields that belong together for a photo that came from elsewhere. The
          // camera, Photos and screenshot branches set the origin alone.
          auto received = [&](std::string origin, std::string app) {
            f.origin = std::move(origin);
            f.origin_app = std::move(app);
            f.received = true;
          };
          // The order matters only for the last branch, which takes any other bundle as "app" and
          // names it by its display name, or by the identifier itself when there is none. AirDrop
          // has a fixed name, while the two messaging branches prefer the display name.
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
          // Also reached when the importer is null, because an empty optional equals none of the
          // numbers compared above.
          f.origin = "unknown";
        }
        facts.push_back(std::move(f));
      }));
  const uint64_t reached = QM_TRY(registry::upsert_photo_facts(index, facts));
  std::size_t live = 0, received = 0, no_location = 0, named = 0;
  // Each flag adds 0 or 1, so the sums are the counts for the log line.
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

// Looks through the "$objects" array of a keyed archive for strings of exactly two capital letters
// A to Z. With "Sweden" and "SE" the answer is "SE". It works by shape alone and does not check
// that the code is a real country.
std::optional<std::string> country_code_from_reverse_location(std::string_view bytes) {
  // libplist takes a 32-bit length, so a larger size is turned away before the cast below could
  // shorten it.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  // Frees the whole tree on every return from here on. The array and its items belong to the root
  // and must not be freed separately.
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
    std::string value(text);
    // The string from libplist is a separate allocation that the caller owns, so it is freed once
    // copied.
    std::free(text);
    // There is no break, so a later match replaces an earlier one: "CA" followed by "US" gives
    // "US".
    if (value.size() == 2 && value[0] >= 'A' && value[0] <= 'Z' && value[1] >= 'A' &&
        value[1] <= 'Z')
      code = std::move(value);
  }
  return code;
}

// Fills rows from four library queries and hands them to the index at the very end. A query that
// fails returns before that, so the existing cache is not replaced by a partial one.
Status populate_social_graph_cache(SQLite::Database& library, const RegistryIndex& index,
                                   const std::string& identity_id) {
  const auto start = std::chrono::steady_clock::now();
  // Any yearly rows at all mean that the cache is kept, even if the library has grown since. When
  // the count itself fails, the rebuild goes ahead.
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
  // Photos dates count seconds from 2001-01-01, and 978307200 moves them to the Unix epoch, so a
  // stored 0 falls in 2001. The year is taken in UTC.
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT p.ZDISPLAYNAME, CAST(strftime('%Y', datetime(a.ZDATECREATED + 978307200, "
      "'unixepoch')) AS INTEGER) as yr, COUNT(*) as cnt FROM ZDETECTEDFACE f JOIN ZPERSON p ON "
      "f.ZPERSONFORFACE = p.Z_PK JOIN ZASSET a ON a.Z_PK = f.ZASSETFORFACE WHERE p.ZDISPLAYNAME IS "
      "NOT NULL AND p.ZDISPLAYNAME != '' AND a.ZDATECREATED IS NOT NULL GROUP BY p.ZDISPLAYNAME, "
      "yr ORDER BY p.ZDISPLAYNAME, yr",
      [&](RowReader& r) { rows.yearly.push_back({r.required(0), year_of(r, 1), count_of(r, 2)}); }));
  logger()->info("[social_graph_cache] yearly_counts: {}ms", ms_since(phase));
  phase = std::chrono::steady_clock::now();
  // The two orders of one pair (by which face has the smaller key) add up.
  std::map<std::tuple<std::string, std::string, int32_t>, uint64_t> pairs;
  // Requiring the first face's key to be the smaller one lists each two faces of a photo once and
  // never pairs a face with itself.
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT p1.ZDISPLAYNAME, p2.ZDISPLAYNAME, CAST(strftime('%Y', datetime(a.ZDATECREATED + "
      "978307200, 'unixepoch')) AS INTEGER) as yr, COUNT(*) as cnt FROM ZDETECTEDFACE f1 JOIN "
      "ZDETECTEDFACE f2 ON f1.ZASSETFORFACE = f2.ZASSETFORFACE AND f1.Z_PK < f2.Z_PK JOIN ZPERSON "
      "p1 ON f1.ZPERSONFORFACE = p1.Z_PK JOIN ZPERSON p2 ON f2.ZPERSONFORFACE = p2.Z_PK JOIN "
      "ZASSET a ON a.Z_PK = f1.ZASSETFORFACE WHERE p1.ZDISPLAYNAME IS NOT NULL AND "
      "p1.ZDISPLAYNAME != '' AND p2.ZDISPLAYNAME IS NOT NULL AND p2.ZDISPLAYNAME != '' AND "
      "a.ZDATECREATED IS NOT NULL GROUP BY p1.ZDISPLAYNAME, p2.ZDISPLAYNAME, yr HAVING COUNT(*) >= "
      "2",
      [&](RowReader& r) {
        std::string a = r.required(0), b = r.required(1);
        const int32_t year = year_of(r, 2);
        const uint32_t count = count_of(r, 3);
        // Puts the names in one order, so both directions share a key: Ben and Anna with 3 and
        // Anna and Ben with 4 in 2020 become Anna, Ben, 2020 with 7.
        if (b < a) std::swap(a, b);
        pairs[{std::move(a), std::move(b), year}] += count;
      }));
  // The sums are kept in 64 bits, because two counts that each fit in 32 bits may not fit once
  // added. A sum that is too large is stored as the 32-bit maximum instead of wrapping.
  for (auto& [key, count] : pairs)
    rows.pairs.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key),
                          static_cast<uint32_t>(std::min<uint64_t>(
                              count, std::numeric_limits<uint32_t>::max()))});
  logger()->info("[social_graph_cache] cooccurrence: {}ms", ms_since(phase));
  phase = std::chrono::steady_clock::now();
  // The latitude bounds leave out moments whose approximate latitude is not a real position, such
  // as -180. The month is text like "2020-07".
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT ZTITLE, strftime('%Y-%m', datetime(ZSTARTDATE + 978307200, 'unixepoch')) as ym, "
      "ZCACHEDCOUNT FROM ZMOMENT WHERE ZTITLE IS NOT NULL AND ZTITLE != '' AND ZSTARTDATE IS NOT "
      "NULL AND ZCACHEDCOUNT >= 1 AND ZAPPROXIMATELATITUDE IS NOT NULL AND ZAPPROXIMATELATITUDE > "
      "-90 AND ZAPPROXIMATELATITUDE < 90",
      [&](RowReader& r) {
        std::string title = r.required(0), month = r.required(1);
        const uint32_t count = count_of(r, 2);
        // A title that names an occasion says nothing about where the photos were taken, so it
        // does not become a place.
        if (!is_holiday_title(title)) rows.places.push_back({std::move(title), std::move(month), count});
      }));
  logger()->info("[social_graph_cache] places: {}ms", ms_since(phase));
  phase = std::chrono::steady_clock::now();
  // Grouping by title gives one row per title, and SQLite takes the location data from one of its
  // photos without promising which.
  QM_TRY(photo_library::for_each_row(
      library,
      "SELECT m.ZTITLE, a2.ZREVERSELOCATIONDATA FROM ZMOMENT m JOIN ZASSET a ON a.ZMOMENT = m.Z_PK "
      "JOIN ZADDITIONALASSETATTRIBUTES a2 ON a2.ZASSET = a.Z_PK WHERE m.ZTITLE IS NOT NULL AND "
      "m.ZTITLE != '' AND a2.ZREVERSELOCATIONDATA IS NOT NULL AND a2.ZREVERSELOCATIONDATAISVALID = "
      "1 AND m.ZAPPROXIMATELATITUDE > -90 AND m.ZAPPROXIMATELATITUDE < 90 GROUP BY m.ZTITLE",
      [&](RowReader& r) {
        std::string title = r.required(0);
        const auto& column = r.q.getColumn(1);
        if (!column.isBlob() && !column.isText()) throw std::runtime_error("not bytes");
        // The view points into SQLite's own buffer and holds only while this row is current. The
        // parsed code is a separate string, so nothing keeps the view.
        std::string_view bytes(static_cast<const char*>(column.getBlob()),
                               static_cast<std::size_t>(column.getBytes()));
        // A title whose data gives no code gets no entry, instead of an empty one.
        if (auto code = country_code_from_reverse_location(bytes))
          rows.countries[std::move(title)] = std::move(*code);
      }));
  logger()->info("[social_graph_cache] place_countries: {}ms ({} codes)", ms_since(phase),
                 rows.countries.size());
  // Comes after all the reading, since this call replaces what the identity had cached.
  QM_TRY(registry::replace_social_graph(index, identity_id, rows, 5));
  logger()->info("[social_graph_cache] TOTAL populate: {}ms", ms_since(start));
  return {};
}

}  // namespace qm::entity_generator
