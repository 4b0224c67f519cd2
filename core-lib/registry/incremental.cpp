// The incremental update: notes whose file time differs from the indexed
// one (or that the index does not hold yet) are read and written again.
#include <malloc.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <future>
#include <span>
#include <unordered_map>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "registry/entities.hpp"
#include "registry/internal.hpp"
#include "registry/period_close.hpp"
#include "registry/rows.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

/// Notes written in one transaction by a pass.
constexpr uint64_t kNotesPerTransaction = 2000;

/// What tells one version of a note file from another: a rewrite through a
/// rename gives a new inode, one in place a new time or size.
struct FileIdentity {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  off_t size = -1;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
}

/// Removes the rows of notes that are gone, in one transaction.
Result<uint64_t> remove_gone_notes(IndexConnection& s, const std::vector<std::string>& gone) {
  WriterLock lock(s);
  bool build_tables = build_tables_exist(s);
  QM_TRY(in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Status {
    for (const auto& path : gone) {
      QM_TRY(delete_item_row(s, path, kLiveTables));
      if (build_tables) QM_TRY(delete_item_row(s, path, kBuildTables));
    }
    return {};
  }));
  logger()->info("Incremental update: removed {} notes that are gone", gone.size());
  return gone.size();
}

/// The note files below the identity folders' photo, voice and media
/// folders of the Registry folder.
NoteList notes_below_media_folders(const fs::path& registry_dir) {
  std::vector<fs::path> dirs = vault_walk::photos_dirs(registry_dir);
  for (auto& d : vault_walk::voice_dirs(registry_dir))
    dirs.push_back(std::move(d));
  for (auto& d : vault_walk::media_dirs(registry_dir))
    dirs.push_back(std::move(d));
  NoteList found;
  found.add_notes_below(dirs, registry_dir);
  return found;
}

/// The indexed file time of each note row; `reached` is set by the walk.
struct Indexed {
  int64_t mtime;
  std::atomic<bool> reached{false};
};

/// The photo, video and voice-memo rows of the index before the pass.
struct IndexSnapshot {
  NoteList paths;  // the texts of the keys of `rows`
  std::unordered_map<std::string_view, Indexed> rows;
};

Result<IndexSnapshot> read_snapshot(IndexConnection& s) {
  IndexSnapshot snapshot;
  std::lock_guard lock(s.mu);
  // The newest indexed time serves the debug line only: taken from the
  // snapshot's rows rather than by a second read of the table.
  int64_t max_mtime = 0;
  QM_TRY(guarded([&] {
    SQLite::Statement q(
        *s.db,
        "SELECT file_path, file_mtime FROM registry_items WHERE item_type IN ('photo', 'video', 'voice_memo')");
    while (q.executeStep()) {
      if (!q.getColumn(0).isText()) continue;
      auto m = q.getColumn(1);
      if (!m.isNull() && !m.isInteger()) continue;
      int64_t mtime = m.isNull() ? 0 : m.getInt64();
      max_mtime = std::max(max_mtime, mtime);
      auto path = q.getColumn(0);
      const char* text = path.getText();
      snapshot.rows.try_emplace(
          snapshot.paths.add(std::string_view(text, static_cast<size_t>(path.getBytes()))), mtime);
    }
  }));
  logger()->debug("Incremental update: max indexed file_mtime = {}", max_mtime);
  return snapshot;
}

/// The walk against the snapshot: the notes new or changed since they were
/// indexed, and the indexed notes that are gone.
struct Differences {
  std::vector<fs::path> changed;
  std::vector<std::string> gone;
};

Differences compare_with_disk(NoteList found, IndexSnapshot snapshot) {
  // The modification times are read in parallel against the snapshot (its
  // shape is read only by now); each note reached marks its entry.
  auto& rows = snapshot.rows;
  std::vector<char> is_changed(found.size(), 0);
  tbb::parallel_for(size_t{0}, found.size(), [&](size_t i) {
    std::string path(found[i]);
    auto it = rows.find(std::string_view(unicode::to_utf8_lossy(path)));
    is_changed[i] =
        rows.empty() || it == rows.end() || it->second.mtime != vault_walk::mtime_secs(path);
    if (it != rows.end()) it->second.reached = true;
  });
  Differences differences;
  for (size_t i = 0; i < found.size(); ++i)
    if (is_changed[i]) differences.changed.emplace_back(std::string(found[i]));
  found = {};
  // What the walk did not reach and is gone from the disk was deleted; a
  // note that is still there (in a folder that could not be listed this
  // time) keeps its row.
  for (auto& [path, indexed] : rows)
    if (!indexed.reached && file_text::is_missing(path) && !fs::is_symlink(path))
      differences.gone.emplace_back(path);
  return differences;
}

/// Notes written, and notes that failed, by a pass.
struct WriteCounts {
  uint64_t written = 0;
  int failures = 0;
};

/// Reads one slice of notes outside the lock and writes it in one
/// transaction; counts into `counts`.
Status write_slice(IndexConnection& s, std::span<const fs::path> slice, WriteCounts& counts) {
  std::vector<Result<registry::RegistryRow>> rows(slice.size(), fail("not read"));
  std::vector<FileIdentity> read_as(slice.size());
  tbb::parallel_for(size_t{0}, slice.size(), [&](size_t i) {
    read_as[i] = identity_of(slice[i]);
    rows[i] = registry::row_from_asset_note(slice[i]);
  });
  WriterLock lock(s);
  // A worker may have rewritten a note (and written its row) since it was
  // read: such a note is read again, so that its older text never
  // overwrites the newer row. Workers write their rows under this lock, so
  // nothing changes between this check and the commit that matters.
  for (size_t i = 0; i < slice.size(); ++i)
    if (identity_of(slice[i]) != read_as[i]) rows[i] = registry::row_from_asset_note(slice[i]);
  auto results = QM_TRY(write_notes_in_transaction(s, rows));
  for (size_t i = 0; i < slice.size(); ++i) {
    if (results[i])
      ++counts.written;
    else if (++counts.failures <= 5)
      logger()->warn("Failed to re-index {}: {}", debug_text::quoted(slice[i].string()),
                     results[i].error().display());
  }
  return {};
}

/// Writes the changed notes slice by slice: one commit per slice instead
/// of one per note. Reports 30 to 95 percent.
Result<WriteCounts> write_changed_notes(IndexConnection& s, const std::vector<fs::path>& changed,
                                        const ProgressSink& progress) {
  const uint64_t n = changed.size();
  WriteCounts counts;
  for (uint64_t first = 0; first < n; first += kNotesPerTransaction) {
    std::span<const fs::path> slice(changed.data() + first,
                                    std::min<uint64_t>(kNotesPerTransaction, n - first));
    QM_TRY(write_slice(s, slice, counts));
    uint64_t done = first + slice.size();
    progress(static_cast<uint32_t>(30 + (done * 65) / n),
             fmt::format("Re-indexing... ({}/{})", done, n));
  }
  return counts;
}

/// The entity and bookkeeping notes, which the rebuild indexes beside the
/// items: those changed since they were indexed are written again and the
/// rows of those gone removed, in one transaction. Answers the notes
/// written or removed; nothing is written when nothing changed.
Result<uint64_t> catch_up_other_notes(IndexConnection& s) {
  IndexedTimes entity_times, books_times;
  {
    std::lock_guard lock(s.mu);
    entity_times = QM_TRY(indexed_times(*s.db, kEntityTimesSql));
    books_times = QM_TRY(indexed_times(*s.db, kPeriodCloseTimesSql));
  }
  NoteTimeChanges entities = entity_changes(std::move(entity_times), s.registry_dir);
  NoteTimeChanges books = period_close_changes(std::move(books_times), s.registry_dir);
  if (entities.empty() && books.empty()) return uint64_t{0};
  WriterLock lock(s);
  auto n = in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Result<uint64_t> {
    uint64_t written = QM_TRY(apply_entity_changes(*s.db, s.registry_dir, entities));
    return written + QM_TRY(apply_period_close_changes(*s.db, books));
  });
  if (n) logger()->info("Incremental update: {} entity and bookkeeping notes re-indexed", *n);
  return n;
}

Result<uint64_t> incremental_update_blocking(IndexConnection& s, const ProgressSink& progress) {
  // Rows a killed rebuild left in its tables would be written twice by
  // every single-note write and never be swapped in.
  QM_TRY(drop_unfinished_rebuild_tables(s));
  // The vault is walked while the snapshot is read.
  auto walked =
      std::async(std::launch::async, [&s] { return notes_below_media_folders(s.registry_dir); });
  auto snapshot = QM_TRY(read_snapshot(s));
  progress(10, "Scanning for new files...");
  auto [changed, gone] = compare_with_disk(walked.get(), std::move(snapshot));
  logger()->debug("Incremental update: found {} files new or changed since they were indexed",
                  changed.size());
  uint64_t removed = gone.empty() ? 0 : QM_TRY(remove_gone_notes(s, gone));
  removed += QM_TRY(catch_up_other_notes(s));  // entity and bookkeeping notes, written or removed
  if (changed.empty()) {
    if (removed > 0) {
      WriterLock lock(s);
      wal_checkpoint(*s.db);
    }
    progress(100, "Index is up to date");
    return removed;
  }
  progress(30, fmt::format("Re-indexing {} changed files...", changed.size()));
  auto counts = QM_TRY(write_changed_notes(s, changed, progress));
  {
    WriterLock lock(s);
    wal_checkpoint(*s.db);
  }
  progress(100, fmt::format("Incremental update: {} files re-indexed", counts.written));
  logger()->info("Incremental update: re-indexed {} files ({} errors)", counts.written,
                 counts.failures);
  return counts.written + removed;
}

}  // namespace

Result<uint64_t> incremental_update(const RegistryIndex& index, const ProgressSink& progress) {
  IndexConnection& s = index.connection();
  if (s.build_in_progress) {
    logger()->info("Full rebuild in progress, skipping incremental update");
    return uint64_t{0};
  }
  auto start = Clock::now();
  logger()->debug("Starting incremental registry index update");
  auto pass = incremental_update_blocking(s, progress);
  // The pass's snapshot and lists are freed by now: hand the pages back, so
  // that an idle daemon does not keep the peak of its last pass.
  ::malloc_trim(0);
  uint64_t n = QM_TRY(std::move(pass));
  // The 0-file line is rate-limited through the log gate once it lands.
  if (n > 0)
    logger()->info("Incremental update complete: {} files re-indexed in {}", n,
                   format_duration(Clock::now() - start));
  else
    logger()->debug("Incremental update complete: {} files re-indexed in {}", n,
                    format_duration(Clock::now() - start));
  return n;
}

}  // namespace qm::registry
