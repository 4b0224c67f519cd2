/*
 * Builds a small SQLite database with the tables of a Photos library at its usual place under a
 * given home folder, then lets a test fill it row by row. One connection is opened by the
 * constructor and used for each insert. Rows are tied together by the ids that the insert methods
 * return, so a moment comes before its assets, and assets and people come before the faces that
 * join them. The tables declare no foreign keys, so a wrong id is stored without complaint. No
 * transaction is opened, so each row is committed as it is inserted and other connections can read
 * it.
 */
#include "core-lib/services/photo_library_fixture.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

namespace qm::test {
namespace fs = std::filesystem;

namespace {

// An empty optional is bound as NULL, not as zero or empty text, so a test can tell a missing
// value from a blank one. Being a template, it serves text, whole numbers and coordinates alike.
template <class T>
void bind_opt(SQLite::Statement& q, int i, const std::optional<T>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

}  // namespace

fs::path PhotoLibraryFixture::path_under(const fs::path& home) {
  return home / "Pictures/Photos Library.photoslibrary/database/Photos.sqlite";
}

PhotoLibraryFixture::PhotoLibraryFixture(const fs::path& home) {
  const fs::path file = path_under(home);
  // SQLite creates a missing database file but not the folders above it.
  fs::create_directories(file.parent_path());
  db_ = std::make_unique<SQLite::Database>(file.string(),
                                           SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // Each Z_PK is an INTEGER PRIMARY KEY and therefore the row id itself, which is why
  // getLastInsertRowid can serve as the key in other tables. The statements have no IF NOT EXISTS,
  // so a second fixture on the same home folder throws.
  db_->exec(
      "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZUUID TEXT, ZCLOUDASSETGUID TEXT, ZHIDDEN "
      "INTEGER, ZFAVORITE INTEGER, ZDATECREATED REAL, ZMOMENT INTEGER, ZKIND INTEGER, ZKINDSUBTYPE "
      "INTEGER, ZLATITUDE REAL, ZLONGITUDE REAL);"
      "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER, "
      "ZREVERSELOCATIONDATA BLOB, ZREVERSELOCATIONDATAISVALID INTEGER, ZTIMEZONEOFFSET INTEGER, "
      "ZTIMEZONENAME TEXT, ZIMPORTEDBY INTEGER, ZIMPORTEDBYBUNDLEIDENTIFIER TEXT, "
      "ZIMPORTEDBYDISPLAYNAME TEXT);"
      "CREATE TABLE ZEXTENDEDATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER, ZCAMERAMAKE "
      "TEXT, ZCAMERAMODEL TEXT, ZLENSMODEL TEXT);"
      "CREATE TABLE ZPERSON (Z_PK INTEGER PRIMARY KEY, ZDISPLAYNAME TEXT, ZFULLNAME TEXT, "
      "ZFACECOUNT INTEGER, ZAGETYPE INTEGER, ZGENDERTYPE INTEGER, ZISMECONFIDENCE REAL);"
      "CREATE TABLE ZDETECTEDFACE (Z_PK INTEGER PRIMARY KEY, ZASSETFORFACE INTEGER, "
      "ZPERSONFORFACE INTEGER);"
      "CREATE TABLE ZMOMENT (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZSTARTDATE REAL, ZCACHEDCOUNT "
      "INTEGER, ZAPPROXIMATELATITUDE REAL);"
      "CREATE TABLE ZMEMORY (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZSUBTITLE TEXT, ZCATEGORY "
      "INTEGER, ZSTARTDATE REAL, ZENDDATE REAL, ZREJECTED INTEGER);");
}

// Defaulted here and not in the class, at a point where SQLite::Database is a complete type, as
// unique_ptr needs to delete it.
PhotoLibraryFixture::~PhotoLibraryFixture() = default;

// The name fills both the display name and the full name, since ?1 is used twice. The face count
// is stored as given; later calls to face() do not raise it.
std::int64_t PhotoLibraryFixture::person(const std::string& name, std::int64_t faces,
                                         std::int64_t age_class, std::int64_t gender_class,
                                         double is_me) {
  SQLite::Statement q(*db_,
                      "INSERT INTO ZPERSON (ZDISPLAYNAME, ZFULLNAME, ZFACECOUNT, ZAGETYPE, "
                      "ZGENDERTYPE, ZISMECONFIDENCE) VALUES (?1, ?1, ?2, ?3, ?4, ?5)");
  q.bind(1, name);
  q.bind(2, faces);
  q.bind(3, age_class);
  q.bind(4, gender_class);
  q.bind(5, is_me);
  q.exec();
  return db_->getLastInsertRowid();
}

// Identifiers, place and moment that are left empty become NULL. To put the asset in a moment,
// create the moment first and pass its returned id.
std::int64_t PhotoLibraryFixture::asset(const Asset& a) {
  SQLite::Statement q(*db_,
                      "INSERT INTO ZASSET (ZUUID, ZCLOUDASSETGUID, ZHIDDEN, ZFAVORITE, "
                      "ZDATECREATED, ZMOMENT, ZKIND, ZKINDSUBTYPE, ZLATITUDE, ZLONGITUDE) VALUES "
                      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  q.bind(1, a.uuid);
  bind_opt(q, 2, a.cloud_guid);
  q.bind(3, a.hidden ? 1 : 0);
  q.bind(4, a.favorite ? 1 : 0);
  // Dates in this fixture pass through library_time before they are stored, so callers give each
  // of them on the same scale.
  q.bind(5, library_time(a.created));
  bind_opt(q, 6, a.moment);
  q.bind(7, a.kind);
  q.bind(8, a.subtype);
  bind_opt(q, 9, a.lat);
  bind_opt(q, 10, a.lon);
  q.exec();
  return db_->getLastInsertRowid();
}

// One row stands for one face, so a picture of two people takes two calls with the same asset id.
void PhotoLibraryFixture::face(std::int64_t asset, std::int64_t person) {
  SQLite::Statement q(*db_, "INSERT INTO ZDETECTEDFACE (ZASSETFORFACE, ZPERSONFORFACE) VALUES (?1, ?2)");
  q.bind(1, asset);
  q.bind(2, person);
  q.exec();
}

void PhotoLibraryFixture::camera(std::int64_t asset, const std::string& make,
                                 const std::string& model, const std::string& lens) {
  SQLite::Statement q(*db_,
                      "INSERT INTO ZEXTENDEDATTRIBUTES (ZASSET, ZCAMERAMAKE, ZCAMERAMODEL, "
                      "ZLENSMODEL) VALUES (?1, ?2, ?3, ?4)");
  q.bind(1, asset);
  q.bind(2, make);
  q.bind(3, model);
  q.bind(4, lens);
  q.exec();
}

// The asset id is the only required link; each optional value left empty stays NULL.
void PhotoLibraryFixture::attributes(std::int64_t asset,
                                     const std::optional<std::string>& reverse_location,
                                     std::optional<std::int64_t> tz_offset,
                                     std::optional<std::string> tz_name,
                                     std::optional<std::int64_t> imported_by,
                                     std::optional<std::string> bundle,
                                     std::optional<std::string> app_name) {
  SQLite::Statement q(*db_,
                      "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET, ZREVERSELOCATIONDATA, "
                      "ZREVERSELOCATIONDATAISVALID, ZTIMEZONEOFFSET, ZTIMEZONENAME, ZIMPORTEDBY, "
                      "ZIMPORTEDBYBUNDLEIDENTIFIER, ZIMPORTEDBYDISPLAYNAME) VALUES (?1, ?2, ?3, "
                      "?4, ?5, ?6, ?7, ?8)");
  q.bind(1, asset);
  // The pointer and length select the blob form of bind, so the bytes are stored as a BLOB, zero
  // bytes included. Binding the string itself would store TEXT.
  if (reverse_location) q.bind(2, reverse_location->data(), static_cast<int>(reverse_location->size()));
  else q.bind(2);
  // The validity flag follows the presence of the data: a location gives 1, none gives 0.
  q.bind(3, reverse_location ? 1 : 0);
  bind_opt(q, 4, tz_offset);
  bind_opt(q, 5, tz_name);
  bind_opt(q, 6, imported_by);
  bind_opt(q, 7, bundle);
  bind_opt(q, 8, app_name);
  q.exec();
}

// The count and the latitude are stored as given and are not worked out from the assets of the
// moment, so a test may let them disagree with the asset rows.
std::int64_t PhotoLibraryFixture::moment(const std::string& title, std::int64_t start,
                                         std::int64_t cached_count, double approximate_lat) {
  SQLite::Statement q(*db_,
                      "INSERT INTO ZMOMENT (ZTITLE, ZSTARTDATE, ZCACHEDCOUNT, "
                      "ZAPPROXIMATELATITUDE) VALUES (?1, ?2, ?3, ?4)");
  q.bind(1, title);
  q.bind(2, library_time(start));
  q.bind(3, cached_count);
  q.bind(4, approximate_lat);
  q.exec();
  return db_->getLastInsertRowid();
}

// Returns no id, as none of the fixture's other tables refers to a memory.
void PhotoLibraryFixture::memory(const std::string& title, std::optional<std::string> subtitle,
                                 std::int64_t category, std::int64_t start, std::int64_t end,
                                 bool rejected) {
  SQLite::Statement q(*db_,
                      "INSERT INTO ZMEMORY (ZTITLE, ZSUBTITLE, ZCATEGORY, ZSTARTDATE, ZENDDATE, "
                      "ZREJECTED) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  q.bind(1, title);
  bind_opt(q, 2, subtitle);
  q.bind(3, category);
  q.bind(4, library_time(start));
  q.bind(5, library_time(end));
  q.bind(6, rejected ? 1 : 0);
  q.exec();
}

// Writes a property list in XML whose $objects array holds the strings in their given order after
// the leading $null. For "A" and "B" the array is $null, A, B, 7, so the first string has index 1.
std::string PhotoLibraryFixture::keyed_archive(const std::vector<std::string>& strings) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
      "version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</"
      "key><array><string>$null</string>";
  // The strings go in without XML escaping, so they must not contain an ampersand or a less-than
  // sign.
  for (const auto& s : strings) out += "<string>" + s + "</string>";
  // The closing integer puts an object that is not a string into the array, so a reader has to
  // cope with mixed types.
  out += "<integer>7</integer></array></dict></plist>\n";
  return out;
}

}  // namespace qm::test
