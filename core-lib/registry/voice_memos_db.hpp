#pragma once
// Reading the Voice Memos app's recordings database, another program's
// store, read only: the label and title it keeps for one recording.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "registry/foreign_db.hpp"

namespace qm::voice_memos_db {

/// What the app keeps for one recording; a NULL value is none.
struct Recording {
  std::optional<std::string> custom_label;  // the app writes the recording's time here
  std::optional<std::string> title;
};

enum class LookupFailure { CannotOpen, CannotQuery };
using LookupError = foreign_db::Failure<LookupFailure>;

/// The recording whose path is `file_name`; none when the database has no
/// row for it. A label or title that is not text is an error of the query.
/// The app writes the file while it runs: the read waits for its writer.
std::expected<std::optional<Recording>, LookupError> recording(const std::filesystem::path& db,
                                                               std::string_view file_name);

}  // namespace qm::voice_memos_db
