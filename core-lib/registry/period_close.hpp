#pragma once
// Bookkeeping period-close notes (a period's run.md and its items/*.md) as
// rows of period_close_runs and period_close_materials.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "registry/note_times.hpp"

namespace SQLite {
class Database;
}

namespace qm {
class RegistryIndex;
}

namespace qm::codec::yaml {
struct Node;
}

namespace qm::registry {

/// Writes the row of one bookkeeping note (write_period_close_rows) under the
/// index's lock. A note that is neither a run nor a material writes nothing.
Status index_period_close_file(const RegistryIndex& index, const std::filesystem::path& note);
/// Removes the run and material rows of a note; a path without rows succeeds.
Status delete_period_close_rows(const RegistryIndex& index, const std::filesystem::path& note);

/// Writes the run row or the material row of one period-close note on a
/// connection whose lock the caller holds. A note that is neither a run with
/// a period nor a material with a line key writes nothing and succeeds.
Status write_period_close_rows(SQLite::Database& db, const std::filesystem::path& note);
/// Hands each bookkeeping note (every run.md and items/*.md below
/// Notes/bookkeeping/*) to the visitor.
void visit_period_close_notes(const std::filesystem::path& registry_dir,
                              const std::function<void(const std::filesystem::path&)>& note);
/// The period-close pass of the full rebuild, in one transaction: empties the
/// tables and indexes every bookkeeping note; answers the notes indexed. A
/// note that cannot be read or parsed is left out with a warning; a failing
/// write of the index fails the pass and leaves the tables as they were.
Result<uint64_t> reindex_period_close(SQLite::Database& db,
                                      const std::filesystem::path& registry_dir);
/// The update pass's bookkeeping step: the notes whose file time differs
/// from the one they were indexed with, and the indexed notes that are gone;
/// `indexed` is what the connection answers to kPeriodCloseTimesSql.
inline constexpr const char* kPeriodCloseTimesSql = "SELECT file_path, file_mtime FROM period_close_files";
NoteTimeChanges period_close_changes(IndexedTimes indexed, const std::filesystem::path& registry_dir);
/// Writes the changed notes' rows anew and removes the gone notes' rows,
/// inside the caller's transaction; a note that cannot be read or parsed is
/// warned about and keeps no rows, a failing write of the index fails.
/// Answers the notes written or removed.
Result<uint64_t> apply_period_close_changes(SQLite::Database& db,
                                            const NoteTimeChanges& changes);

/// The set of books a bookkeeping note belongs to: the folder below
/// "bookkeeping", unless that folder is a period; else the empty text.
std::string books_of_path(const std::filesystem::path& note);
/// The text of a key whose value is a YAML string; none otherwise.
std::optional<std::string> front_matter_text(const codec::yaml::Node& fm, std::string_view key);
/// The name of the folder that holds `p`; empty when there is none.
std::string parent_folder_name(const std::filesystem::path& p);
/// A money amount written as text ("€ 1.234,56", "1,234.56", "12,5", "0.125"):
/// currency signs and letters dropped, the last separator followed by one or
/// two digits read as the decimal mark, a single "." followed by three digits
/// read as a thousands separator unless a lone zero stands before it.
std::optional<double> parse_amount_text(std::string_view text);

}  // namespace qm::registry
