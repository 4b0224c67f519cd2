#pragma once
// What the update pass compares for the notes that are not items (entity
// and bookkeeping notes): the file time each row was written with against
// the note's file time now.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace SQLite {
class Database;
}

namespace qm::registry {

/// The indexed file time of each note (a NULL time read as 0).
using IndexedTimes = std::unordered_map<std::string, int64_t>;

/// The notes to write again and the rows whose notes are gone.
struct NoteTimeChanges {
  std::vector<std::filesystem::path> changed;
  std::vector<std::string> gone;
  bool empty() const { return changed.empty() && gone.empty(); }
};

/// Reads (path, time) pairs with `sql`; rows that are not a text and an
/// integer or NULL are left out (their notes then count as new).
Result<IndexedTimes> indexed_times(SQLite::Database& db, const char* sql);

/// A found note is changed when it has no indexed time or its whole-second
/// file time differs from it; an indexed note the walk did not reach is gone
/// only when its file is (a note in a folder that could not be listed this
/// time keeps its row).
NoteTimeChanges note_time_changes(IndexedTimes indexed,
                                  const std::vector<std::filesystem::path>& found);

}  // namespace qm::registry
