#pragma once
// One asset note as one row of registry_items: the 58 values that both the
// full rebuild and the single-note write bind, in kRowColumns order.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace SQLite {
class Statement;
}

namespace qm::registry_index {

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

struct RegistryRow {
  static constexpr size_t kColumns = 58;
  static constexpr size_t kFilePath = 0, kCapturedAt = 2, kCaption = 11, kTranscription = 14,
                          kOcrText = 46;
  std::array<SqlValue, kColumns> values;
  const std::string& file_path() const { return std::get<std::string>(values[kFilePath]); }
};

/// Reads and interprets one asset note (front matter, body transcription,
/// null-island repair, file time).
Result<RegistryRow> row_from_asset_note(const std::filesystem::path& note);
/// The same from text already read.
Result<RegistryRow> row_from_note_text(const std::filesystem::path& note, std::string_view text,
                                       int64_t mtime);

/// Binds the row to ?1..?58 of a statement naming kRowColumns, then "rowid",
/// and the rowid to ?59, and runs it.
Status insert_row_params(SQLite::Statement& stmt, const RegistryRow& row, int64_t rowid);

/// The capture time in seconds, when the note has one.
std::optional<int64_t> row_captured_at(const RegistryRow& row);
/// True when the caption, transcription or OCR text is a non-empty text.
bool row_has_text(const RegistryRow& row);

}  // namespace qm::registry_index
