#pragma once
// What an index holds, as text to compare: every row of its own tables
// (the full-text tables through their integrity check instead), leaving out
// the times a pass stamps.

#include <filesystem>
#include <string>

namespace qm::test {

/// The rows of the index file at `db_path`, one line each, sorted.
std::string index_snapshot(const std::filesystem::path& db_path);

/// "ok", or what SQLite's integrity check and the full-text table's own
/// check found wrong.
std::string index_integrity(const std::filesystem::path& db_path);

}  // namespace qm::test
