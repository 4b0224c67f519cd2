// The incremental update: notes whose file time differs from the indexed
// one (or that the index does not hold yet) are read and written again.
#include <tbb/parallel_for.h>

#include <unordered_map>

#include "base/unicode.hpp"
#include "services/registry_internal.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs in three stages: copy the indexed times under the lock, compare them with the disk without
// it, then write the changed notes under the writer lock. Only files found on disk are visited, so
// rows of deleted notes are not handled here.
Result<uint64_t> incremental_update_blocking(IndexConnection& s, const ProgressSink& progress) {
  std::unordered_map<std::string, int64_t> snapshot;
  {
    std::lock_guard lock(s.mu);
    int64_t max_mtime = 0;
    // This value only feeds the debug line, so a failing query is ignored and leaves it at 0; the
    // query below reports its errors.
    try {
      SQLite::Statement q(
          *s.db,
          "SELECT COALESCE(MAX(file_mtime), 0) FROM registry_items WHERE item_type != 'time_entry'");
      if (q.executeStep()) max_mtime = q.getColumn(0).getInt64();
    } catch (const std::exception&) {
    }
    logger()->debug("Incremental update: max indexed file_mtime = {}", max_mtime);
    QM_TRY(guarded([&] {
      SQLite::Statement q(
          *s.db,
          "SELECT file_path, file_mtime FROM registry_items WHERE item_type != 'time_entry'");
      while (q.executeStep()) {
        if (!q.getColumn(0).isText()) continue;
        auto m = q.getColumn(1);
        // A row left out of the snapshot makes its note look new, so it is read again.
        if (!m.isNull() && !m.isInteger()) continue;
        // A missing time becomes 0, which differs from any ordinary file time and so forces a
        // re-read.
        snapshot.emplace(q.getColumn(0).getString(), m.isNull() ? 0 : m.getInt64());
      }
    }));
  }
  progress(10, "Scanning for new files...");
  std::vector<fs::path> dirs = vault_walk::photos_dirs(s.registry_dir);
  for (auto& d : vault_walk::voice_dirs(s.registry_dir))
    dirs.push_back(std::move(d));
  for (auto& d : vault_walk::media_dirs(s.registry_dir))
    dirs.push_back(std::move(d));
  std::vector<fs::path> found = collect_notes_below(dirs);
  // The modification times are read in parallel against the snapshot (read
  // only by now).
  std::vector<char> is_changed(found.size(), 0);
  tbb::parallel_for(size_t{0}, found.size(), [&](size_t i) {
    auto it = snapshot.find(unicode::path_to_utf8_lossy(found[i]));
    // Tests for a different time, not a newer one: a note indexed at 1700 and restored with time
    // 1600 is still picked up.
    is_changed[i] =
        snapshot.empty() || it == snapshot.end() || it->second != vault_walk::mtime_secs(found[i]);
  });
  std::vector<fs::path> changed;
  for (size_t i = 0; i < found.size(); ++i)
    if (is_changed[i]) changed.push_back(std::move(found[i]));
  logger()->debug("Incremental update: found {} files new or changed since they were indexed",
                  changed.size());
  if (changed.empty()) {
    progress(100, "Index is up to date");
    return uint64_t{0};
  }
  uint64_t n = changed.size(), written = 0;
  int failures = 0;
  progress(30, fmt::format("Re-indexing {} changed files...", n));
  WriterLock lock(s);
  for (uint64_t i = 1; i <= n; ++i) {
    const fs::path& note = changed[i - 1];
    // One bad note does not stop the pass. The first five failures are logged singly, the rest
    // only counted in the closing line.
    if (auto st = upsert_item_locked(s, note); st) {
      ++written;
    } else if (++failures <= 5) {
      logger()->warn("Failed to re-index {}: {}", note.string(), st.error().display());
    }
    // Reports every 100 notes and at the last one, moving from 30 to 95: with 200 notes, i = 100
    // gives 30 + 6500 / 200 = 62. The 100 is kept until after the checkpoint.
    if (i % 100 == 0 || i == n)
      progress(static_cast<uint32_t>(30 + (i * 65) / n),
               fmt::format("Re-indexing... ({}/{})", i, n));
  }
  wal_checkpoint(*s.db);
  progress(100, fmt::format("Incremental update: {} files re-indexed", written));
  logger()->info("Incremental update: re-indexed {} files ({} errors)", written, failures);
  return written;
}

}  // namespace

Result<uint64_t> incremental_update(const RegistryIndex& index, const ProgressSink& progress) {
  IndexConnection& s = index.connection();
  // Skipping counts as success with 0, the same answer as when nothing has changed.
  if (s.build_in_progress) {
    logger()->info("Full rebuild in progress, skipping incremental update");
    return uint64_t{0};
  }
  auto start = Clock::now();
  logger()->debug("Starting incremental registry index update");
  uint64_t n = QM_TRY(incremental_update_blocking(s, progress));
  // The 0-file line is rate-limited through the log gate once it lands.
  if (n > 0)
    logger()->info("Incremental update complete: {} files re-indexed in {}", n,
                   format_duration(Clock::now() - start));
  else
    logger()->debug("Incremental update complete: {} files re-indexed in {}", n,
                    format_duration(Clock::now() - start));
  return n;
}

}  // namespace qm::registry_index
