/*
 * Answers questions about assets, people, cameras, moments and memories from a SQLite photo
 * library opened read-only. open_read_only makes the connection; each query function then passes a
 * fixed SQL text and a row mapper to rows, which prepares, binds and steps the statement. A
 * statement that cannot be prepared is an error for the caller, while a row whose mapper throws is
 * left out. Mappers therefore choose between strict reads, which can cost the row, and lenient
 * ones, which cost only the value. Stored dates become Unix seconds by adding 978307200, so years
 * and months are in UTC.
 */
#include "registry/photos_db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "registry/read.hpp"

namespace qm::photos_db {

// Defined here and not where PhotosDb is declared, which keeps the SQLiteCpp type inside this
// source.
struct PhotosDb::Connection {
  SQLite::Database db;
};

PhotosDb::PhotosDb(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
PhotosDb::PhotosDb(PhotosDb&&) noexcept = default;
PhotosDb& PhotosDb::operator=(PhotosDb&&) noexcept = default;
// The moves and the destructor are defaulted here because unique_ptr can only delete a Connection
// whose type is complete.
PhotosDb::~PhotosDb() = default;

std::expected<PhotosDb, OpenError> open_read_only(const std::filesystem::path& path,
                                                  std::chrono::milliseconds busy_timeout) {
  std::unique_ptr<PhotosDb::Connection> connection;
  // Two separate try blocks let the caller tell a failed open from a failed timeout. Read-only
  // mode does not create a missing file, so a wrong path ends here. SQLite reads the file lazily,
  // though: one that is no database can still open and then fail at the first query.
  try {
    connection.reset(new PhotosDb::Connection{SQLite::Database(path.string(), SQLite::OPEN_READONLY)});
  } catch (const std::exception& e) {
    return std::unexpected(OpenError{OpenFailure::CannotOpen, e.what()});
  }
  try {
    connection->db.setBusyTimeout(static_cast<int>(busy_timeout.count()));
  } catch (const std::exception& e) {
    return std::unexpected(OpenError{OpenFailure::CannotSetBusyTimeout, e.what()});
  }
  return PhotosDb(std::move(connection));
}

namespace {

using registry::RowReader;

// The rows of `sql` mapped by `map`, which throws for a row it cannot read.
template <class T, class Map>
Result<std::vector<T>> rows(PhotosDb& db, const char* sql, Map&& map,
                            const std::function<void(SQLite::Statement&)>& bind = {}) {
  // Optional because the statement must be built inside guarded, which turns exceptions into
  // errors, yet live on for the loop below.
  std::optional<SQLite::Statement> q;
  QM_TRY(registry::guarded([&] {
    q.emplace(db.connection().db, sql);
    if (bind) bind(*q);
  }));
  std::vector<T> out;
  // Skip leaves out a row whose mapper throws, and EndList ends the list at a failing step instead
  // of failing the query. A short or empty list is therefore no proof that the table holds nothing
  // more.
  QM_TRY(registry::for_each_row(*q, {registry::BadRow::Skip, registry::StepFailure::EndList},
                                [&](RowReader& r) { out.push_back(map(r)); }));
  return out;
}

// A count read as an unsigned 32-bit integer; the row is skipped otherwise.
std::uint32_t count_of(RowReader& r, int i) {
  auto v = r.required_integer(i);
  // The range is checked before the cast, since a cast of -1 would otherwise give 4294967295.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) throw std::runtime_error("count range");
  return static_cast<std::uint32_t>(v);
}

std::int32_t year_of(RowReader& r, int i) {
  auto v = r.required_integer(i);
  // Throwing drops the row, where a narrowing cast would file it under a wrong year.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw std::runtime_error("year range");
  return static_cast<std::int32_t>(v);
}

// A text column whose value may be of another kind: none then.
std::optional<std::string> lenient_text(RowReader& r, int i) {
  try {
    return r.text(i);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Makes an empty text and a value of another kind both read as none, so callers have one case to
// handle.
std::optional<std::string> non_empty_text(RowReader& r, int i) {
  auto v = lenient_text(r, i);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// NULL and a value of another kind both give 0, so a caller cannot tell them from a stored 0.
std::int64_t lenient_integer(RowReader& r, int i) {
  try {
    return r.integer(i).value_or(0);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

Result<std::vector<AssetKey>> asset_keys(PhotosDb& db) {
  return rows<AssetKey>(db, "SELECT ZUUID, ZCLOUDASSETGUID FROM ZASSET WHERE ZUUID IS NOT NULL",
                        [](RowReader& r) { return AssetKey{r.required(0), r.text(1)}; });
}

// GROUP_CONCAT with DISTINCT joins the names with a plain comma in no promised order: two faces of
// A and one of B on a photo give "A,B".
Result<std::vector<AssetPeople>> named_people_per_asset(PhotosDb& db) {
  return rows<AssetPeople>(
      db,
      "SELECT a.ZUUID, GROUP_CONCAT(DISTINCT p.ZDISPLAYNAME) as people FROM ZDETECTEDFACE f JOIN "
      "ZPERSON p ON f.ZPERSONFORFACE = p.Z_PK JOIN ZASSET a ON a.Z_PK = f.ZASSETFORFACE WHERE "
      "p.ZDISPLAYNAME IS NOT NULL AND p.ZDISPLAYNAME != '' GROUP BY a.ZUUID",
      [](RowReader& r) { return AssetPeople{r.required(0), r.required(1)}; });
}

// The query demands a model but not a make, so the make may be none.
Result<std::vector<AssetCamera>> asset_cameras(PhotosDb& db) {
  return rows<AssetCamera>(
      db,
      "SELECT a.ZUUID, e.ZCAMERAMAKE, e.ZCAMERAMODEL FROM ZEXTENDEDATTRIBUTES e JOIN ZASSET a ON "
      "a.Z_PK = e.ZASSET WHERE e.ZCAMERAMODEL IS NOT NULL AND e.ZCAMERAMODEL != '' AND a.ZUUID IS "
      "NOT NULL",
      [](RowReader& r) {
        auto uuid = r.required(0);
        return AssetCamera{std::move(uuid), non_empty_text(r, 1), non_empty_text(r, 2)};
      });
}

Result<std::vector<AssetFacts>> asset_facts(PhotosDb& db) {
  // The left joins keep an asset that has no attribute row or no moment; its columns from there
  // are NULL.
  return rows<AssetFacts>(
      db,
      "SELECT a.ZUUID, a.ZKIND, a.ZKINDSUBTYPE, a.ZLATITUDE, a.ZLONGITUDE, x.ZTIMEZONEOFFSET, "
      "x.ZTIMEZONENAME, x.ZIMPORTEDBY, x.ZIMPORTEDBYBUNDLEIDENTIFIER, x.ZIMPORTEDBYDISPLAYNAME, "
      "m.ZTITLE FROM ZASSET a LEFT JOIN ZADDITIONALASSETATTRIBUTES x ON x.ZASSET = a.Z_PK LEFT "
      "JOIN ZMOMENT m ON m.Z_PK = a.ZMOMENT WHERE a.ZUUID IS NOT NULL",
      [](RowReader& r) {
        AssetFacts f;
        f.uuid = r.required(0);
        // A NULL kind or subtype reads as 0. These numbers, the coordinates and the time zone are
        // read strictly, so a value of the wrong kind drops the whole asset.
        f.kind = r.integer(1).value_or(0);
        f.subtype = r.integer(2).value_or(0);
        f.latitude = r.real(3);
        f.longitude = r.real(4);
        f.utc_offset = r.integer(5);
        f.time_zone = r.text(6);
        f.imported_by = r.integer(7);
        // The importer's names and the moment title are extras, so an odd value loses only itself
        // and the asset stays.
        f.imported_by_bundle = lenient_text(r, 8);
        f.imported_by_name = lenient_text(r, 9);
        f.moment_title = lenient_text(r, 10);
        return f;
      });
}

Result<std::int64_t> asset_count(PhotosDb& db) {
  auto counted = QM_TRY(rows<std::int64_t>(db, "SELECT COUNT(*) FROM ZASSET",
                                           [](RowReader& r) { return r.required_integer(0); }));
  // COUNT(*) yields one row, so an empty list means it could not be read, and the answer is then
  // 0.
  return counted.empty() ? 0 : counted.back();
}

Result<std::vector<NamedPerson>> named_people(PhotosDb& db) {
  return rows<NamedPerson>(
      db,
      "SELECT ZDISPLAYNAME, ZFACECOUNT, ZAGETYPE, ZGENDERTYPE, ZISMECONFIDENCE FROM ZPERSON WHERE "
      "ZDISPLAYNAME IS NOT NULL AND ZDISPLAYNAME != '' ORDER BY ZFACECOUNT DESC",
      [](RowReader& r) {
        // Starts at 0 and keeps it if the read throws, so an odd confidence value does not cost
        // the person.
        double me = 0;
        try {
          me = r.real(4).value_or(0);
        } catch (const std::exception&) {
        }
        auto name = r.required(0);
        return NamedPerson{std::move(name), lenient_integer(r, 1), lenient_integer(r, 2),
                           lenient_integer(r, 3), me};
      });
}

// A NULL confidence fails the comparison. Without an ORDER BY, which person is returned when
// several reach 0.5 is not defined.
Result<std::optional<std::int64_t>> user_person(PhotosDb& db) {
  auto found = QM_TRY(rows<std::int64_t>(db, "SELECT Z_PK FROM ZPERSON WHERE ZISMECONFIDENCE >= 0.5 LIMIT 1",
                                         [](RowReader& r) { return r.required_integer(0); }));
  if (found.empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(found.front());
}

// f2 is held to the given person and f1 runs over the other faces on the same photo. The count is
// of face pairs, so a photo on which the person was detected twice adds two. Persons who share a
// display name fall into one group.
Result<std::vector<NameCount>> photos_shared_with(PhotosDb& db, std::int64_t person) {
  return rows<NameCount>(
      db,
      "SELECT p.ZDISPLAYNAME, COUNT(*) as cnt FROM ZDETECTEDFACE f1 JOIN ZDETECTEDFACE f2 ON "
      "f1.ZASSETFORFACE = f2.ZASSETFORFACE AND f2.ZPERSONFORFACE = ?1 JOIN ZPERSON p ON "
      "f1.ZPERSONFORFACE = p.Z_PK WHERE p.ZDISPLAYNAME IS NOT NULL AND p.Z_PK != ?1 GROUP BY "
      "p.ZDISPLAYNAME",
      [](RowReader& r) {
        auto name = r.required(0);
        return NameCount{std::move(name), r.required_integer(1)};
      },
      [&](SQLite::Statement& q) { q.bind(1, person); });
}

// The condition f1.Z_PK < f2.Z_PK takes each pair of faces once and keeps a face from pairing with
// itself. The names come in face key order, so A with B and B with A are separate groups, each
// needing five pairs.
Result<std::vector<PairCount>> frequent_pairs(PhotosDb& db) {
  return rows<PairCount>(
      db,
      "SELECT p1.ZDISPLAYNAME, p2.ZDISPLAYNAME, COUNT(*) as cnt FROM ZDETECTEDFACE f1 JOIN "
      "ZDETECTEDFACE f2 ON f1.ZASSETFORFACE = f2.ZASSETFORFACE AND f1.Z_PK < f2.Z_PK JOIN ZPERSON "
      "p1 ON f1.ZPERSONFORFACE = p1.Z_PK JOIN ZPERSON p2 ON f2.ZPERSONFORFACE = p2.Z_PK WHERE "
      "p1.ZDISPLAYNAME IS NOT NULL AND p1.ZDISPLAYNAME != '' AND p2.ZDISPLAYNAME IS NOT NULL AND "
      "p2.ZDISPLAYNAME != '' GROUP BY p1.ZDISPLAYNAME, p2.ZDISPLAYNAME HAVING COUNT(*) >= 5 ORDER "
      "BY cnt DESC",
      [](RowReader& r) {
        auto first = r.required(0);
        auto second = r.required(1);
        return PairCount{std::move(first), std::move(second), r.required_integer(2)};
      });
}

// Counts faces, not photos, per name and UTC year. A ZDATECREATED of 0 becomes 978307200, which is
// 2001-01-01, and so falls in 2001.
Result<std::vector<PersonYear>> faces_per_year(PhotosDb& db) {
  return rows<PersonYear>(
      db,
      "SELECT p.ZDISPLAYNAME, CAST(strftime('%Y', datetime(a.ZDATECREATED + 978307200, "
      "'unixepoch')) AS INTEGER) as yr, COUNT(*) as cnt FROM ZDETECTEDFACE f JOIN ZPERSON p ON "
      "f.ZPERSONFORFACE = p.Z_PK JOIN ZASSET a ON a.Z_PK = f.ZASSETFORFACE WHERE p.ZDISPLAYNAME IS "
      "NOT NULL AND p.ZDISPLAYNAME != '' AND a.ZDATECREATED IS NOT NULL GROUP BY p.ZDISPLAYNAME, "
      "yr ORDER BY p.ZDISPLAYNAME, yr",
      [](RowReader& r) {
        auto name = r.required(0);
        const auto year = year_of(r, 1);
        return PersonYear{std::move(name), year, count_of(r, 2)};
      });
}

// Pairs are formed as in frequent_pairs, but the minimum is two within one year. The year comes
// from f1's asset, which the join makes f2's asset too.
Result<std::vector<PairYear>> pairs_per_year(PhotosDb& db) {
  return rows<PairYear>(
      db,
      "SELECT p1.ZDISPLAYNAME, p2.ZDISPLAYNAME, CAST(strftime('%Y', datetime(a.ZDATECREATED + "
      "978307200, 'unixepoch')) AS INTEGER) as yr, COUNT(*) as cnt FROM ZDETECTEDFACE f1 JOIN "
      "ZDETECTEDFACE f2 ON f1.ZASSETFORFACE = f2.ZASSETFORFACE AND f1.Z_PK < f2.Z_PK JOIN ZPERSON "
      "p1 ON f1.ZPERSONFORFACE = p1.Z_PK JOIN ZPERSON p2 ON f2.ZPERSONFORFACE = p2.Z_PK JOIN "
      "ZASSET a ON a.Z_PK = f1.ZASSETFORFACE WHERE p1.ZDISPLAYNAME IS NOT NULL AND "
      "p1.ZDISPLAYNAME != '' AND p2.ZDISPLAYNAME IS NOT NULL AND p2.ZDISPLAYNAME != '' AND "
      "a.ZDATECREATED IS NOT NULL GROUP BY p1.ZDISPLAYNAME, p2.ZDISPLAYNAME, yr HAVING COUNT(*) >= "
      "2",
      [](RowReader& r) {
        auto first = r.required(0);
        auto second = r.required(1);
        const auto year = year_of(r, 2);
        return PairYear{std::move(first), std::move(second), year, count_of(r, 3)};
      });
}

// Within each name, photos with fewer detected faces come first, then favourites, then the newest:
// a photo with one face precedes a group of five even if the group is a favourite. face_counts
// includes faces without a name. Hidden photos are left out.
Result<std::vector<NamedPhoto>> photos_of_people_best_first(PhotosDb& db) {
  return rows<NamedPhoto>(
      db,
      "WITH face_counts AS ( SELECT ZASSETFORFACE, COUNT(*) as cnt FROM ZDETECTEDFACE GROUP BY "
      "ZASSETFORFACE ) SELECT p.ZDISPLAYNAME, a.ZUUID FROM ZPERSON p JOIN ZDETECTEDFACE f ON "
      "f.ZPERSONFORFACE = p.Z_PK JOIN ZASSET a ON a.Z_PK = f.ZASSETFORFACE LEFT JOIN face_counts "
      "fc ON fc.ZASSETFORFACE = a.Z_PK WHERE p.ZDISPLAYNAME IS NOT NULL AND p.ZDISPLAYNAME != '' "
      "AND a.ZHIDDEN = 0 ORDER BY p.ZDISPLAYNAME, COALESCE(fc.cnt, 99) ASC, a.ZFAVORITE DESC, "
      "a.ZDATECREATED DESC",
      [](RowReader& r) {
        auto name = r.required(0);
        return NamedPhoto{std::move(name), r.required(1)};
      });
}

// The month is that of the moment's start in UTC, as "YYYY-MM". Both latitude bounds are
// exclusive, so exactly 90 or -90 is left out.
Result<std::vector<MomentMonth>> moment_months(PhotosDb& db) {
  return rows<MomentMonth>(
      db,
      "SELECT ZTITLE, strftime('%Y-%m', datetime(ZSTARTDATE + 978307200, 'unixepoch')) as ym, "
      "ZCACHEDCOUNT FROM ZMOMENT WHERE ZTITLE IS NOT NULL AND ZTITLE != '' AND ZSTARTDATE IS NOT "
      "NULL AND ZCACHEDCOUNT >= 1 AND ZAPPROXIMATELATITUDE IS NOT NULL AND ZAPPROXIMATELATITUDE > "
      "-90 AND ZAPPROXIMATELATITUDE < 90",
      [](RowReader& r) {
        auto title = r.required(0);
        auto month = r.required(1);
        return MomentMonth{std::move(title), std::move(month), count_of(r, 2)};
      });
}

// Grouping by title gives one row per title. SQLite takes the location from some row of the group,
// so moments that share a title also share one location.
Result<std::vector<MomentLocation>> moment_locations(PhotosDb& db) {
  return rows<MomentLocation>(
      db,
      "SELECT m.ZTITLE, a2.ZREVERSELOCATIONDATA FROM ZMOMENT m JOIN ZASSET a ON a.ZMOMENT = m.Z_PK "
      "JOIN ZADDITIONALASSETATTRIBUTES a2 ON a2.ZASSET = a.Z_PK WHERE m.ZTITLE IS NOT NULL AND "
      "m.ZTITLE != '' AND a2.ZREVERSELOCATIONDATA IS NOT NULL AND a2.ZREVERSELOCATIONDATAISVALID = "
      "1 AND m.ZAPPROXIMATELATITUDE > -90 AND m.ZAPPROXIMATELATITUDE < 90 GROUP BY m.ZTITLE",
      [](RowReader& r) {
        auto title = r.required(0);
        const auto& column = r.q.getColumn(1);
        if (!column.isBlob() && !column.isText()) throw std::runtime_error("not bytes");
        // Building the string from a pointer and a length keeps zero bytes, at which a plain C
        // string would end. The bytes are passed on undecoded.
        return MomentLocation{std::move(title),
                              std::string(static_cast<const char*>(column.getBlob()),
                                          static_cast<std::size_t>(column.getBytes()))};
      });
}

// The newlines inside the SQL end its "--" comments; without them the rest of the query would be
// commented out. A memory qualifies by category 19, by lasting more than 86400 seconds, or by a
// subtitle without "Over the Years", so one of exactly 24 hours needs another ground.
Result<std::vector<Memory>> significant_memories(PhotosDb& db) {
  return rows<Memory>(
      db,
      "SELECT ZTITLE, ZSUBTITLE, ZCATEGORY, datetime(ZSTARTDATE + 978307200, 'unixepoch'), "
      "datetime(ZENDDATE + 978307200, 'unixepoch'), (ZENDDATE - ZSTARTDATE) / 3600.0 as "
      "duration_hours FROM ZMEMORY WHERE ZTITLE IS NOT NULL AND ZTITLE != '' AND ZSTARTDATE IS NOT "
      "NULL AND ZENDDATE IS NOT NULL AND ZREJECTED = 0 AND ( ZCATEGORY = 19 -- Trips\n"
      " OR (ZENDDATE - ZSTARTDATE) > 86400 -- Multi-day (> 24h)\n"
      " OR (ZSUBTITLE IS NOT NULL AND ZSUBTITLE != '' AND ZSUBTITLE NOT LIKE '%Over the Years%') "
      ") ORDER BY ZSTARTDATE DESC",
      [](RowReader& r) {
        Memory m;
        m.title = r.required(0);
        // The subtitle may be NULL, as a memory can qualify by category or length alone.
        m.subtitle = r.text(1);
        m.category = r.integer(2).value_or(0);
        m.start = r.required(3);
        m.end = r.required(4);
        return m;
      });
}

// Groups by make and model together, so one model under two makes gives two rows, each needing
// five photos. MIN and MAX compare date texts, which works because "YYYY-MM-DD HH:MM:SS" sorts in
// time order.
Result<std::vector<Camera>> cameras(PhotosDb& db) {
  return rows<Camera>(
      db,
      "SELECT e.ZCAMERAMAKE, e.ZCAMERAMODEL, COUNT(*) as photo_count, MIN(datetime(a.ZDATECREATED "
      "+ 978307200, 'unixepoch')) as first_seen, MAX(datetime(a.ZDATECREATED + 978307200, "
      "'unixepoch')) as last_seen FROM ZEXTENDEDATTRIBUTES e JOIN ZASSET a ON a.Z_PK = e.ZASSET "
      "WHERE e.ZCAMERAMODEL IS NOT NULL AND e.ZCAMERAMODEL != '' GROUP BY e.ZCAMERAMAKE, "
      "e.ZCAMERAMODEL HAVING photo_count >= 5 ORDER BY photo_count DESC",
      [](RowReader& r) {
        Camera c;
        // A missing make becomes an empty text, so the camera is still listed.
        c.make = lenient_text(r, 0).value_or("");
        c.model = lenient_text(r, 1).value_or("");
        c.photos = r.integer(2).value_or(0);
        c.first_seen = r.text(3);
        c.last_seen = r.text(4);
        return c;
      });
}

// LIKE ignores ASCII case, so "Front" in the lens name matches too. Persons go by ZFULLNAME here,
// where the other queries use ZDISPLAYNAME. Within a model the person with the most faces comes
// first.
Result<std::vector<FrontCameraFaces>> front_camera_faces(PhotosDb& db) {
  return rows<FrontCameraFaces>(
      db,
      "SELECT e.ZCAMERAMODEL, p.ZFULLNAME, COUNT(*) as cnt FROM ZEXTENDEDATTRIBUTES e JOIN ZASSET "
      "a ON a.Z_PK = e.ZASSET JOIN ZDETECTEDFACE f ON f.ZASSETFORFACE = a.Z_PK JOIN ZPERSON p ON "
      "p.Z_PK = f.ZPERSONFORFACE WHERE e.ZLENSMODEL LIKE '%front%' AND p.ZFULLNAME IS NOT NULL "
      "AND p.ZFULLNAME != '' GROUP BY e.ZCAMERAMODEL, p.ZFULLNAME ORDER BY e.ZCAMERAMODEL, cnt "
      "DESC",
      [](RowReader& r) {
        auto model = r.required(0);
        auto person = r.required(1);
        return FrontCameraFaces{std::move(model), std::move(person), r.required_integer(2)};
      });
}

}  // namespace qm::photos_db
