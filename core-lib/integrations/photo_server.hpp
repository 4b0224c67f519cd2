#pragma once
// Finding a photo's file by its photo identifier, for the photo routes and
// for anything else that hands a photo's file out: only files inside the
// Media folder or a configured media folder are ever answered, judged by
// their real paths (links resolved).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"

namespace SQLite {
class Database;
}

namespace qm::photo_server {

/// What a photo route answers when it cannot answer the photo.
struct PhotoError {
  enum class Kind { NotFound, Internal, Forbidden };
  Kind kind = Kind::NotFound;
  std::string message;
  int status() const;
};

/// The folders photos may be served from: the data folder's "Media" first
/// (when a data folder is configured), then the media folders.
std::vector<std::filesystem::path> photo_roots(const AppConfig& config);

/// The photo's source file when it is an existing regular file inside one
/// of `roots` (a relative source is taken below the first root); none when
/// the index records no source file; an error text otherwise.
Result<std::optional<std::filesystem::path>> source_file_for_photo(
    SQLite::Database& db, std::string_view photo_uuid,
    const std::vector<std::filesystem::path>& roots);

/// Opens the index read-only, builds the roots and looks the photo up.
Result<std::filesystem::path> resolve_photo_file(std::string_view photo_uuid);

/// On this platform there is no Photos library: its steps fail with this.
std::string photos_unavailable(std::string_view what);

}  // namespace qm::photo_server
