// Single-note writes: items, full-text rows, entities, photo facts, devices,
// time logs, and the maintenance repairs.
#include <sqlite3.h>

#include <fstream>

#include "codec/yaml.hpp"
#include "services/registry_entities.hpp"
#include "services/registry_internal.hpp"
#include "services/registry_rows.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace fs = std::filesystem;

namespace {

// Turns absent text into "", so the full-text columns receive a string and not NULL.
std::string nonempty_or(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// The table name and verb are pasted into the SQL as they are, so callers must pass fixed text and
// not outside input.
std::string insert_sql(std::string_view table, std::string_view verb) {
  std::string params;
  // Builds "?1, ?2, ..., ?58". Numbered parameters tie each value to its position in kRowColumns,
  // which must match the order of RegistryRow::values.
  for (size_t i = 1; i <= RegistryRow::kColumns; ++i) params += fmt::format("{}?{}", i > 1 ? ", " : "", i);
  return fmt::format("{} INTO {} ({}) VALUES ({})", verb, table, kRowColumns, params);
}

// NULL and numeric values both come back as nullopt, so callers need to handle only text or
// nothing.
const std::optional<std::string> text_of(const SqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

/// Writes one note's row into `table`, then (for the live table) its photo
/// facts and full-text row.
Status index_note_into(SQLite::Database& db, const fs::path& note, std::string_view table) {
  // The note is read and parsed before the first write, so an unreadable or malformed note leaves
  // the existing row as it was.
  RegistryRow row = QM_TRY(row_from_asset_note(note));
  QM_TRY(guarded([&] {
    SQLite::Statement stmt(db, insert_sql(table, "INSERT OR REPLACE"));
    auto st = insert_row_params(stmt, row);
    // The lambda returns nothing, so a failed Status has to be thrown here or it would be lost.
    if (!st) throw std::runtime_error(st.error().display());
  }));
  // INSERT OR REPLACE has just rewritten the whole row from the note, dropping values that came
  // from photo_facts earlier, so they are applied again. That update names registry_items
  // directly, which is why it is skipped for another table.
  if (table == "registry_items") QM_TRY(apply_photo_facts(db, row.file_path()));
  return replace_fts_row(db, row.file_path(), text_of(row.values[RegistryRow::kCaption]),
                         text_of(row.values[RegistryRow::kTranscription]), text_of(row.values[RegistryRow::kOcrText]));
}

}  // namespace

// Uses a plain INSERT, so a uniqueness conflict is an error here, whereas the single-note write
// replaces the earlier row.
std::string bulk_insert_sql() { return insert_sql("registry_items_new", "INSERT"); }

// Takes no lock, so the caller must already hold the one that guards this connection. Unlike
// upsert_item it writes only the live table and requests no checkpoint.
Status upsert_item_unlocked(SQLite::Database& db, const fs::path& note) {
  return index_note_into(db, note, "registry_items");
}

// Copies stored facts onto the items with the same photo_uuid, for one note when file_path is
// given and for the whole table otherwise. Time zone, offset, origin and similar columns are
// overwritten even when the fact is NULL, while a location name from the note is kept. A fact with
// no_location = 1 also clears both coordinates; any other value leaves them and the item's own
// no_location alone. Items without a matching fact are untouched. The photo_facts table has to
// exist, or the statement cannot be prepared.
Status apply_photo_facts(SQLite::Database& db, const std::optional<std::string>& file_path) {
  return guarded([&] {
    std::string sql =
        "UPDATE registry_items SET utc_offset = f.utc_offset, time_zone = f.time_zone, live_photo = f.live_photo, "
        "origin = f.origin, origin_app = f.origin_app, received = f.received, location_name = "
        "COALESCE(registry_items.location_name, f.location_name), no_location = CASE WHEN f.no_location = 1 THEN 1 "
        "ELSE registry_items.no_location END, latitude = CASE WHEN f.no_location = 1 THEN NULL ELSE "
        "registry_items.latitude END, longitude = CASE WHEN f.no_location = 1 THEN NULL ELSE registry_items.longitude "
        "END FROM photo_facts f WHERE f.photo_uuid = registry_items.photo_uuid";
    // The placeholder is added under the same condition as the bind below; binding ?1 without it
    // would fail.
    if (file_path) sql += " AND registry_items.file_path = ?1";
    SQLite::Statement q(db, sql);
    if (file_path) q.bind(1, *file_path);
    q.exec();
  });
}

// Finds the full-text row through the registry_fts_rowids map, so deletion goes by rowid and not
// by a search on the path. A path with no map entry is not an error, since notes without text have
// no full-text row.
Status delete_fts_row(SQLite::Database& db, const std::string& file_path) {
  return guarded([&] {
    SQLite::Statement find(db, "SELECT fts_rowid FROM registry_fts_rowids WHERE file_path = ?1");
    find.bind(1, file_path);
    if (!find.executeStep()) return;
    int64_t rowid = find.getColumn(0).getInt64();
    // Ends the read before the deletes, one of which changes the table this query was reading.
    find.reset();
    SQLite::Statement del(db, "DELETE FROM registry_fts WHERE rowid = ?1");
    del.bind(1, rowid);
    del.exec();
    // The map entry goes last because it is the only record here of which rowid belongs to the
    // path.
    SQLite::Statement unmap(db, "DELETE FROM registry_fts_rowids WHERE file_path = ?1");
    unmap.bind(1, file_path);
    unmap.exec();
  });
}

// Removes the old entry first, then inserts a new one, so a path does not gather several full-text
// rows. A note that has lost all its text ends up with no row and no map entry.
Status replace_fts_row(SQLite::Database& db, const std::string& file_path, const std::optional<std::string>& caption,
                       const std::optional<std::string>& transcription, const std::optional<std::string>& ocr_text) {
  QM_TRY(delete_fts_row(db, file_path));
  auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  // Absent and empty text are treated alike. A caption of "" with an OCR text of "A" still gets a
  // row, stored as ('', '', 'A').
  if (!present(caption) && !present(transcription) && !present(ocr_text)) return {};
  return guarded([&] {
    SQLite::Statement ins(db,
                          "INSERT INTO registry_fts (file_path, caption, transcription, ocr_text) VALUES (?1, ?2, ?3, ?4)");
    ins.bind(1, file_path);
    ins.bind(2, nonempty_or(caption));
    ins.bind(3, nonempty_or(transcription));
    ins.bind(4, nonempty_or(ocr_text));
    ins.exec();
    SQLite::Statement map(db, "INSERT OR REPLACE INTO registry_fts_rowids (file_path, fts_rowid) VALUES (?1, ?2)");
    map.bind(1, file_path);
    // The rowid must be read before another insert runs on this connection, because SQLite keeps
    // only the latest one. Here it is taken just before the map insert executes.
    map.bind(2, db.getLastInsertRowid());
    map.exec();
  });
}

// Rebuilds the full-text table and its map from registry_items. The map is cleared along with the
// text because the new rows may get different rowids, and it is refilled last by reading those
// rowids back. A stale entry would make delete_fts_row remove another note's text.
Status refill_fts(SQLite::Database& db) {
  return exec(db,
              "DELETE FROM registry_fts; DELETE FROM registry_fts_rowids;"
              "INSERT INTO registry_fts (file_path, caption, transcription, ocr_text) SELECT file_path, "
              "COALESCE(caption, ''), COALESCE(transcription, ''), COALESCE(ocr_text, '') FROM registry_items "
              "WHERE caption IS NOT NULL OR transcription IS NOT NULL OR ocr_text IS NOT NULL;"
              "INSERT OR REPLACE INTO registry_fts_rowids (file_path, fts_rowid) SELECT file_path, rowid FROM "
              "registry_fts;");
}

Status upsert_item(const RegistryIndex& index, const fs::path& note) {
  Shared& s = index.shared();
  // Held to the end so that the table check, both writes and the checkpoint request act on the
  // shared connection without another locked call in between.
  std::lock_guard lock(s.mu);
  QM_TRY(index_note_into(*s.db, note, "registry_items"));
  // While a rebuild is filling the second table, the note is written there too, so the new table
  // also carries this change. The note is read from disk again for that second write.
  if (table_exists(*s.db, "registry_items_new")) {
    logger()->debug("Rebuild in progress, also inserting into registry_items_new: {}", note.string());
    QM_TRY(index_note_into(*s.db, note, "registry_items_new"));
  }
  maybe_checkpoint(s);
  return {};
}

Status delete_item(const RegistryIndex& index, const fs::path& note) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  // Rows are matched by path text, so this conversion must give the same string as the one stored
  // when the row was built; otherwise the deletes match nothing and still succeed.
  std::string path = paths::lossy_text(note);
  auto del = [&](const char* sql) {
    return guarded([&] {
      SQLite::Statement q(*s.db, sql);
      q.bind(1, path);
      q.exec();
    });
  };
  QM_TRY(del("DELETE FROM registry_items WHERE file_path = ?"));
  // The rebuild table exists only at times, and a statement naming a missing table would fail,
  // hence the check.
  if (table_exists(*s.db, "registry_items_new")) QM_TRY(del("DELETE FROM registry_items_new WHERE file_path = ?"));
  (void)delete_fts_row(*s.db, path);
  maybe_checkpoint(s);
  return {};
}

// Counts four item types in one pass over the table; items of another type are in none of the
// totals. The column order must follow the order of the ItemStats members, which are filled by
// position.
Result<ItemStats> stats(const RegistryIndex& index) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    SQLite::Statement q(*s.db,
                        "SELECT COALESCE(SUM(CASE WHEN item_type = 'photo' THEN 1 ELSE 0 END), 0) AS photos, "
                        "COALESCE(SUM(CASE WHEN item_type = 'video' THEN 1 ELSE 0 END), 0) AS videos, "
                        "COALESCE(SUM(CASE WHEN item_type = 'voice_memo' THEN 1 ELSE 0 END), 0) AS voice_memos, "
                        "COALESCE(SUM(CASE WHEN item_type = 'time_entry' THEN 1 ELSE 0 END), 0) AS time_entries "
                        "FROM registry_items");
    // An aggregate without GROUP BY returns one row even for an empty table. SUM is NULL there,
    // and COALESCE turns it into 0.
    q.executeStep();
    return ItemStats{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                     q.getColumn(3).getInt64()};
  });
}

// For callers that already hold the lock; count_items takes it and then delegates here.
Result<uint64_t> count_items_locked(SQLite::Database& db) {
  return guarded([&] {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM registry_items");
    q.executeStep();
    return static_cast<uint64_t>(q.getColumn(0).getInt64());
  });
}

Result<uint64_t> count_items(const RegistryIndex& index) {
  std::lock_guard lock(index.shared().mu);
  return count_items_locked(*index.shared().db);
}

// ---- entities -------------------------------------------------------------------

Status upsert_entity(const RegistryIndex& index, const fs::path& note) {
  // Reading and parsing happen before the lock is taken, so file access does not hold up other
  // users of the connection.
  std::ifstream in(note, std::ios::binary);
  if (!in)
    return fail(Error(fmt::format("Failed to read entity file: {}", note.string()),
                      std::make_error_code(std::errc::no_such_file_or_directory)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parts = QM_TRY(frontmatter::split(text));
  auto fm = codec::yaml::parse(parts.yaml);
  if (!fm) return fail(std::move(fm.error()).context(fmt::format("Failed to parse YAML frontmatter in {}", note.string())));
  // The fallback identity comes from where the note lies under the registry directory. When
  // entity_row yields no row, the call succeeds without writing, and a row stored earlier for this
  // note is not removed.
  auto row = entity_row(*fm, note, paths::identity_id_from_path(note, index.registry_dir()), EntityTypeDefault::Unknown);
  if (!row) return {};
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  return write_entity_row(*s.db, *row);
}

// Deleting a path that has no entity succeeds, as the number of removed rows is not checked.
Status delete_entity(const RegistryIndex& index, const fs::path& note) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    SQLite::Statement q(*s.db, "DELETE FROM entities WHERE file_path = ?1");
    q.bind(1, paths::lossy_text(note));
    q.exec();
  });
}

namespace {
/// Runs `body` inside a transaction; on failure rolls back (when still inside
/// it) so the shared connection never stays in a transaction.
template <class F>
auto in_transaction(SQLite::Database& db, const char* begin, F&& body) -> decltype(body()) {
  // If the transaction cannot be started, this returns at once and the body does not run.
  QM_TRY(exec(db, begin));
  auto r = body();
  if (r) {
    // A failed COMMIT replaces the body's result, so the caller does not see success for changes
    // that were not committed.
    if (auto c = exec(db, "COMMIT"); !c) r = fail(std::move(c.error()));
  }
  // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail.
  // Autocommit is 0 only while a transaction is still open. The result of the ROLLBACK is dropped
  // so that the first error is the one returned.
  if (!r && sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
  return r;
}
}  // namespace

// Stores the facts and applies them to the items in one transaction, so a failure at any step
// undoes the whole batch. An empty list still creates the table if needed and reapplies the facts
// already stored.
Result<uint64_t> upsert_photo_facts(const RegistryIndex& index, const std::vector<PhotoFacts>& facts) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  SQLite::Database& db = *s.db;
  return in_transaction(db, "BEGIN DEFERRED", [&]() -> Result<uint64_t> {
    QM_TRY(exec(db,
                "CREATE TABLE IF NOT EXISTS photo_facts (photo_uuid TEXT PRIMARY KEY, utc_offset INTEGER, "
                "time_zone TEXT, live_photo INTEGER, origin TEXT, origin_app TEXT, received INTEGER, "
                "location_name TEXT, no_location INTEGER)"));
    QM_TRY(guarded([&] {
      SQLite::Statement q(db,
                          "INSERT OR REPLACE INTO photo_facts (photo_uuid, utc_offset, time_zone, live_photo, origin, "
                          "origin_app, received, location_name, no_location) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      // photo_uuid is the primary key, so when the list repeats one, the later entry replaces the
      // earlier.
      for (const auto& f : facts) {
        q.reset();
        q.bind(1, f.photo_uuid);
        // Bindings survive reset(), so an absent field needs an explicit NULL; without it the
        // previous photo's value would be stored again.
        f.utc_offset ? q.bind(2, *f.utc_offset) : q.bind(2);
        f.time_zone ? q.bind(3, *f.time_zone) : q.bind(3);
        q.bind(4, f.live_photo ? 1 : 0);
        q.bind(5, f.origin);
        f.origin_app ? q.bind(6, *f.origin_app) : q.bind(6);
        q.bind(7, f.received ? 1 : 0);
        f.location_name ? q.bind(8, *f.location_name) : q.bind(8);
        q.bind(9, f.no_location ? 1 : 0);
        q.exec();
      }
    }));
    // No path is given, so this covers every stored fact and not just the ones passed in.
    QM_TRY(apply_photo_facts(db, std::nullopt));
    return guarded([&] {
      // The result is the number of items that have a stored fact, including facts from earlier
      // calls. Two items sharing one photo_uuid count as two, so it can differ from facts.size().
      SQLite::Statement q(db, "SELECT COUNT(*) FROM registry_items r JOIN photo_facts f ON f.photo_uuid = r.photo_uuid");
      q.executeStep();
      return static_cast<uint64_t>(q.getColumn(0).getInt64());
    });
  });
}

Result<uint64_t> set_device(const RegistryIndex& index, const DeviceMap& devices, std::string_view identity_id) {
  // Returns before locking, as there is nothing to update.
  if (devices.empty()) return uint64_t{0};
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  auto start = std::chrono::steady_clock::now();
  auto total = QM_TRY(in_transaction(*s.db, "BEGIN TRANSACTION", [&] {
    return guarded([&] {
      uint64_t changed = 0;
      // Both the photo and the identity must match, so the same photo_uuid under another identity
      // keeps its device values.
      SQLite::Statement q(*s.db,
                          "UPDATE registry_items SET device_make = ?1, device_model = ?2 WHERE photo_uuid = ?3 AND "
                          "identity_id = ?4");
      for (const auto& [uuid, dev] : devices) {
        q.reset();
        // An absent make or model is written as NULL, clearing what the row held.
        dev.first ? q.bind(1, *dev.first) : q.bind(1);
        dev.second ? q.bind(2, *dev.second) : q.bind(2);
        q.bind(3, uuid);
        q.bind(4, std::string(identity_id));
        // exec returns the number of rows changed, which is 0 for an unknown photo. The total can
        // therefore be smaller or larger than the number of map entries.
        changed += static_cast<uint64_t>(q.exec());
      }
      return changed;
    });
  }));
  logger()->info("Camera EXIF backfill: matched {} rows across {} (uuid, make, model) entries in {}", total,
                 devices.size(), format_duration(std::chrono::steady_clock::now() - start));
  return total;
}

// ---- maintenance ------------------------------------------------------------------

Result<uint64_t> reset_stale_processing(const RegistryIndex& index) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  auto start = std::chrono::steady_clock::now();
  uint64_t counts[3] = {};
  // There is no age test, so each row marked 'processing' goes back to 'pending', including work
  // still under way. Call this only when no processing is running.
  const char* sql[3] = {"UPDATE registry_items SET audio_status = 'pending' WHERE audio_status = 'processing'",
                        "UPDATE registry_items SET visual_status = 'pending' WHERE visual_status = 'processing'",
                        "UPDATE registry_items SET status = 'pending' WHERE status = 'processing'"};
  for (int i = 0; i < 3; ++i)
    counts[i] = QM_TRY(guarded([&] { return static_cast<uint64_t>(s.db->exec(sql[i])); }));
  // This adds up column changes, not distinct rows: a row stuck in both audio and visual counts as
  // two.
  uint64_t sum = counts[0] + counts[1] + counts[2];
  logger()->info("Reset stale processing entries: audio={}, visual={}, status={} (total={}) in {}", counts[0],
                 counts[1], counts[2], sum, format_duration(std::chrono::steady_clock::now() - start));
  // The checkpoint is skipped when the updates changed nothing.
  if (sum > 0) wal_checkpoint(*s.db);
  return sum;
}

Result<uint64_t> prune_orphaned_questions(const RegistryIndex& index) {
  Shared& s = index.shared();
  std::error_code ec;
  // The iterator is opened only to see whether the directory can be listed. If the registry is out
  // of reach, missing notes prove nothing, so the prune is skipped and reports 0 instead of an
  // error.
  fs::directory_iterator probe(s.registry_dir, ec);
  if (ec) {
    logger()->warn("Skipping orphaned-question prune: registry not listable at {}", s.registry_dir.string());
    return uint64_t{0};
  }
  std::lock_guard lock(s.mu);
  // Paths are collected first and deleted after the query is finished, so the table is not changed
  // while it is being read.
  std::vector<std::string> orphans;
  QM_TRY(guarded([&] {
    SQLite::Statement q(*s.db, "SELECT file_path FROM entities WHERE entity_type = 'question'");
    while (q.executeStep()) {
      if (!q.getColumn(0).isText()) continue;
      fs::path p = q.getColumn(0).getString();
      std::error_code e1, e2;
      // A note counts as gone only if its folder is still there: with the folder present and a.md
      // missing the entity is pruned, but if the folder is missing too it is kept. symlink_status
      // does not follow links, so a link whose target is missing still counts as an existing note.
      if (fs::is_directory(p.parent_path(), e1) && !fs::exists(fs::symlink_status(p, e2))) orphans.push_back(p.string());
    }
  }));
  for (const auto& p : orphans) {
    QM_TRY(guarded([&] {
      SQLite::Statement q(*s.db, "DELETE FROM entities WHERE file_path = ?1");
      q.bind(1, p);
      q.exec();
    }));
    logger()->info("Pruned orphaned question entity: {}", p);
  }
  return static_cast<uint64_t>(orphans.size());
}

}  // namespace qm::registry_index
