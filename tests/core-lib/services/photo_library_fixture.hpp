#pragma once
// A small photo library database made at test time: the tables and columns
// the entity steps read, at the path under HOME where the daemon looks for
// the library, filled row by row by the test.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace qm::test {

/// Library time (seconds since 2001-01-01 UTC) of a Unix time.
inline double library_time(std::int64_t unix_seconds) {
  return static_cast<double>(unix_seconds - 978307200);
}

class PhotoLibraryFixture {
 public:
  /// The library's file below `home`.
  static std::filesystem::path path_under(const std::filesystem::path& home);
  explicit PhotoLibraryFixture(const std::filesystem::path& home);
  ~PhotoLibraryFixture();

  struct Asset {
    std::string uuid;
    std::int64_t created = 0;  // Unix seconds
    std::optional<std::int64_t> moment;
    bool favorite = false, hidden = false;
    std::optional<std::string> cloud_guid;
    std::optional<double> lat, lon;
    std::int64_t kind = 0, subtype = 0;
  };
  std::int64_t person(const std::string& name, std::int64_t faces, std::int64_t age_class = 0,
                      std::int64_t gender_class = 0, double is_me = 0.0);
  std::int64_t asset(const Asset& a);
  void face(std::int64_t asset, std::int64_t person);
  void camera(std::int64_t asset, const std::string& make, const std::string& model,
              const std::string& lens = "");
  /// Additional attributes: reverse-location data (a property list), time
  /// zone and import source.
  void attributes(std::int64_t asset, const std::optional<std::string>& reverse_location,
                  std::optional<std::int64_t> tz_offset, std::optional<std::string> tz_name,
                  std::optional<std::int64_t> imported_by,
                  std::optional<std::string> bundle, std::optional<std::string> app_name);
  std::int64_t moment(const std::string& title, std::int64_t start, std::int64_t cached_count,
                      double approximate_lat = 50.0);
  void memory(const std::string& title, std::optional<std::string> subtitle,
              std::int64_t category, std::int64_t start, std::int64_t end, bool rejected = false);
  /// An XML property list keyed archive whose "$objects" holds `strings`.
  static std::string keyed_archive(const std::vector<std::string>& strings);

  SQLite::Database& db() { return *db_; }

 private:
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace qm::test
