// Single-note writes: items, full-text rows, entities, photo facts, devices,
// and the maintenance repairs.
#include <openssl/sha.h>
#include <sqlite3.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "registry/entities.hpp"
#include "registry/internal.hpp"
#include "registry/rows.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {
namespace fs = std::filesystem;
using registry::RegistryRow;

namespace {

/// The stored row of a path: its rowid, and whether its three texts equal
/// the given row's (byte for byte, NULL equal to NULL). One look-up by the
/// primary key.
struct StoredRow {
  int64_t rowid;
  // False when no row was given to compare with, as in delete_item_row.
  bool same_texts;
};
std::optional<StoredRow> stored_row(IndexConnection& s, const std::string& file_path,
                                    const RegistryRow* row, ItemTables tables) {
  auto q = cached_statement(
      s, fmt::format("SELECT rowid, caption IS ?2 AND transcription IS ?3 AND ocr_text IS ?4 "
                     "FROM {} WHERE file_path = ?1",
                     tables.items));
  q->bindNoCopy(1, file_path);
  if (row) bind_texts(*q, *row, 2);
  if (!q->executeStep()) return std::nullopt;
  return StoredRow{q->getColumn(0).getInt64(), row && q->getColumn(1).getInt() != 0};
}

/// Hands the stored texts of the row at `rowid` to the full-text table's
/// 'delete', inside SQLite (the texts are read once and never copied out).
/// A row without text has no full-text entries and is left alone.
void unindex_texts(IndexConnection& s, int64_t rowid, ItemTables tables) {
  // The full-text 'delete' has to be given the texts exactly as they were indexed, so this must
  // run while the item row still holds them, before that row is updated or deleted. A NULL text
  // makes its comparison NULL, so a row whose three texts are all NULL or empty is not selected.
  auto del = cached_statement(
      s,
      fmt::format("INSERT INTO {0} ({0}, rowid, file_path, caption, transcription, ocr_text) "
                  "SELECT 'delete', rowid, file_path, caption, transcription, ocr_text FROM {1} "
                  "WHERE rowid = ?1 AND (caption <> '' OR transcription <> '' OR ocr_text <> '')",
                  tables.fts, tables.items));
  del->bind(1, rowid);
  del->exec();
}

/// A stored value as the row's values hold it; none for a blob (which no
/// note writes: it always counts as changed).
std::optional<SqlValue> stored_value(const SQLite::Column& c) {
  if (c.isNull()) return SqlValue{};
  if (c.isInteger()) return SqlValue{c.getInt64()};
  if (c.isFloat()) return SqlValue{c.getDouble()};
  if (c.isText()) return SqlValue{c.getString()};
  return std::nullopt;
}

/// Rewrites the row a note keeps at its rowid, setting only the columns
/// whose stored value differs from what the note gives (NULL for the
/// columns a note never writes, as a whole-row replace would leave them),
/// and the time it was indexed. Unchanged columns keep their index entries:
/// a note whose file time alone moved costs one row write, where replacing
/// the row rewrites the entries of every index on the table.
void update_changed_columns(IndexConnection& s, const RegistryRow& row, int64_t rowid,
                            const char* items) {
  auto columns = item_columns();
  // Built once, in the order of item_columns(). The comparing loop below fetches the values by
  // position, so it must skip the same column and keep the same order.
  static const std::string names = [&] {
    std::string list;
    for (const ItemColumn& c : columns)
      if (c.name != "indexed_at") list += fmt::format("{}{}", list.empty() ? "" : ", ", c.name);
    return list;
  }();
  auto read = cached_statement(s, fmt::format("SELECT {} FROM {} WHERE rowid = ?1", names, items));
  read->bind(1, rowid);
  if (!read->executeStep()) throw std::runtime_error("the note's row went while it was written");
  static const SqlValue kNull{};
  std::vector<std::pair<std::string_view, const SqlValue*>> changed;
  // `at` counts the columns read and `value` only those the note gives. With columns A and C from
  // the note and B not, A compares with values[0], B with NULL and C with values[1].
  size_t value = 0, at = 0;
  for (const ItemColumn& c : columns) {
    if (c.name == "indexed_at") continue;
    const SqlValue& wanted = c.from_note ? row.values[value++] : kNull;
    auto stored = stored_value(read->getColumn(static_cast<int>(at++)));
    // The type counts as well as the value: an integer 1 differs from a floating 1.0 and is
    // written again.
    if (!stored || *stored != wanted) changed.emplace_back(c.name, &wanted);
  }
  read->reset();
  std::string sets;
  // Two changed columns a and b give "a = ?1, b = ?2, " and leave ?3 for the rowid. With nothing
  // changed the list is empty, the rowid is ?1 and only indexed_at is set.
  for (size_t i = 0; i < changed.size(); ++i) sets += fmt::format("{} = ?{}, ", changed[i].first, i + 1);
  auto write = cached_statement(
      s, fmt::format("UPDATE {} SET {}indexed_at = CURRENT_TIMESTAMP WHERE rowid = ?{}", items,
                     sets, changed.size() + 1));
  for (size_t i = 0; i < changed.size(); ++i) {
    int param = static_cast<int>(i + 1);
    // Texts are bound without a copy: they live in `row`, which outlasts the exec below.
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>)
            write->bind(param);
          else if constexpr (std::is_same_v<T, std::string>)
            write->bindNoCopy(param, x);
          else
            write->bind(param, x);
        },
        *changed[i].second);
  }
  write->bind(static_cast<int>(changed.size() + 1), rowid);
  write->exec();
}

}  // namespace

// Binds the three texts to the parameters `first` to `first` + 2, a missing text as NULL. They are
// not copied, so `row` must stay alive and unchanged until the statement has run.
void bind_texts(SQLite::Statement& stmt, const RegistryRow& row, int first) {
  auto texts = row.texts();
  for (int c = 0; c < 3; ++c) {
    if (const std::string* text = texts[static_cast<size_t>(c)])
      stmt.bindNoCopy(first + c, *text);
    else
      stmt.bind(first + c);
  }
}

// The rowid given as ?1 must be that of the item row, because unindex_texts later removes the
// entries by the item's rowid.
std::string fts_insert_sql(const char* fts) {
  return fmt::format(
      "INSERT INTO {} (rowid, file_path, caption, transcription, ocr_text) VALUES (?1, ?2, ?3, ?4, ?5)",
      fts);
}

/// Reads one note and writes it into the live tables (with its photo
/// facts) and, while a full rebuild runs, into the rebuild's tables too, in
/// one transaction.
Status upsert_item_locked(IndexConnection& s, const fs::path& note) {
  // Read before the transaction begins, so a note that cannot be read returns its error with no
  // row touched.
  RegistryRow row = QM_TRY(registry::row_from_asset_note(note));
  return in_transaction(*s.db, "BEGIN IMMEDIATE",
                        [&] { return write_note_locked(s, row, build_tables_exist(s)); });
}

// Needs an open transaction around it: the steps are separate statements, and an error from a
// later one leaves the earlier ones for the caller to roll back.
Status write_note_locked(IndexConnection& s, const RegistryRow& row, bool build_tables) {
  QM_TRY(write_item_row(s, row, kLiveTables));
  // The facts come second because they are an UPDATE that has to find the row just written.
  QM_TRY(apply_photo_facts(s, row.file_path()));
  if (!build_tables) return {};
  logger()->debug("Rebuild in progress, also inserting into registry_items_new: {}",
                  debug_text::quoted(row.file_path()));
  return write_item_row(s, row, kBuildTables);
}

// Lets one note fail inside a larger transaction without losing the notes written before it. Must
// be called with that transaction open.
Status write_note_in_savepoint(IndexConnection& s, const RegistryRow& row, bool build_tables) {
  QM_TRY(exec(*s.db, "SAVEPOINT note"));
  Status st = write_note_locked(s, row, build_tables);
  // ROLLBACK TO undoes the note's changes but leaves the savepoint open, so the RELEASE below is
  // needed after a failure as well as after a success.
  if (!st) (void)exec(*s.db, "ROLLBACK TO note");
  QM_TRY(exec(*s.db, "RELEASE note"));
  return st;
}

// Answers one status for each row, in the order of `rows`. An error of the whole call means that
// the second transaction itself failed; a note that failed to read or to write is reported in its
// own status.
Result<std::vector<Status>> write_notes_in_transaction(
    IndexConnection& s, std::span<const Result<RegistryRow>> rows) {
  std::vector<Status> results(rows.size());
  auto unread = [&](size_t i) { return Status(fail(Error(rows[i].error()))); };
  // All in one go first, with no savepoint: a savepoint keeps a copy of
  // every page the batch changes, and makes the full-text table write out
  // what it holds in memory as a segment of its own.
  auto all = in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Status {
    const bool build_tables = build_tables_exist(s);
    for (size_t i = 0; i < rows.size(); ++i) {
      results[i] = rows[i] ? write_note_locked(s, *rows[i], build_tables) : unread(i);
      // Only a failed write ends the batch. A note that could not be read has nothing to undo, so
      // its error is noted and the loop goes on.
      if (rows[i] && !results[i]) return fail(Error(results[i].error()));
    }
    return {};
  });
  if (all) return results;
  // A note failed (and the batch was rolled back): each again in a
  // savepoint of its own, so that the failing ones alone are left out.
  QM_TRY(in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Status {
    const bool build_tables = build_tables_exist(s);
    // Every status is set anew, since those of the first pass describe writes that were rolled
    // back. If the second of three notes fails to write, the first is written again here, the
    // second keeps its error and the third, not reached before, is written too.
    for (size_t i = 0; i < rows.size(); ++i)
      results[i] = rows[i] ? write_note_in_savepoint(s, *rows[i], build_tables) : unread(i);
    return {};
  }));
  return results;
}

// True only when both the item table and the full-text table of the rebuild are there. With no
// column name given, SQLite's call just tells whether the table exists.
bool build_tables_exist(IndexConnection& s) {
  sqlite3* db = s.db->getHandle();
  for (const char* table : {kBuildTables.items, kBuildTables.fts})
    if (sqlite3_table_column_metadata(db, "main", table, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK)
      return false;
  return true;
}

// Maps a capture second to the first rowid of its own block of slots, so that ascending rowids run
// from the latest capture to the earliest, with undated items last.
int64_t item_rowid_base(std::optional<int64_t> captured_at) {
  constexpr int64_t kSpan = int64_t{1} << 40, kHalf = int64_t{1} << 39;
  // The clamp keeps a dated item's value between 1 and 2^40 - 1, which leaves 0 for items without
  // a time. Second 0 becomes 2^39 and second 1 becomes 2^39 + 1.
  int64_t shifted =
      captured_at ? std::clamp<int64_t>(*captured_at, -kHalf + 1, kHalf - 1) + kHalf : 0;
  // Subtracting turns the order round: second 0 gets block 2^39 - 1, second 1 the block before it,
  // and an undated item the last block, 2^40 - 1.
  return (kSpan - 1 - shifted) << kRowidSlotBits;
}

// The rowid is only found, not reserved: the caller has to insert its row before anything else
// writes to the table.
Result<int64_t> free_item_rowid(IndexConnection& s, const char* items,
                                std::optional<int64_t> captured_at) {
  return guarded([&] {
    // After the highest slot taken in the note's second; a second whose
    // slots are all taken lets the note take the next free rowid after them.
    int64_t base = item_rowid_base(captured_at);
    int64_t rowid = base;
    {
      auto last = cached_statement(
          s, fmt::format("SELECT MAX(rowid) FROM {} WHERE rowid >= ?1 AND rowid < ?2", items));
      last->bind(1, base);
      last->bind(2, base + (int64_t{1} << kRowidSlotBits));
      // Gaps below the highest slot are not filled: with slots 0 and 2 taken, the answer is slot
      // 3. An empty block gives NULL here and the note takes slot 0.
      if (last->executeStep() && !last->getColumn(0).isNull())
        rowid = last->getColumn(0).getInt64() + 1;
    }
    auto taken = cached_statement(s, fmt::format("SELECT 1 FROM {} WHERE rowid = ?1", items));
    // Matters when the block is full: the search then starts in the block of the next earlier
    // second, where rows may already stand, and steps past them.
    for (;; ++rowid) {
      taken->reset();
      taken->bind(1, rowid);
      if (!taken->executeStep()) return rowid;
    }
  });
}

// Brings one item row and its full-text entries in line with the note. The order is fixed: old
// entries out while the old texts are still stored, then the row, then the new entries. Needs a
// transaction around it, or a failure midway would leave the row and its entries apart.
Status write_item_row(IndexConnection& s, const RegistryRow& row, ItemTables tables) {
  std::optional<int64_t> captured = row.captured_at();
  auto old = QM_TRY(guarded([&] { return stored_row(s, row.file_path(), &row, tables); }));
  // The note keeps its rowid while its capture second stays the same.
  int64_t base = item_rowid_base(captured);
  // A rowid that had spilled out of its second's full block fails this test, so such a note is
  // given a rowid afresh on each write.
  bool keeps_rowid =
      old && old->rowid >= base && old->rowid < base + (int64_t{1} << kRowidSlotBits);
  // Unchanged texts at an unchanged rowid: the full-text entries stay.
  bool same_entries = keeps_rowid && old->same_texts;
  // A caption edited within the same capture second comes through here and keeps its rowid; a
  // capture time moved to another second comes through here even with equal texts, as its entries
  // must move to the new rowid.
  if (old && !same_entries) QM_TRY(guarded([&] { unindex_texts(s, old->rowid, tables); }));
  int64_t rowid = keeps_rowid ? old->rowid : QM_TRY(free_item_rowid(s, tables.items, captured));
  QM_TRY(guarded([&] {
    if (keeps_rowid) return update_changed_columns(s, row, rowid, tables.items);
    // When the capture second changed, the old row is still in the table under its old rowid.
    // REPLACE removes it, because the file path is the primary key and conflicts.
    auto stmt =
        cached_statement(s, registry::note_insert_sql(tables.items, "INSERT OR REPLACE"));
    auto st = registry::insert_row(*stmt, row, rowid);
    if (!st) throw std::runtime_error(st.error().display());
  }));
  // A note without text gets no full-text entries, which matches the test in unindex_texts:
  // entries are removed just for rows that have some text.
  if (same_entries || !row.has_text()) return {};
  return guarded([&] {
    auto ins = cached_statement(s, fts_insert_sql(tables.fts));
    ins->bind(1, rowid);
    ins->bindNoCopy(2, row.file_path());
    bind_texts(*ins, row, 3);
    ins->exec();
  });
}

// A path without a row is a success, so deleting twice does no harm. The full-text entries go
// first because their removal reads the texts from the item row.
Status delete_item_row(IndexConnection& s, const std::string& file_path, ItemTables tables) {
  return guarded([&] {
    auto old = stored_row(s, file_path, nullptr, tables);
    if (!old) return;
    unindex_texts(s, old->rowid, tables);
    auto q = cached_statement(s, fmt::format("DELETE FROM {} WHERE rowid = ?1", tables.items));
    q->bind(1, old->rowid);
    q->exec();
  });
}

// With a path, updates that one row; with none, every live row that has facts. Rows whose
// photo_uuid has no facts stay as they are.
Status apply_photo_facts(IndexConnection& s, const std::optional<std::string>& file_path) {
  return guarded([&] {
    // The facts overwrite the offset, zone, origin and the like, even with NULL, but a location
    // name already on the item wins over theirs. A no_location of 1 also clears the coordinates; a
    // 0 leaves both the item's flag and its coordinates alone.
    std::string sql =
        "UPDATE registry_items SET utc_offset = f.utc_offset, time_zone = f.time_zone, live_photo = f.live_photo, "
        "origin = f.origin, origin_app = f.origin_app, received = f.received, location_name = "
        "COALESCE(registry_items.location_name, f.location_name), no_location = CASE WHEN f.no_location = 1 THEN 1 "
        "ELSE registry_items.no_location END, latitude = CASE WHEN f.no_location = 1 THEN NULL ELSE "
        "registry_items.latitude END, longitude = CASE WHEN f.no_location = 1 THEN NULL ELSE registry_items.longitude "
        "END FROM photo_facts f WHERE f.photo_uuid = registry_items.photo_uuid";
    if (!file_path) {
      s.db->exec(sql);
      return;
    }
    auto q = cached_statement(s, sql + " AND registry_items.file_path = ?1");
    q->bind(1, *file_path);
    q->exec();
  });
}

// The writer's lock is held while the note is read, unlike in upsert_items, so two calls for one
// note cannot store an older reading over a newer one.
Status upsert_item(const RegistryIndex& index, const fs::path& note) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  QM_TRY(upsert_item_locked(s, note));
  maybe_checkpoint(s);
  return {};
}

Result<std::vector<Status>> upsert_items(const RegistryIndex& index,
                                         std::span<const fs::path> notes) {
  // The notes are read before the writer's lock is taken, side by side.
  std::vector<Result<RegistryRow>> rows(notes.size(), fail("not read"));
  tbb::parallel_for(std::size_t{0}, notes.size(),
                    [&](std::size_t i) { rows[i] = registry::row_from_asset_note(notes[i]); });
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  // Failures of single notes are inside `results`; this returns early only when the batch as a
  // whole could not be written.
  auto results = QM_TRY(write_notes_in_transaction(s, rows));
  maybe_checkpoint(s);
  return results;
}

Status delete_item(const RegistryIndex& index, const fs::path& note) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  // Has to be the same text form of the path that the row was stored under, as the row is looked
  // up by equality.
  std::string path = unicode::path_to_utf8_lossy(note);
  QM_TRY(in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Status {
    QM_TRY(delete_item_row(s, path, kLiveTables));
    // While a rebuild runs its tables may hold the note already, and would go on holding it if
    // only the live row went. Both deletes share the transaction, so they take effect together.
    if (build_tables_exist(s)) QM_TRY(delete_item_row(s, path, kBuildTables));
    return {};
  }));
  maybe_checkpoint(s);
  return {};
}

Result<ItemStats> stats(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    // SUM over an empty table is NULL, which COALESCE turns into 0. Items of other types, such as
    // "breadcrumb", are in none of the four counts.
    SQLite::Statement q(
        *s.db,
        "SELECT COALESCE(SUM(CASE WHEN item_type = 'photo' THEN 1 ELSE 0 END), 0) AS photos, "
        "COALESCE(SUM(CASE WHEN item_type = 'video' THEN 1 ELSE 0 END), 0) AS videos, "
        "COALESCE(SUM(CASE WHEN item_type = 'voice_memo' THEN 1 ELSE 0 END), 0) AS voice_memos, "
        "COALESCE(SUM(CASE WHEN item_type = 'time_entry' THEN 1 ELSE 0 END), 0) AS time_entries "
        "FROM registry_items");
    q.executeStep();
    return ItemStats{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(),
                     q.getColumn(2).getInt64(), q.getColumn(3).getInt64()};
  });
}

// Takes no lock of its own: the caller holds the connection's mutex, as count_items does.
Result<uint64_t> count_items_locked(SQLite::Database& db) {
  return guarded([&] {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM registry_items");
    q.executeStep();
    return static_cast<uint64_t>(q.getColumn(0).getInt64());
  });
}

Result<bool> is_empty(const RegistryIndex& index) {
  std::lock_guard lock(index.connection().mu);
  return guarded([&] {
    // EXISTS can stop at the first row it finds, where a count would go through the whole table.
    SQLite::Statement q(*index.connection().db, "SELECT NOT EXISTS (SELECT 1 FROM registry_items)");
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
  });
}

Result<uint64_t> count_items(const RegistryIndex& index) {
  std::lock_guard lock(index.connection().mu);
  return count_items_locked(*index.connection().db);
}

// ---- entities -------------------------------------------------------------------

Status upsert_entity(const RegistryIndex& index, const fs::path& note) {
  // The file is read and parsed before the lock is taken, so a slow or broken note does not hold
  // up other writers.
  auto text = file_text::read_all(note);
  if (!text)
    return fail(Error(fmt::format("Failed to read entity file: {}", note.string()), text.error()));
  auto parts = QM_TRY(frontmatter::split(*text));
  auto fm = codec::yaml::parse(parts.yaml);
  if (!fm)
    return fail(std::move(fm.error())
                    .context(fmt::format("Failed to parse YAML frontmatter in {}", note.string())));
  auto row = registry::entity_row(
      *fm, note, vault_walk::identity_id_from_path(note, index.registry_dir()),
      registry::EntityTypeDefault::Unknown);
  // A note that yields no entity row is not an error: the call succeeds and leaves the index
  // untouched.
  if (!row) return {};
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  return registry::write_entity_row(*s.db, *row);
}

Status delete_entity(const RegistryIndex& index, const fs::path& note) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  return guarded([&] {
    // A path without an entity matches nothing and still counts as success.
    SQLite::Statement q(*s.db, "DELETE FROM entities WHERE file_path = ?1");
    q.bind(1, unicode::path_to_utf8_lossy(note));
    q.exec();
  });
}

Result<uint64_t> upsert_photo_facts(const RegistryIndex& index,
                                    const std::vector<PhotoFacts>& facts) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  SQLite::Database& db = *s.db;
  // The facts and their effect on the items are committed together; an error in any step takes
  // back all of them.
  return in_transaction(db, "BEGIN DEFERRED", [&]() -> Result<uint64_t> {
    QM_TRY(exec(db, kPhotoFactsSql));
    QM_TRY(guarded([&] {
      SQLite::Statement q(
          db,
          "INSERT OR REPLACE INTO photo_facts (photo_uuid, utc_offset, time_zone, live_photo, origin, "
          "origin_app, received, location_name, no_location) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      for (const auto& f : facts) {
        // A reset keeps the values bound before, so each parameter is bound again for every photo,
        // with NULL where a fact is missing. Otherwise a photo without a time zone would get the
        // zone of the one before it.
        q.reset();
        q.bind(1, f.photo_uuid);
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
    QM_TRY(apply_photo_facts(s, std::nullopt));
    // Counts the item rows that have facts from this or an earlier call, not the facts passed in.
    // If two facts come in, one of them matches an item and five items had facts before, the
    // answer is 6.
    return guarded([&] {
      SQLite::Statement q(
          db,
          "SELECT COUNT(*) FROM registry_items r JOIN photo_facts f ON f.photo_uuid = r.photo_uuid");
      q.executeStep();
      return static_cast<uint64_t>(q.getColumn(0).getInt64());
    });
  });
}

Result<uint64_t> set_device(const RegistryIndex& index, const DeviceMap& devices,
                            std::string_view identity_id) {
  if (devices.empty()) return uint64_t{0};
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  auto start = std::chrono::steady_clock::now();
  auto total = QM_TRY(in_transaction(*s.db, "BEGIN TRANSACTION", [&] {
    return guarded([&] {
      uint64_t changed = 0;
      SQLite::Statement q(
          *s.db,
          "UPDATE registry_items SET device_make = ?1, device_model = ?2 WHERE photo_uuid = ?3 AND "
          "identity_id = ?4");
      for (const auto& [uuid, dev] : devices) {
        q.reset();
        // A missing make or model is written as NULL and so clears what the row held.
        dev.first ? q.bind(1, *dev.first) : q.bind(1);
        dev.second ? q.bind(2, *dev.second) : q.bind(2);
        q.bind(3, uuid);
        q.bind(4, std::string(identity_id));
        // SQLite counts the rows that matched, including those that already held the same device,
        // so a second run over the same map gives the same total.
        changed += static_cast<uint64_t>(q.exec());
      }
      return changed;
    });
  }));
  logger()->info(
      "Camera EXIF backfill: matched {} rows across {} (uuid, make, model) entries in {}", total,
      devices.size(), format_duration(std::chrono::steady_clock::now() - start));
  return total;
}

// ---- maintenance ------------------------------------------------------------------

std::optional<std::string> derive_photo_uuid(std::string_view item_type,
                                             const std::optional<std::string>& source) {
  // Only photos with a source get an id. It depends on nothing but the trimmed source text, so the
  // same source gives the same id on every run.
  if (item_type != "photo" || !source) return std::nullopt;
  std::string_view s = ascii::trim(*source);
  if (s.empty()) return std::nullopt;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  std::string hex;
  // The first 16 of the digest's 32 bytes give 32 hex digits, which are then cut into groups of 8,
  // 4, 4, 4 and 12. No version bits are set, so the id has the shape of a UUID but does not
  // declare a kind.
  for (int i = 0; i < 16; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20, 12));
}

Result<uint64_t> reset_stale_processing(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  auto start = std::chrono::steady_clock::now();
  uint64_t counts[3] = {};
  const char* sql[3] = {
      "UPDATE registry_items SET audio_status = 'pending' WHERE audio_status = 'processing'",
      "UPDATE registry_items SET visual_status = 'pending' WHERE visual_status = 'processing'",
      "UPDATE registry_items SET status = 'pending' WHERE status = 'processing'"};
  // The statements run one after another without a shared transaction here, so an error in a later
  // one does not take back the resets before it.
  for (int i = 0; i < 3; ++i)
    counts[i] = QM_TRY(guarded([&] { return static_cast<uint64_t>(s.db->exec(sql[i])); }));
  // Adds up column resets, not rows: a row that was "processing" in both audio_status and status
  // counts twice.
  uint64_t sum = counts[0] + counts[1] + counts[2];
  logger()->info("Reset stale processing entries: audio={}, visual={}, status={} (total={}) in {}",
                 counts[0], counts[1], counts[2], sum,
                 format_duration(std::chrono::steady_clock::now() - start));
  if (sum > 0) wal_checkpoint(*s.db);
  return sum;
}

Result<uint64_t> prune_orphaned_questions(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  std::error_code ec;
  // Tests that the registry folder can be listed at all. If it is away, say on a volume that is
  // not mounted, missing notes prove nothing, and the prune answers 0 without deleting.
  fs::directory_iterator probe(s.registry_dir, ec);
  if (ec) {
    logger()->warn("Skipping orphaned-question prune: registry not listable at {}",
                   s.registry_dir.string());
    return uint64_t{0};
  }
  WriterLock lock(s);
  // Collected first and deleted afterwards, so that the table does not change under the running
  // SELECT.
  std::vector<std::string> orphans;
  QM_TRY(guarded([&] {
    SQLite::Statement q(*s.db, "SELECT file_path FROM entities WHERE entity_type = 'question'");
    while (q.executeStep()) {
      if (!q.getColumn(0).isText()) continue;
      fs::path p = q.getColumn(0).getString();
      std::error_code e1, e2;
      // A question is an orphan only if its folder is there and the note is not. When the folder
      // is gone too, the row stays. symlink_status looks at the link itself, so a link whose
      // target is missing still counts as a note.
      if (fs::is_directory(p.parent_path(), e1) && !fs::exists(fs::symlink_status(p, e2)))
        orphans.push_back(p.string());
    }
  }));
  for (const auto& p : orphans) {
    // Each row is deleted by a statement of its own; an error ends the call, and the rest stay for
    // a later run.
    QM_TRY(guarded([&] {
      SQLite::Statement q(*s.db, "DELETE FROM entities WHERE file_path = ?1");
      q.bind(1, p);
      q.exec();
    }));
    logger()->info("Pruned orphaned question entity: {}", p);
  }
  return static_cast<uint64_t>(orphans.size());
}

}  // namespace qm::registry
