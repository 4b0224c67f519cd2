#pragma once
// The columns of registry_items in one table, and one asset note as one row
// of it. The table gives each column its name, its SQL type and how its
// value is taken from a note; the schema's column list, the statement that
// writes a note's row and the row's positional values all follow from it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace SQLite {
class Statement;
}

namespace qm::registry {

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

/// What a column's value is taken from: the parsed note, its path and its
/// file time (defined with the column table).
struct NoteFacts;

/// One column of registry_items.
struct ItemColumn {
  std::string_view name;
  /// As written in CREATE TABLE ("TEXT", "INTEGER", "TEXT PRIMARY KEY", ...).
  std::string_view sql_type;
  /// The column's value in a note's row; null for columns a note never
  /// writes (the time-log columns, photo facts, SQLite's own default).
  SqlValue (*from_note)(const NoteFacts&) = nullptr;
  /// Added to older files by "ALTER TABLE registry_items ADD COLUMN".
  bool added_later = false;
};

/// Every column of registry_items, in CREATE order.
std::span<const ItemColumn> item_columns();
/// "file_path TEXT PRIMARY KEY, item_type TEXT NOT NULL, ..." for CREATE TABLE.
const std::string& items_columns_sql();
/// "INSERT INTO <table> (<note columns>, rowid) VALUES (?1, ..., ?N+1)",
/// with `verb` in place of "INSERT" ("INSERT OR REPLACE").
std::string note_insert_sql(std::string_view table, std::string_view verb);

/// One asset note as the values of the columns a note writes, in table order.
struct RegistryRow {
  std::vector<SqlValue> values;

  const std::string& file_path() const;
  /// The capture time in seconds, when the note has one.
  std::optional<int64_t> captured_at() const;
  /// The caption, transcription and OCR text in the full-text table's
  /// order; null where the note has none.
  std::array<const std::string*, 3> texts() const;
  /// True when one of the three texts is a non-empty text.
  bool has_text() const;
};

/// The largest note the index reads; a larger one is left out with a warning.
inline constexpr std::size_t kMaxNoteBytes = std::size_t{64} << 20;

/// Reads and interprets one asset note (front matter, body transcription,
/// null-island repair, file time). Only a regular file is read.
Result<RegistryRow> row_from_asset_note(const std::filesystem::path& note);
/// The same from text already read.
Result<RegistryRow> row_from_note_text(const std::filesystem::path& note, std::string_view text,
                                       int64_t mtime);

/// Reads a note as row_from_asset_note does and answers only its capture
/// second (none when it has no capture time); fails where that would.
Result<std::optional<int64_t>> capture_second_of_note(const std::filesystem::path& note);

/// Binds the row to ?1..?N of a statement from note_insert_sql and the rowid
/// to ?N+1, and runs it.
Status insert_row(SQLite::Statement& stmt, const RegistryRow& row, int64_t rowid);

}  // namespace qm::registry
