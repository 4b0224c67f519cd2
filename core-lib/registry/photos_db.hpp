#pragma once
// Reading the photo library's database, another program's store, read only.
// Each query gives its rows as plain values. A query that cannot be prepared
// is an error; a row whose values are not of the types asked for is
// skipped, and an error while the library delivers rows ends them quietly
// (the rows before it are kept).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "registry/foreign_db.hpp"

namespace qm::photos_db {

/// An open library database.
class PhotosDb {
 public:
  struct Connection;
  explicit PhotosDb(std::unique_ptr<Connection> connection);
  PhotosDb(PhotosDb&&) noexcept;
  PhotosDb& operator=(PhotosDb&&) noexcept;
  ~PhotosDb();
  Connection& connection() { return *connection_; }

 private:
  std::unique_ptr<Connection> connection_;
};

enum class OpenFailure { CannotOpen, CannotSetBusyTimeout };
using OpenError = foreign_db::Failure<OpenFailure>;
/// Opens `path` read only, waiting up to `busy_timeout` for the library's
/// own writer.
std::expected<PhotosDb, OpenError> open_read_only(const std::filesystem::path& path,
                                                  std::chrono::milliseconds busy_timeout);

// ---- photos -------------------------------------------------------------------------------------

/// Every photo's identifier and iCloud identifier.
struct AssetKey {
  std::string uuid;
  std::optional<std::string> cloud_guid;
};
Result<std::vector<AssetKey>> asset_keys(PhotosDb& db);

/// The named people on one photo, joined by ",".
struct AssetPeople {
  std::string uuid;
  std::string names;
};
Result<std::vector<AssetPeople>> named_people_per_asset(PhotosDb& db);

/// The camera of one photo; an empty make or model is none.
struct AssetCamera {
  std::string uuid;
  std::optional<std::string> make, model;
};
Result<std::vector<AssetCamera>> asset_cameras(PhotosDb& db);

/// The facts of one photo as the library holds them.
struct AssetFacts {
  std::string uuid;
  std::int64_t kind = 0, subtype = 0;
  std::optional<double> latitude, longitude;
  std::optional<std::int64_t> utc_offset;
  std::optional<std::string> time_zone;
  std::optional<std::int64_t> imported_by;
  std::optional<std::string> imported_by_bundle, imported_by_name, moment_title;
};
Result<std::vector<AssetFacts>> asset_facts(PhotosDb& db);

/// How many photos the library holds.
Result<std::int64_t> asset_count(PhotosDb& db);

// ---- people -------------------------------------------------------------------------------------

/// A named person with the library's classes of them.
struct NamedPerson {
  std::string name;
  std::int64_t faces = 0, age_class = 0, gender_class = 0;
  double is_me_confidence = 0;
};
/// Most faces first.
Result<std::vector<NamedPerson>> named_people(PhotosDb& db);

/// The key of the person the library takes to be the user.
Result<std::optional<std::int64_t>> user_person(PhotosDb& db);

struct NameCount {
  std::string name;
  std::int64_t count = 0;
};
/// For each named person, the faces of theirs on photos that also show
/// `person`.
Result<std::vector<NameCount>> photos_shared_with(PhotosDb& db, std::int64_t person);

struct PairCount {
  std::string first, second;
  std::int64_t count = 0;
};
/// Named people seen together on five or more photos, most first.
Result<std::vector<PairCount>> frequent_pairs(PhotosDb& db);

/// Each named person's faces per year.
struct PersonYear {
  std::string name;
  std::int32_t year = 0;
  std::uint32_t count = 0;
};
Result<std::vector<PersonYear>> faces_per_year(PhotosDb& db);

/// Two named people seen together on two or more photos of a year.
struct PairYear {
  std::string first, second;
  std::int32_t year = 0;
  std::uint32_t count = 0;
};
Result<std::vector<PairYear>> pairs_per_year(PhotosDb& db);

/// A person's visible photos, best first within each name (fewest faces,
/// favourites, newest), names in order.
struct NamedPhoto {
  std::string name, uuid;
};
Result<std::vector<NamedPhoto>> photos_of_people_best_first(PhotosDb& db);

// ---- places, events and cameras -----------------------------------------------------------------

/// A titled moment's photos in one month ("%Y-%m").
struct MomentMonth {
  std::string title, month;
  std::uint32_t count = 0;
};
Result<std::vector<MomentMonth>> moment_months(PhotosDb& db);

/// A titled moment's reverse-location data (a keyed archive), one per title.
struct MomentLocation {
  std::string title;
  std::string reverse_location;
};
Result<std::vector<MomentLocation>> moment_locations(PhotosDb& db);

/// A memory that is a trip, lasts over a day or has a subtitle; newest
/// first. Times are UTC "%Y-%m-%d %H:%M:%S".
struct Memory {
  std::string title;
  std::optional<std::string> subtitle;
  std::int64_t category = 0;
  std::string start, end;
};
Result<std::vector<Memory>> significant_memories(PhotosDb& db);

/// A camera with five or more photos, most first; times as for Memory.
struct Camera {
  std::string make, model;
  std::int64_t photos = 0;
  std::optional<std::string> first_seen, last_seen;
};
Result<std::vector<Camera>> cameras(PhotosDb& db);

/// Faces of a named person on a camera's front-lens photos, by camera model
/// and then most first.
struct FrontCameraFaces {
  std::string model, person;
  std::int64_t count = 0;
};
Result<std::vector<FrontCameraFaces>> front_camera_faces(PhotosDb& db);

}  // namespace qm::photos_db
