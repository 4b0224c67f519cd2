#pragma once
// The private half of the registry library, shared by its sources only:
// the connection and its locks, the helpers that turn SQLiteCpp's
// exceptions into errors, and the steps that the full rebuild, the time
// logs, the incremental update and the single-note writes share.

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "registry/index.hpp"

namespace qm::registry {
struct RegistryRow;
}

namespace qm::registry {

/// How long every connection of ours to an index file waits for a lock
/// another connection holds (a checkpoint, a rebuild's swap, a reader
/// opening the log) before it fails with "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

struct IndexConnection {
  std::filesystem::path registry_dir;
  std::filesystem::path notes_dir;
  std::unique_ptr<SQLite::Database> db;
  /// Statements of the single-note writes, prepared once per connection
  /// (declared after `db`: they are finalised before it closes). SQLite
  /// prepares a kept statement again by itself when the schema changes.
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements;
  /// Held from an operation's first statement to its last.
  std::mutex mu;
  /// Held by every writer around `mu` (taken first), and by a full rebuild
  /// from start to end: writes wait for the rebuild as before, while
  /// readers take `mu` alone and keep reading while the rebuild walks and
  /// parses the vault.
  std::mutex write_mu;
  std::mutex checkpoint_mu;
  std::optional<std::chrono::steady_clock::time_point> last_checkpoint;
  std::atomic<bool> build_in_progress{false};
  std::atomic<bool> needs_rebuild{false};
  /// The last rebuild's log being copied into the file, on a connection of
  /// its own, after the rebuild has answered; waited for by the next
  /// rebuild and before the connection goes (declared last: it goes first).
  std::future<void> log_copy;
};

/// What a reader reads through (read_only.hpp): a read-only connection of its
/// own, or the daemon's connection lent under its lock for as long as the
/// reader lives.
struct ReadOnlyConnection {
  std::unique_ptr<SQLite::Database> owned;  // null when lent
  SQLite::Database& db;
  std::unique_lock<std::mutex> lent;  // the lending connection's `mu`
};

inline std::shared_ptr<spdlog::logger> logger() {
  return qm::log::get("registry");
}

inline Error sql_error(const std::exception& e) {
  return Error(e.what());
}

/// Runs `fn` and turns a thrown SQLite or std exception into an error.
template <class F>
auto guarded(F&& fn) -> Result<decltype(fn())> {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const std::exception& e) {
    return fail(sql_error(e));
  }
}

/// A statement from the connection's cache; it is reset and its bindings
/// cleared when the holder goes, so that no kept statement holds a read
/// transaction open or points at texts that are gone.
class CachedStatement {
 public:
  explicit CachedStatement(SQLite::Statement& stmt) : stmt_(&stmt) {}
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement() {
    stmt_->tryReset();
    try {
      stmt_->clearBindings();
    } catch (const std::exception&) {
    }
  }
  SQLite::Statement* operator->() const { return stmt_; }
  SQLite::Statement& operator*() const { return *stmt_; }

 private:
  SQLite::Statement* stmt_;
};

/// The cached statement for `sql`, prepared on first use; throws like
/// SQLite::Statement when it cannot be prepared (the caller is guarded).
/// Call with the connection lock held.
CachedStatement cached_statement(IndexConnection& s, const std::string& sql);

/// One statement or a batch of statements.
inline Status exec(SQLite::Database& db, const std::string& sql) {
  return guarded([&] { db.exec(sql); });
}

/// The connection lock of a writer: the write lock, then the connection lock.
struct WriterLock {
  explicit WriterLock(IndexConnection& s) : write(s.write_mu), connection(s.mu) {}
  std::lock_guard<std::mutex> write;
  std::lock_guard<std::mutex> connection;
};

/// "CREATE TABLE IF NOT EXISTS photo_facts (...)".
extern const char* const kPhotoFactsSql;
/// The secondary indexes of registry_items ("IF NOT EXISTS").
extern const char* const kItemIndexesSql;
/// The nine of them that a full rebuild gives `table` before it answers.
std::string rebuild_indexes_sql(std::string_view table);
/// The partial index of the items waiting for a transcript.
extern const char* const kAudioQueueIndexSql;
/// "CREATE TABLE [IF NOT EXISTS] <table> (<the columns of registry_items>)".
std::string create_items_table_sql(std::string_view table, bool if_not_exists);

/// A new database at `file` (a file already there is replaced), readable by
/// its owner only, for tables built beside the index and copied into it: no
/// journal, no synchronous writes, the full-text words installed.
Result<std::unique_ptr<SQLite::Database>> open_side_database(const std::filesystem::path& file);
void wal_checkpoint(SQLite::Database& db);
void maybe_checkpoint(IndexConnection& s);
Status init_schema(IndexConnection& s);

/// The id of owner_identity of the configuration as it loads now; none when
/// it does not load or names no owner.
std::optional<std::string> owner_identity_id();

/// Copies stored photo facts into registry_items (one file or all).
Status apply_photo_facts(IndexConnection& s, const std::optional<std::string>& file_path);

/// The items table and its full-text table, live or being rebuilt. The
/// full-text table keeps no copy of the texts: it is an index over the items
/// table's caption, transcription and ocr_text (external content), and its
/// rowid is the item's rowid.
struct ItemTables {
  const char* items;
  const char* fts;
};
inline constexpr ItemTables kLiveTables{"registry_items", "registry_fts"};
inline constexpr ItemTables kBuildTables{"registry_items_new", "registry_fts_new"};
/// "CREATE VIRTUAL TABLE ..." of a full-text table over registry_items (the
/// rebuild's table names registry_items too: it is renamed with it).
std::string create_fts_sql(std::string_view table, bool if_not_exists);

/// Item rowids run newest first: the rowid's high bits are the capture second
/// counted down (no time sorts last), the low bits a slot within that second.
/// A search walks the match list in rowid order and stops after the first
/// page instead of sorting every match.
inline constexpr int kRowidSlotBits = 16;
int64_t item_rowid_base(std::optional<int64_t> captured_at);
/// A rowid of the capture second's range that `items` does not use yet,
/// found through the table's own rowid order (no scan).
Result<int64_t> free_item_rowid(IndexConnection& s, const char* items,
                                std::optional<int64_t> captured_at);

/// Writes one parsed note's row and full-text row, replacing the old ones:
/// the old row is found by its path (the primary key) and its stored texts
/// go to the full-text table's 'delete' before the row changes. A note that
/// keeps its rowid and its three texts keeps its full-text entries as they
/// are. No full-text row is written when the three texts are empty. Runs
/// inside the caller's write transaction.
Status write_item_row(IndexConnection& s, const registry::RegistryRow& row, ItemTables tables);
/// Removes a note's row and full-text row; a path without a row succeeds.
Status delete_item_row(IndexConnection& s, const std::string& file_path, ItemTables tables);
/// True when the rebuild's tables exist (a full rebuild, here or in another
/// process, is filling them). Read from the connection's schema, which is
/// current once a statement of the caller's write transaction has run.
bool build_tables_exist(IndexConnection& s);
/// Drops what a full rebuild that never finished (the process killed, the
/// machine down) left in the file: its tables, filled or swapped out, and
/// gives the live table its indexes back. Answers whether anything was
/// left. Called by the update pass of the process that rebuilds the index:
/// it takes the writer lock, which a rebuild holds from start to end.
Result<bool> drop_unfinished_rebuild_tables(IndexConnection& s);

// ---- the day summaries of the month timeline (month_days.cpp) ----------------

struct MonthItemView;
/// The summaries' tables and the triggers on registry_items that mark the
/// days a write touches; a file without the tables gets every day marked.
Status set_up_month_days(SQLite::Database& db);
/// For a new registry_items (the rebuild's swap): its triggers, and every
/// day marked afresh.
Status summarise_every_day(SQLite::Database& db);
/// Sums the marked days up again inside the caller's transaction (in a
/// savepoint: on failure the marks stay and the transaction goes on).
void summarise_before_commit(SQLite::Database& db);
/// Hands `visit` every row of the five kinds a day shows captured in
/// [from, to), in no order; throws on a value of the wrong type.
void visit_month_rows(sqlite3* db, std::int64_t from, std::int64_t to,
                      const std::function<void(const MonthItemView&)>& visit);

/// Runs `body` inside a transaction begun with `begin`; on failure rolls
/// back (when still inside it), so the connection never stays in a
/// transaction and nothing of a failed body is kept. The days the body's
/// writes marked are summed up before the commit. Single-note writes
/// begin with "BEGIN IMMEDIATE": the write lock is taken up front, so no
/// later statement fails on another connection's newer snapshot.
template <class F>
auto in_transaction(SQLite::Database& db, const char* begin, F&& body) -> decltype(body()) {
  QM_TRY(exec(db, begin));
  auto r = body();
  if (r) {
    summarise_before_commit(db);
    if (auto c = exec(db, "COMMIT"); !c) r = fail(std::move(c.error()));
  }
  if (!r && sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
  return r;
}

std::string format_duration(std::chrono::steady_clock::duration d);

// ---- shared by the single-note writes and the full rebuild ------------------

/// "INSERT INTO <fts> (rowid, file_path, caption, transcription, ocr_text) VALUES (?1, ..., ?5)".
std::string fts_insert_sql(const char* fts);
/// Binds a row's three texts to ?first..?first+2 (NULL where there is none).
void bind_texts(SQLite::Statement& stmt, const registry::RegistryRow& row, int first);
/// Reads one note and writes it into the live tables (and the rebuild's,
/// while one fills them); the caller holds the connection lock.
Status upsert_item_locked(IndexConnection& s, const std::filesystem::path& note);
/// Writes one read note into the live tables (with its photo facts) and,
/// when `build_tables`, into the rebuild's; the caller holds the connection
/// lock and an open transaction.
Status write_note_locked(IndexConnection& s, const registry::RegistryRow& row,
                         bool build_tables);
/// write_note_locked of one note among many inside the caller's
/// transaction: a failing note is rolled back alone and the transaction
/// goes on.
Status write_note_in_savepoint(IndexConnection& s, const registry::RegistryRow& row,
                               bool build_tables);
/// Writes many read notes in a transaction of their own (a note that was
/// not read answers its reading's error): all in one go, or, when one of
/// them fails, each again in a savepoint of its own, the failing ones left
/// out. Answers each note's outcome; fails only when the transaction does.
Result<std::vector<Status>> write_notes_in_transaction(
    IndexConnection& s, std::span<const Result<registry::RegistryRow>> rows);
Result<uint64_t> count_items_locked(SQLite::Database& db);
/// Note paths kept as one block of text: a few bytes over each path's own
/// length, where a std::filesystem::path keeps every component as a path of
/// its own (some 900 bytes for a vault note), so that a walk of a large
/// vault costs little more than its paths' text.
class NoteList {
 public:
  /// Adds the note files below each of `dirs` (folders that do not exist
  /// skipped, what cannot be read named in a warning; links followed only
  /// inside `within`), sorted by path, each once (a photos folder inside a
  /// media folder is reached twice); the notes added before stay first.
  /// Answers the number added.
  size_t add_notes_below(const std::vector<std::filesystem::path>& dirs,
                         const std::filesystem::path& within);
  /// Keeps one path and answers where it is kept (valid while the list
  /// lives, and after it is moved).
  std::string_view add(std::string_view path);
  /// Sorts every note by path and drops repeats.
  void sort_unique();
  size_t size() const { return spans_.size(); }
  std::string_view operator[](size_t i) const { return spans_[i]; }

 private:
  /// The text is kept in blocks that never move (no copy of it all while
  /// it grows); each path lies whole in one block.
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  void sort_unique_from(size_t first);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;
  size_t block_left_ = 0;
  std::vector<std::string_view> spans_;
};

// ---- time logs (time_logs.cpp) -------------------------------------------------

/// One entry of a time-log "data.json", ready for insertion.
struct TimeLogRow {
  std::optional<int64_t> ts;
  /// "<data.json path>#entry-<n>"
  std::string file_path;
  /// "client" and "project" of a time entry, "source" and "source_detail"
  /// of a breadcrumb; "category" is a time entry's only.
  std::string client, project, category, text;
  /// The name of the folder that holds the file ("unknown" without one).
  std::string time_log_name;
  std::string item_type;
  double hours = 0;
};

/// Every "data.json" below `folder` that is a file (a link to one included),
/// in walk order; folders named "data" are not entered, the root included.
/// A folder that cannot be listed (unreadable, or removed while the walk
/// runs) is passed over and the walk goes on. `on_found`, when given, hears
/// of each file as the walk finds it.
std::vector<std::filesystem::path> time_log_files(
    const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&)>& on_found = {});

/// The rows of every time-log "data.json" below `folder`, files read in
/// parallel, in walk order. Files that do not read or parse give no rows.
std::vector<TimeLogRow> read_time_logs(const std::filesystem::path& folder);
/// Where one time entry of the rebuild goes: its rowid and its index in the
/// entries read.
struct TimeEntryPlace {
  int64_t rowid;
  uint32_t index;
};
/// The rebuild's time-entry step: inserts the entries into
/// registry_items_new in the order of `places`, inside the caller's
/// transaction, reporting 70 to 93 as the whole percentage inserted changes.
/// A failing entry is logged and skipped; answers the entries inserted.
Result<uint64_t> index_time_entries(SQLite::Database& db, const std::vector<TimeLogRow>& entries,
                                    const std::vector<TimeEntryPlace>& places,
                                    const std::optional<std::string>& owner,
                                    const ProgressSink& progress);
/// Binds ?1..?10: file_path, item_type, captured_at, status ("done"),
/// time_client, time_project, time_category, time_hours, time_text,
/// time_log_name.
void bind_time_row(SQLite::Statement& q, const TimeLogRow& r);

}  // namespace qm::registry
