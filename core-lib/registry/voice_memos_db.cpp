/*
 * Opens the database for the length of one look-up and turns a thrown error, from SQLite or from a
 * column of the wrong type, into a LookupError that keeps a failure to open apart from a failure
 * to query.
 */
#include "registry/voice_memos_db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <stdexcept>

#include "registry/read_only.hpp"

namespace qm::voice_memos_db {

namespace {

std::optional<std::string> optional_text(SQLite::Statement& q, int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isText()) throw std::runtime_error(fmt::format("invalid column type at index {}", i));
  return c.getString();
}

}  // namespace

std::expected<std::optional<Recording>, LookupError> recording(const std::filesystem::path& db,
                                                               std::string_view file_name) {
  std::optional<SQLite::Database> database;
  try {
    database.emplace(db.string(), SQLite::OPEN_READONLY,
                     static_cast<int>(registry::kReadOnlyBusyTimeout.count()));
  } catch (const std::exception& e) {
    return std::unexpected(LookupError{LookupFailure::CannotOpen, e.what()});
  }
  try {
    SQLite::Statement q(*database,
                        "SELECT ZCUSTOMLABEL, ZENCRYPTEDTITLE FROM ZCLOUDRECORDING WHERE ZPATH = ?1");
    q.bind(1, std::string(file_name));
    // No matching row is a success without a recording. A row whose two columns are NULL still
    // gives a Recording, with both fields none.
    if (!q.executeStep()) return std::nullopt;
    return Recording{optional_text(q, 0), optional_text(q, 1)};
  } catch (const std::exception& e) {
    return std::unexpected(LookupError{LookupFailure::CannotQuery, e.what()});
  }
}

}  // namespace qm::voice_memos_db
