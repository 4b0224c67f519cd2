// The index file: opening, repair, checkpoints, schema and its upgrades.
#include <sqlite3.h>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "registry/fts_words.hpp"
#include "registry/internal.hpp"
#include "registry/rows.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"
#include "utils/vault_walk.hpp"

namespace qm {

const std::filesystem::path& RegistryIndex::registry_dir() const {
  return connection_->registry_dir;
}
const std::filesystem::path& RegistryIndex::notes_dir() const {
  return connection_->notes_dir;
}
bool RegistryIndex::build_in_progress() const {
  return connection_->build_in_progress.load();
}
bool RegistryIndex::needs_rebuild() const {
  return connection_->needs_rebuild.load();
}

namespace registry {
namespace fs = std::filesystem;

std::string create_items_table_sql(std::string_view table, bool if_not_exists) {
  return fmt::format("CREATE TABLE {}{} ({})", if_not_exists ? "IF NOT EXISTS " : "", table,
                     registry::items_columns_sql());
}

const char* const kItemIndexesSql =
    "CREATE INDEX IF NOT EXISTS idx_captured_at ON registry_items(captured_at);"
    "CREATE INDEX IF NOT EXISTS idx_item_type ON registry_items(item_type);"
    "CREATE INDEX IF NOT EXISTS idx_status ON registry_items(status);"
    "CREATE INDEX IF NOT EXISTS idx_identity_id ON registry_items(identity_id);"
    "CREATE INDEX IF NOT EXISTS idx_photo_uuid ON registry_items(photo_uuid);"
    "CREATE INDEX IF NOT EXISTS idx_source_file ON registry_items(source_file);"
    "CREATE INDEX IF NOT EXISTS idx_cloud_identifier ON registry_items(cloud_identifier);"
    "CREATE INDEX IF NOT EXISTS idx_timeline ON registry_items(captured_at DESC, file_path);"
    "CREATE INDEX IF NOT EXISTS idx_time_client ON registry_items(time_client);"
    "CREATE INDEX IF NOT EXISTS idx_time_log_name ON registry_items(time_log_name);"
    "CREATE INDEX IF NOT EXISTS idx_source_file_xxhash ON registry_items(source_file_xxhash);"
    "CREATE INDEX IF NOT EXISTS idx_life_domains ON registry_items(life_domains);"
    "CREATE INDEX IF NOT EXISTS idx_triage_status ON registry_items(triage_status);"
    "CREATE INDEX IF NOT EXISTS idx_people ON registry_items(people);"
    "CREATE INDEX IF NOT EXISTS idx_locality ON registry_items(locality);"
    "CREATE INDEX IF NOT EXISTS idx_location_name ON registry_items(location_name);"
    "CREATE INDEX IF NOT EXISTS idx_device_model ON registry_items(device_model);";

// The indexes a full rebuild gives its new table, before it answers: what
// the timeline, the filters and the people and places views ask by. The
// others of the set above follow right after (complete_indexes).
std::string rebuild_indexes_sql(std::string_view table) {
  std::string sql;
  for (const char* column : {"captured_at", "item_type", "status", "identity_id", "life_domains",
                             "people", "locality", "location_name", "device_model"})
    sql += fmt::format("CREATE INDEX IF NOT EXISTS idx_{0} ON {1}({0});", column, table);
  return sql;
}

// The transcription scanner's question, every few seconds: only the few items
// waiting for a transcript, however many recordings are done; and the month
// timeline's. Apart from the other indexes: a file older than the columns
// they name gets them from its rebuild.
const char* const kAudioQueueIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_audio_pending ON registry_items(item_type) "
    "WHERE audio_status = 'pending';"
    // Everything the month timeline reads of a row, so that a month is read
    // from this index alone, not from a hundred thousand rows of sixty
    // columns.
    "CREATE INDEX IF NOT EXISTS idx_month_items ON registry_items(captured_at, item_type, utc_offset, "
    "duration_secs, time_hours, time_client, time_project, time_text, location_name, locality);";

std::string create_fts_sql(std::string_view table, bool if_not_exists) {
  return fmt::format(
      "CREATE VIRTUAL TABLE {}{} USING fts5(file_path UNINDEXED, caption, transcription, ocr_text, "
      "content='registry_items', tokenize='unicode61 remove_diacritics 2')",
      if_not_exists ? "IF NOT EXISTS " : "", table);
}

const char* const kPhotoFactsSql =
    "CREATE TABLE IF NOT EXISTS photo_facts (photo_uuid TEXT PRIMARY KEY, utc_offset INTEGER, time_zone TEXT, live_photo INTEGER, origin TEXT, origin_app TEXT, received INTEGER, location_name TEXT, no_location INTEGER)";

namespace {

constexpr const char* kSocialCreateSql =
    "CREATE TABLE IF NOT EXISTS social_graph_yearly_counts (identity_id TEXT NOT NULL, person_name TEXT NOT NULL, "
    "year INTEGER NOT NULL, photo_count INTEGER NOT NULL, PRIMARY KEY (identity_id, person_name, year));"
    "CREATE TABLE IF NOT EXISTS social_graph_cooccurrence (identity_id TEXT NOT NULL, person_a TEXT NOT NULL, "
    "person_b TEXT NOT NULL, year INTEGER NOT NULL, count INTEGER NOT NULL, "
    "PRIMARY KEY (identity_id, person_a, person_b, year));"
    "CREATE TABLE IF NOT EXISTS social_graph_places (identity_id TEXT NOT NULL, place_name TEXT NOT NULL, "
    "year_month TEXT NOT NULL, photo_count INTEGER NOT NULL, PRIMARY KEY (identity_id, place_name, year_month));"
    "CREATE TABLE IF NOT EXISTS social_graph_place_countries (identity_id TEXT NOT NULL, place_name TEXT NOT NULL, "
    "country_code TEXT NOT NULL, PRIMARY KEY (identity_id, place_name));";

constexpr const char* kRunsColumns =
    "books TEXT NOT NULL DEFAULT '', period TEXT NOT NULL, phase TEXT, steps TEXT, current_activity TEXT, "
    "status TEXT, accountant TEXT, started_at TEXT, updated_at TEXT, file_path TEXT";
constexpr const char* kMaterialsSql =
    "(line_key TEXT NOT NULL, books TEXT NOT NULL DEFAULT '', period TEXT, kind TEXT, sort_order INTEGER DEFAULT 0, "
    "date TEXT, vendor TEXT, amount REAL, currency TEXT, category TEXT, receipt_path TEXT, staged_as TEXT, "
    "confidence TEXT, status TEXT, question_slug TEXT, label TEXT, source TEXT, detail TEXT, why TEXT, "
    "photo_uuid TEXT, instrument TEXT, allocation TEXT, updated_at TEXT, file_path TEXT, "
    "PRIMARY KEY (books, line_key))";
constexpr const char* kMaterialIndexesSql =
    "CREATE INDEX IF NOT EXISTS idx_pcm_period ON period_close_materials(period);"
    "CREATE INDEX IF NOT EXISTS idx_pcm_date ON period_close_materials(date);";

const int kOpenFlags =
    SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX;

fs::path with_extension(const fs::path& p, std::string_view ext) {
  fs::path out = p;
  out.replace_extension(ext);
  return out;
}

Result<std::unique_ptr<SQLite::Database>> open_connection(const fs::path& index_path) {
  // A new index is readable by its owner only (it holds captions,
  // transcripts and places); SQLite gives its log files the same mode.
  if (int fd = ::open(index_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
    ::close(fd);
  // The wait is set before the first statement: switching a new file to
  // write-ahead logging takes a lock that a reader may hold.
  return guarded([&] {
    return std::make_unique<SQLite::Database>(index_path.string(), kOpenFlags, kBusyTimeoutMs);
  });
}

/// Configures the connection. `broken` is set when the file is not a
/// database or is damaged (SQLite opens such files lazily, so this is where
/// they first show).
Status configure(SQLite::Database& db, bool* broken = nullptr) {
  try {
    // A new file gets 16 KB pages (set before anything is written; a file
    // that exists keeps its size): a long transcript spans a quarter of the
    // overflow pages, and a full rebuild reads and writes far fewer pages.
    db.exec("PRAGMA page_size=16384");
    db.exec("PRAGMA journal_mode=WAL");
    // A log that a rebuild grew is cut back to this when it next starts over.
    db.exec("PRAGMA journal_size_limit=67108864");
    db.exec("PRAGMA synchronous=NORMAL");
    // Before the full-text tables are first used: they find their
    // tokenizer by name when they are opened.
    if (auto words = registry::install(db.getHandle()); !words)
      logger()->warn("Full-text words are split on the writing thread: {}",
                     words.error().display());
    return {};
  } catch (const SQLite::Exception& e) {
    int code = e.getErrorCode() & 0xff;
    if (broken) *broken = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    return fail(sql_error(e));
  }
}

std::shared_ptr<IndexConnection> make_shared_handle(const fs::path& registry_dir,
                                                    std::unique_ptr<SQLite::Database> db) {
  auto s = std::make_shared<IndexConnection>();
  s->registry_dir = registry_dir;
  s->notes_dir = registry_dir.has_parent_path() && registry_dir.parent_path() != registry_dir
                     ? registry_dir.parent_path() / "Notes"
                     : registry_dir;
  s->db = std::move(db);
  return s;
}

std::optional<std::string> stored_version(SQLite::Database& db, std::string* error) {
  try {
    SQLite::Statement q(db, "SELECT value FROM index_metadata WHERE key = 'schema_version'");
    if (q.executeStep()) {
      if (q.getColumn(0).isText()) return q.getColumn(0).getString();
      if (error) *error = "schema_version is not text";
      return std::nullopt;
    }
    if (error) *error = "Query returned no rows";
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return std::nullopt;
}

void ignore(SQLite::Database& db, const std::string& sql) {
  (void)exec(db, sql);
}

}  // namespace

std::string format_duration(std::chrono::steady_clock::duration d) {
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  if (ns >= 1e9) return fmt::format("{:.3g}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.4g}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.4g}µs", ns / 1e3);
  return fmt::format("{}ns", static_cast<int64_t>(ns));
}

const Identity* owner_identity(const AppConfig& config) {
  for (const auto& id : config.identities) {
    if (!id.is_default) continue;
    if (!id.demo_dataset_root) return &id;
    break;
  }
  for (const auto& id : config.identities)
    if (!id.demo_dataset_root) return &id;
  return nullptr;
}

std::optional<std::string> owner_identity_id() {
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  const Identity* owner = owner_identity(*config);
  return owner ? std::optional<std::string>(owner->id) : std::nullopt;
}

Result<std::unique_ptr<SQLite::Database>> open_side_database(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  auto db = QM_TRY(open_connection(file));
  // Written once by one connection and copied from: nothing to recover
  // after a crash (a leftover is removed by the next rebuild).
  QM_TRY(exec(*db,
              "PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
              "PRAGMA cache_size=-2048;"));
  if (auto words = registry::install(db->getHandle()); !words)
    logger()->warn("Full-text words are split on the writing thread: {}", words.error().display());
  return db;
}

void backup_corrupt_index(const fs::path& index_path) {
  fs::path corrupt = with_extension(index_path, ".sqlite.corrupt");
  std::error_code ec;
  if (fs::exists(index_path, ec)) {
    fs::rename(index_path, corrupt, ec);
    if (!ec) {
      logger()->info("Backed up corrupt index to {}", corrupt.string());
    } else {
      logger()->warn("Failed to back up corrupt index: {}. Removing instead.", ec.message());
      fs::remove(index_path, ec);
    }
  }
  for (const char* ext : {".sqlite-wal", ".sqlite-shm"}) {
    fs::path companion = with_extension(index_path, ext);
    if (fs::exists(companion, ec)) fs::remove(companion, ec);
  }
}

CachedStatement cached_statement(IndexConnection& s, const std::string& sql) {
  auto& slot = s.statements[sql];
  if (!slot) {
    try {
      slot = std::make_unique<SQLite::Statement>(*s.db, sql);
    } catch (...) {
      s.statements.erase(sql);
      throw;
    }
  }
  return CachedStatement(*slot);
}

void wal_checkpoint(SQLite::Database& db) {
  auto start = std::chrono::steady_clock::now();
  try {
    SQLite::Statement q(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    while (q.executeStep()) {
    }
    logger()->info("SQLite WAL checkpoint complete in {}",
                   format_duration(std::chrono::steady_clock::now() - start));
  } catch (const std::exception& e) {
    logger()->warn("SQLite WAL checkpoint failed (non-fatal): {}", e.what());
  }
}

void maybe_checkpoint(IndexConnection& s) {
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(s.checkpoint_mu);
    if (s.last_checkpoint &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *s.last_checkpoint).count() < 30)
      return;
    s.last_checkpoint = now;
  }
  wal_checkpoint(*s.db);
}

namespace {

// ---- the steps of the schema set-up, in the order init_schema runs them ----

/// The bookkeeping table, the items table with the columns added since it
/// was first made, and the photo facts.
Status create_item_tables(SQLite::Database& db) {
  QM_TRY(exec(db, "CREATE TABLE IF NOT EXISTS index_metadata (key TEXT PRIMARY KEY, value TEXT)"));
  QM_TRY(exec(db, create_items_table_sql("registry_items", true)));
  for (const registry::ItemColumn& column : registry::item_columns())
    if (column.added_later)
      ignore(db, fmt::format("ALTER TABLE registry_items ADD COLUMN {} {}", column.name,
                             column.sql_type));
  return exec(db, kPhotoFactsSql);
}

/// Rows of older files set right: a (0, 0) position means none, and a photo
/// without an identifier gets the one derived from its source file.
Status repair_item_rows(SQLite::Database& db) {
  QM_TRY(exec(db,
              "UPDATE registry_items SET latitude = NULL, longitude = NULL, no_location = 1 "
              "WHERE latitude = 0 AND longitude = 0"));
  return guarded([&] {
    std::vector<std::pair<std::string, std::string>> rows;
    SQLite::Statement q(
        db,
        "SELECT file_path, source_file FROM registry_items WHERE item_type = 'photo' AND "
        "(photo_uuid IS NULL OR photo_uuid = '') AND source_file IS NOT NULL AND source_file != "
        "''");
    while (q.executeStep())
      if (q.getColumn(0).isText() && q.getColumn(1).isText())
        rows.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    SQLite::Statement up(db, "UPDATE registry_items SET photo_uuid = ?1 WHERE file_path = ?2");
    for (auto& [path, source] : rows) {
      auto uuid = derive_photo_uuid("photo", source);
      if (!uuid) continue;
      up.bind(1, *uuid);
      up.bind(2, path);
      up.exec();
      up.reset();
    }
  });
}

/// The full-text table over registry_items. One that holds its own copy of
/// the texts (files written before it indexed registry_items directly) is
/// replaced by an empty one, and the file is flagged for a full rebuild,
/// which fills it and numbers the rows newest first.
Status create_fts_table(IndexConnection& s) {
  SQLite::Database& db = *s.db;
  auto fts_sql = guarded([&] {
    SQLite::Statement q(db,
                        "SELECT sql FROM sqlite_master WHERE type='table' AND name='registry_fts'");
    return q.executeStep() && q.getColumn(0).isText() ? q.getColumn(0).getString() : std::string();
  });
  if (fts_sql && !fts_sql->empty() &&
      fts_sql->find("content='registry_items'") == std::string::npos) {
    logger()->info("registry_fts: migrating to an index over registry_items (full rebuild needed)");
    QM_TRY(exec(db, "DROP TABLE registry_fts"));
    s.needs_rebuild = true;
  }
  QM_TRY(exec(db, create_fts_sql("registry_fts", true)));
  return exec(db, "DROP TABLE IF EXISTS registry_fts_rowids");
}

/// The entity notes' table, its later columns and its indexes.
Status create_entity_tables(SQLite::Database& db) {
  QM_TRY(exec(
      db,
      "CREATE TABLE IF NOT EXISTS entities (file_path TEXT PRIMARY KEY, entity_type TEXT NOT NULL, "
      "name TEXT NOT NULL, slug TEXT NOT NULL, date_start TEXT, date_end TEXT, confidence TEXT, "
      "related_people TEXT, related_places TEXT, asset_count INTEGER DEFAULT 0, file_mtime INTEGER, "
      "indexed_at TEXT DEFAULT CURRENT_TIMESTAMP)"));
  ignore(db, "ALTER TABLE entities ADD COLUMN identity_id TEXT");
  QM_TRY(exec(db,
              "DROP INDEX IF EXISTS idx_entities_slug_unique;"
              "CREATE INDEX IF NOT EXISTS idx_entities_type ON entities(entity_type);"
              "CREATE INDEX IF NOT EXISTS idx_entities_slug ON entities(slug);"
              "CREATE UNIQUE INDEX IF NOT EXISTS idx_entities_identity_slug_unique ON "
              "entities(identity_id, slug);"
              "CREATE INDEX IF NOT EXISTS idx_entities_identity_id ON entities(identity_id);"));
  ignore(db, "ALTER TABLE entities ADD COLUMN status TEXT");
  QM_TRY(exec(db, "CREATE INDEX IF NOT EXISTS idx_entities_status ON entities(status);"));
  ignore(db, "ALTER TABLE entities ADD COLUMN is_me INTEGER DEFAULT 0");
  ignore(db, "ALTER TABLE entities ADD COLUMN best_photo_uuid TEXT");
  return {};
}

/// Social-graph caches that are not scoped by identity are dropped.
Status drop_unscoped_social_caches(SQLite::Database& db) {
  try {
    SQLite::Statement q(db, "PRAGMA table_info(social_graph_yearly_counts)");
    bool scoped = false;
    while (q.executeStep())
      if (q.getColumn(1).isText() && q.getColumn(1).getString() == "identity_id") scoped = true;
    if (!scoped) {
      logger()->info(
          "Migrating social_graph_* cache tables to be identity-scoped (dropping stale global cache)");
      QM_TRY(exec(
          db,
          "DROP TABLE IF EXISTS social_graph_yearly_counts; DROP TABLE IF EXISTS social_graph_cooccurrence;"
          "DROP TABLE IF EXISTS social_graph_places; DROP TABLE IF EXISTS social_graph_place_countries;"));
    }
  } catch (const std::exception&) {
  }
  return {};
}

/// Time entries and breadcrumbs without an identity are the owner's.
void stamp_owner_on_log_rows(SQLite::Database& db) {
  auto owner = owner_identity_id();
  if (!owner) return;
  try {
    SQLite::Statement q(
        db,
        "UPDATE registry_items SET identity_id = ?1 WHERE item_type IN ('time_entry', 'breadcrumb') "
        "AND (identity_id IS NULL OR identity_id = '')");
    q.bind(1, *owner);
    int n = q.exec();
    if (n > 0) logger()->info("Stamped {} Notes-derived rows with owner identity '{}'", n, *owner);
  } catch (const std::exception&) {
  }
}

/// The period-close tables, their later columns, and their composite keys
/// (tables of an older key are made anew).
Status create_period_close_tables(SQLite::Database& db) {
  QM_TRY(exec(
      db,
      fmt::format("CREATE TABLE IF NOT EXISTS period_close_runs ({}, PRIMARY KEY (books, period));"
                  "CREATE TABLE IF NOT EXISTS period_close_materials {};{}"
                  // The file time each bookkeeping note was indexed with,
                  // which the update pass compares.
                  "CREATE TABLE IF NOT EXISTS period_close_files (file_path TEXT PRIMARY KEY, "
                  "file_mtime INTEGER);",
                  kRunsColumns, kMaterialsSql, kMaterialIndexesSql)));
  for (const char* col :
       {"label", "source", "detail", "why", "photo_uuid", "instrument", "allocation", "staged_as"})
    ignore(db, fmt::format("ALTER TABLE period_close_materials ADD COLUMN {} TEXT", col));
  ignore(db, "ALTER TABLE period_close_runs ADD COLUMN closed_via TEXT");
  ignore(db, "ALTER TABLE period_close_runs ADD COLUMN interruptions TEXT");
  ignore(db, "ALTER TABLE period_close_materials ADD COLUMN books TEXT NOT NULL DEFAULT ''");

  bool runs_have_books = guarded([&] {
                           SQLite::Statement q(db, "SELECT books FROM period_close_runs LIMIT 1");
                         }).has_value();
  if (!runs_have_books) {
    logger()->info("period_close_runs: migrating to composite key (books, period)");
    QM_TRY(exec(
        db,
        fmt::format("DROP TABLE IF EXISTS period_close_runs; CREATE TABLE period_close_runs ({}, "
                    "closed_via TEXT, interruptions TEXT, PRIMARY KEY (books, period));",
                    kRunsColumns)));
  }
  auto materials_sql = guarded([&] {
    SQLite::Statement q(
        db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='period_close_materials'");
    return q.executeStep() && q.getColumn(0).isText() ? q.getColumn(0).getString() : std::string();
  });
  if (!materials_sql || materials_sql->find("PRIMARY KEY (books, line_key)") == std::string::npos) {
    logger()->info("period_close_materials: migrating to composite key (books, line_key)");
    QM_TRY(exec(
        db, fmt::format(
                "DROP TABLE IF EXISTS period_close_materials; CREATE TABLE period_close_materials "
                "{};{}",
                kMaterialsSql, kMaterialIndexesSql)));
  }
  return {};
}

/// Flags the file for a full rebuild when its schema version is not the
/// current one; a file without one is given it.
Status check_schema_version(IndexConnection& s) {
  SQLite::Database& db = *s.db;
  std::string error;
  auto version = stored_version(db, &error);
  if (version && *version == kSchemaVersion) {
    logger()->debug("Registry index schema version {} is current", *version);
  } else if (version) {
    logger()->info(
        "Registry index schema version mismatch: have {}, need {}. Flagging for rebuild.", *version,
        kSchemaVersion);
    s.needs_rebuild = true;
  } else {
    logger()->info("No schema version found ({}). Setting version {} and flagging for rebuild.",
                   error, kSchemaVersion);
    QM_TRY(guarded([&] {
      SQLite::Statement q(
          db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('schema_version', ?1)");
      q.bind(1, std::string(kSchemaVersion));
      q.exec();
    }));
    s.needs_rebuild = true;
  }
  return {};
}

}  // namespace

Status init_schema(IndexConnection& s) {
  WriterLock lock(s);
  SQLite::Database& db = *s.db;
  QM_TRY(create_item_tables(db));
  QM_TRY(repair_item_rows(db));
  QM_TRY(exec(db, kItemIndexesSql));
  ignore(db, kAudioQueueIndexSql);
  QM_TRY(create_fts_table(s));
  QM_TRY(create_entity_tables(db));
  QM_TRY(drop_unscoped_social_caches(db));
  stamp_owner_on_log_rows(db);
  QM_TRY(exec(db, kSocialCreateSql));
  QM_TRY(create_period_close_tables(db));
  // The month timeline's day summaries; without them the month is worked
  // out from the rows, so a failure here leaves the file in use.
  if (auto days = set_up_month_days(db); !days)
    logger()->warn("The month timeline's day summaries could not be set up: {}", days.error().display());
  else
    (void)in_transaction(db, "BEGIN IMMEDIATE", [] { return Status{}; });  // sums up what is marked
  return check_schema_version(s);
}

bool needs_full_rebuild(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  if (s.needs_rebuild) return true;
  std::lock_guard lock(s.mu);
  auto version = stored_version(*s.db, nullptr);
  return !version || *version != kSchemaVersion;
}

void configure_sqlite() {
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A statement inside a transaction that may have to undo itself keeps the
  // pages it changes in a statement journal, written to a temporary file
  // past 64 KiB: a new note's row and its index entries pass that, so every
  // note written in a batch wrote a few hundred KB to the file. Held in
  // memory up to 1 MiB a statement.
  (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 1 << 20);
}

Result<RegistryIndex> open(const fs::path& registry_dir, const fs::path& index_path) {
  std::error_code ec;
  if (index_path.has_parent_path()) {
    fs::create_directories(index_path.parent_path(), ec);
    if (ec)
      return fail(Error(fmt::format("Failed to create {}", index_path.parent_path().string()), ec));
  }
  fs::path legacy = index_path;
  legacy.replace_filename("registry_index.duckdb");
  if (fs::exists(legacy, ec)) {
    logger()->info("Removing old DuckDB index (migrated to SQLite): {}", legacy.string());
    fs::remove(legacy, ec);
    fs::path legacy_wal = legacy;
    legacy_wal.replace_filename("registry_index.duckdb.wal");
    fs::remove(legacy_wal, ec);
  }

  auto conn = open_connection(index_path);
  if (!conn) {
    logger()->error(
        "Failed to open SQLite registry index: {}. Backing up corrupt file and recreating.",
        conn.error().display());
    backup_corrupt_index(index_path);
    conn = open_connection(index_path);
    if (!conn)
      return fail(std::move(conn.error())
                      .context("Failed to open SQLite registry index even after recreating"));
  }
  bool broken = false;
  if (auto cfg = configure(**conn, &broken); !cfg) {
    // A file that is not a database is never used: set it aside like one
    // that failed to open. Other failures (a lock held elsewhere) leave the
    // file alone.
    if (!broken) return fail(std::move(cfg.error()));
    logger()->error(
        "Failed to open SQLite registry index: {}. Backing up corrupt file and recreating.",
        cfg.error().display());
    conn->reset();
    backup_corrupt_index(index_path);
    conn = open_connection(index_path);
    if (!conn)
      return fail(std::move(conn.error())
                      .context("Failed to open SQLite registry index even after recreating"));
    QM_TRY(configure(**conn));
  }
  auto shared = make_shared_handle(registry_dir, std::move(*conn));
  auto schema = init_schema(*shared);
  if (schema) return RegistryIndex(std::move(shared));

  logger()->error("Schema initialization failed: {}. Backing up corrupt file and recreating.",
                  schema.error().display());
  shared.reset();
  backup_corrupt_index(index_path);
  auto again = open_connection(index_path);
  if (!again)
    return fail(std::move(again.error())
                    .context("Failed to open SQLite registry index after schema recovery"));
  QM_TRY(configure(**again));
  shared = make_shared_handle(registry_dir, std::move(*again));
  QM_TRY(init_schema(*shared));
  return RegistryIndex(std::move(shared));
}

fs::path default_index_path() {
  return vault_paths::vault_cache_dir() / std::string(kIndexFileName);
}

Result<RegistryIndex> open_default(const fs::path& registry_dir) {
  return open(registry_dir, default_index_path());
}

}  // namespace registry
}  // namespace qm
