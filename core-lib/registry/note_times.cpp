/*
 * Finds which notes need indexing again by comparing the file times stored in the index with those
 * on disk. indexed_times loads the stored map; note_time_changes strikes out each note the walk
 * found, which leaves the candidates for removal.
 */
#include "registry/note_times.hpp"

#include "base/unicode.hpp"
#include "registry/internal.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {
namespace fs = std::filesystem;

Result<IndexedTimes> indexed_times(SQLite::Database& db, const char* sql) {
  return guarded([&] {
    IndexedTimes times;
    SQLite::Statement q(db, sql);
    while (q.executeStep()) {
      auto path = q.getColumn(0), mtime = q.getColumn(1);
      if (!path.isText() || (!mtime.isNull() && !mtime.isInteger())) continue;
      times.emplace(path.getString(), mtime.isNull() ? 0 : mtime.getInt64());
    }
    return times;
  });
}

NoteTimeChanges note_time_changes(IndexedTimes indexed, const std::vector<fs::path>& found) {
  NoteTimeChanges changes;
  for (const auto& note : found) {
    auto it = indexed.find(unicode::path_to_utf8_lossy(note));
    if (it == indexed.end() || it->second != vault_walk::mtime_secs(note))
      changes.changed.push_back(note);
    if (it != indexed.end()) indexed.erase(it);
  }
  // A symlink is not counted as gone even when its target is, so its row stays.
  for (auto& [path, time] : indexed)
    if (file_text::is_missing(path) && !fs::is_symlink(path)) changes.gone.push_back(path);
  return changes;
}

}  // namespace qm::registry
