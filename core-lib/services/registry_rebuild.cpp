// Full rebuild (into registry_items_new, swapped in), time-log rows,
// incremental update, and the rebuild job.
#include <sqlite3.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <unordered_map>

#include "codec/codec.hpp"
#include "utils/app_events.hpp"
#include "services/registry_entities.hpp"
#include "services/registry_internal.hpp"
#include "services/registry_rows.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string bulk_insert_sql();
Status upsert_item_unlocked(SQLite::Database& db, const fs::path& note);
Result<uint64_t> count_items_locked(SQLite::Database& db);

namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string rfc3339_now() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string frac;
  if (ns % 1000000 == 0 && ns) frac = fmt::format(".{:03}", ns / 1000000);
  else if (ns % 1000 == 0 && ns) frac = fmt::format(".{:06}", ns / 1000);
  else if (ns) frac = fmt::format(".{:09}", ns);
  return fmt::format("{}{}+00:00", buf, frac);
}

// ---- time logs ------------------------------------------------------------------

struct TimeLogRow {
  std::optional<int64_t> ts;
  std::string file_path, client, project, category, text, time_log_name, item_type;
  double hours = 0;
};

/// The text of a time-log file as a value tree (strict JSON).
Result<nlohmann::json> parse_time_log(std::string_view text) { return codec::parse_json_value(text); }

std::string time_log_name(const fs::path& file) {
  fs::path parent = file.parent_path().filename();
  std::string name = parent.string();
  return name.empty() || paths::lossy_text(parent) != name ? "unknown" : name;
}

std::string str_or_empty(const nlohmann::json& e, const char* key) {
  if (!e.is_object()) return {};
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

TimeLogRow time_row(const nlohmann::json& e, const std::string& path, size_t i, const std::string& log_name,
                    bool breadcrumb, std::string item_type) {
  TimeLogRow r;
  r.file_path = fmt::format("{}#entry-{}", path, i);
  r.time_log_name = log_name;
  r.item_type = std::move(item_type);
  if (e.is_object()) {
    if (auto it = e.find("ts"); it != e.end()) {
      if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX)) r.ts = int64_t(it->get<uint64_t>());
      else if (it->is_number_integer() && !it->is_number_unsigned()) r.ts = it->get<int64_t>();
    }
    if (auto it = e.find("hours"); it != e.end() && it->is_number()) r.hours = it->get<double>();
  }
  r.client = str_or_empty(e, breadcrumb ? "source" : "client");
  r.project = str_or_empty(e, breadcrumb ? "source_detail" : "project");
  r.category = breadcrumb ? std::string() : str_or_empty(e, "category");
  r.text = str_or_empty(e, "text");
  return r;
}

std::optional<std::string> item_type_text(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto md = doc.find("metadata");
  if (md == doc.end() || !md->is_object()) return std::nullopt;
  auto it = md->find("itemType");
  if (it == md->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<TimeLogRow> read_time_log_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return {};
  auto doc = parse_time_log(*text);
  if (!doc || !doc->is_object()) return {};
  bool breadcrumb = item_type_text(*doc) == "breadcrumb";
  std::string path = paths::lossy_text(file), name = time_log_name(file);
  std::vector<TimeLogRow> rows;
  auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return rows;
  for (size_t i = 0; i < entries->size(); ++i)
    rows.push_back(time_row((*entries)[i], path, i, name, breadcrumb, breadcrumb ? "breadcrumb" : "time_entry"));
  return rows;
}

void bind_time_row(SQLite::Statement& q, const TimeLogRow& r) {
  q.bind(1, r.file_path);
  q.bind(2, r.item_type);
  r.ts ? q.bind(3, *r.ts) : q.bind(3);
  q.bind(4, "done");
  q.bind(5, r.client);
  q.bind(6, r.project);
  q.bind(7, r.category);
  q.bind(8, r.hours);
  q.bind(9, r.text);
  q.bind(10, r.time_log_name);
}

Result<uint64_t> index_time_entries(SQLite::Database& db, const fs::path& folder, const ProgressSink& progress) {
  auto start = Clock::now();
  logger()->info("Collecting time log files...");
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e) && !it->is_symlink(e) && it->path().filename() == "data.json") files.push_back(it->path());
  }
  logger()->info("Found {} time log files to parse", files.size());
  logger()->info("Parsing time log files in parallel...");
  std::vector<std::vector<TimeLogRow>> per_file(files.size());
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) { per_file[i] = read_time_log_file(files[i]); });
  std::vector<TimeLogRow> rows;
  for (auto& v : per_file) std::move(v.begin(), v.end(), std::back_inserter(rows));
  logger()->info("Parsed {} time entries from {} files in {}", rows.size(), files.size(), format_duration(Clock::now() - start));
  logger()->info("Inserting {} time entries...", rows.size());
  auto tx_start = Clock::now();
  QM_TRY(exec(db, "BEGIN TRANSACTION"));
  auto owner = owner_identity_id();
  uint64_t inserted = 0, last_pct = 0;
  auto body = guarded([&] {
    SQLite::Statement q(db,
                        "INSERT INTO registry_items_new (file_path, item_type, captured_at, status, time_client, "
                        "time_project, time_category, time_hours, time_text, time_log_name, file_mtime, identity_id) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    for (const auto& r : rows) {
      try {
        q.reset();
        bind_time_row(q, r);
        q.bind(11, r.ts.value_or(0));
        owner ? q.bind(12, *owner) : q.bind(12);
        q.exec();
        ++inserted;
      } catch (const std::exception& e) {
        logger()->warn("Failed to index time entry {}: {}", r.file_path, e.what());
      }
      uint64_t pct = inserted * 100 / rows.size();
      if (pct != last_pct) {
        progress(static_cast<uint32_t>(70 + pct * 23 / 100), fmt::format("Indexing time entries... {}/{}", inserted, rows.size()));
        last_pct = pct;
      }
      if (inserted != 0 && inserted % 50000 == 0) logger()->info("Inserted {}/{} time entries", inserted, rows.size());
    }
  });
  if (body) body = exec(db, "COMMIT");
  if (!body) {
    // Leave the shared connection outside any transaction.
    if (sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
    return fail(std::move(body.error()));
  }
  logger()->info("Time entry insert complete: {} entries in {}", inserted, format_duration(Clock::now() - tx_start));
  logger()->info("Time entries indexed in {} total", format_duration(Clock::now() - start));
  return inserted;
}

// ---- full rebuild ------------------------------------------------------------------

std::string quoted_list(const std::vector<fs::path>& dirs) {
  std::string out = "[";
  for (size_t i = 0; i < dirs.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", dirs[i].string());
  return out + "]";
}

std::vector<fs::path> collect_files(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> out;
  for (const auto& d : dirs) {
    std::error_code ec;
    if (!fs::exists(d, ec)) continue;
    if (auto files = collect_note_files(d)) std::move(files->begin(), files->end(), std::back_inserter(out));
  }
  return out;
}

/// Parses every note on the shared parallel pool, keeping list order.
std::vector<RegistryRow> parse_all(const std::vector<fs::path>& files, std::atomic<uint64_t>& parsed,
                                   std::atomic<uint64_t>& failed, uint64_t total, const ProgressSink& progress) {
  std::vector<std::optional<RegistryRow>> slots(files.size());
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
    auto row = row_from_asset_note(files[i]);
    uint64_t n = parsed.fetch_add(1) + 1;
    if (n % 5000 == 0)
      progress(static_cast<uint32_t>(n * 30 / std::max<uint64_t>(total, 1) + 5),
               fmt::format("Parsing files... ({}/{})", n, total));
    if (row) {
      slots[i] = std::move(*row);
    } else if (uint64_t f = failed.fetch_add(1) + 1; f <= 20) {
      logger()->warn("Failed to parse {}: {}", files[i].string(), row.error().display());
    }
  });
  std::vector<RegistryRow> rows;
  rows.reserve(files.size());
  for (auto& s : slots)
    if (s) rows.push_back(std::move(*s));
  return rows;
}

/// The bulk insert: one transaction, synchronous off for its length. On any
/// failure the transaction is rolled back and synchronous mode restored, so
/// the shared connection is left as it was.
Result<uint64_t> bulk_insert(SQLite::Database& db, const std::vector<RegistryRow>& rows, const ProgressSink& progress) {
  auto start = Clock::now();
  QM_TRY(exec(db, "PRAGMA synchronous=OFF"));
  uint64_t inserted = 0, failures = 0, n = rows.size();
  auto body = exec(db, "BEGIN TRANSACTION");
  if (body) body = guarded([&] {
      SQLite::Statement stmt(db, bulk_insert_sql());
      for (const auto& row : rows) {
        if (auto st = insert_row_params(stmt, row); st) {
          ++inserted;
        } else if (++failures <= 5) {
          logger()->warn("Failed to insert item {}: {}", row.file_path(), st.error().display());
        }
        if (inserted > 0 && inserted % 10000 == 0)
          progress(static_cast<uint32_t>(inserted * 30 / std::max<uint64_t>(n, 1) + 40),
                   fmt::format("Indexing... ({}/{})", inserted, n));
      }
  });
  if (body) body = exec(db, "COMMIT");
  if (!body && sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
  auto sync = exec(db, "PRAGMA synchronous=NORMAL");
  if (!body) return fail(std::move(body.error()));
  QM_TRY(std::move(sync));
  logger()->info("Prepared statement bulk insert complete: {} items ({} errors) in {}", inserted, failures,
                 format_duration(Clock::now() - start));
  return inserted;
}

}  // namespace

Result<uint64_t> build_full_index_blocking(Shared& s, const ProgressSink& progress) {
  std::lock_guard lock(s.mu);
  SQLite::Database& db = *s.db;
  const fs::path& registry_dir = s.registry_dir;
  logger()->info("Starting stale-while-revalidate rebuild (building into temp table)...");
  progress(0, "Preparing index...");
  QM_TRY(exec(db, "DROP TABLE IF EXISTS registry_items_new"));
  QM_TRY(exec(db, create_items_table_sql("registry_items_new", false)));

  logger()->info("Collecting photo directories from {}", registry_dir.string());
  auto photo = paths::photos_dirs(registry_dir);
  logger()->info("Found {} photo directories", photo.size());
  logger()->info("Collecting voice directories from {}", registry_dir.string());
  auto voice = paths::voice_dirs(registry_dir);
  logger()->info("Found {} voice directories: {}", voice.size(), quoted_list(voice));
  logger()->info("Collecting media directories from {}", registry_dir.string());
  auto media = paths::media_dirs(registry_dir);
  logger()->info("Found {} media directories: {}", media.size(), quoted_list(media));

  progress(2, "Scanning directories...");
  std::vector<fs::path> photo_media = photo;
  photo_media.insert(photo_media.end(), media.begin(), media.end());
  auto pm_files = collect_files(photo_media);
  auto voice_files = collect_files(voice);
  uint64_t total = pm_files.size() + voice_files.size();
  progress(5, fmt::format("Found {} files to index", total));
  logger()->info("Found {} photo/media files and {} voice files to index", pm_files.size(), voice_files.size());
  logger()->info("Parsing files in parallel...");
  auto parse_start = Clock::now();
  std::atomic<uint64_t> parsed{0}, failed{0};
  auto rows = parse_all(pm_files, parsed, failed, total, progress);
  size_t pm_rows = rows.size();
  auto voice_rows = parse_all(voice_files, parsed, failed, total, progress);
  uint64_t failures = failed.load();
  if (failures > 0) {
    logger()->error("Registry index build: {} files failed to parse (check warnings above)", failures);
    if (failures > 20) logger()->error("(Only first 20 errors were logged, {} more suppressed)", failures - 20);
  }
  logger()->info("Parsed {} photo files and {} voice files ({} errors) in {}", pm_rows, voice_rows.size(), failures,
                 format_duration(Clock::now() - parse_start));

  progress(40, "Inserting into index...");
  logger()->info("Starting bulk insert with prepared statement...");
  std::move(voice_rows.begin(), voice_rows.end(), std::back_inserter(rows));
  logger()->info("Inserting {} items in single transaction...", rows.size());
  uint64_t inserted = QM_TRY(bulk_insert(db, rows, progress));
  rows.clear();
  rows.shrink_to_fit();

  progress(70, "Indexing time entries...");
  fs::path time_logs = s.notes_dir / "parsed-time-logs";
  std::error_code ec;
  bool exists = fs::exists(time_logs, ec);
  logger()->info("Looking for time entries at {} (exists: {})", time_logs.string(), exists);
  if (!exists) {
    logger()->warn("Time logs path does not exist: {}", time_logs.string());
  } else {
    uint64_t entries = QM_TRY(index_time_entries(db, time_logs, progress));
    logger()->info("Indexed {} time log entries", entries);
    inserted += entries;
  }

  // The swap, the photo facts, the indexes and the full-text refill in one
  // transaction: readers on other connections see the old table or the new
  // one with its full-text rows, never a missing table.
  progress(93, "Swapping tables...");
  logger()->info("Swapping tables: dropping old, renaming new...");
  auto fts_time = Clock::now();
  auto swap_steps = [&]() -> Status {
    QM_TRY(exec(db, "BEGIN IMMEDIATE"));
    QM_TRY(exec(db, "DROP TABLE IF EXISTS registry_items; ALTER TABLE registry_items_new RENAME TO registry_items;"));
    QM_TRY(exec(db,
                "CREATE TABLE IF NOT EXISTS photo_facts (photo_uuid TEXT PRIMARY KEY, utc_offset INTEGER, "
                "time_zone TEXT, live_photo INTEGER, origin TEXT, origin_app TEXT, received INTEGER, "
                "location_name TEXT, no_location INTEGER)"));
    QM_TRY(apply_photo_facts(db, std::nullopt));
    progress(96, "Recreating indexes...");
    QM_TRY(exec(db,
                "CREATE INDEX IF NOT EXISTS idx_captured_at ON registry_items(captured_at);"
                "CREATE INDEX IF NOT EXISTS idx_item_type ON registry_items(item_type);"
                "CREATE INDEX IF NOT EXISTS idx_status ON registry_items(status);"
                "CREATE INDEX IF NOT EXISTS idx_identity_id ON registry_items(identity_id);"
                "CREATE INDEX IF NOT EXISTS idx_life_domains ON registry_items(life_domains);"
                "CREATE INDEX IF NOT EXISTS idx_people ON registry_items(people);"
                "CREATE INDEX IF NOT EXISTS idx_locality ON registry_items(locality);"
                "CREATE INDEX IF NOT EXISTS idx_location_name ON registry_items(location_name);"
                "CREATE INDEX IF NOT EXISTS idx_device_model ON registry_items(device_model);"));
    fts_time = Clock::now();
    QM_TRY(refill_fts(db));
    return exec(db, "COMMIT");
  };
  auto swap = swap_steps();
  if (!swap) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
    return fail(std::move(swap.error()));
  }
  logger()->info("FTS5 repopulate complete in {}", format_duration(Clock::now() - fts_time));

  progress(99, "Finalizing index...");
  QM_TRY(guarded([&] {
    SQLite::Statement v(db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('schema_version', ?1)");
    v.bind(1, std::string(kSchemaVersion));
    v.exec();
    SQLite::Statement t(db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('last_full_rebuild', ?1)");
    t.bind(1, rfc3339_now());
    t.exec();
  }));
  progress(99, "Indexing entities...");
  uint64_t entities = reindex_entities(db, registry_dir);
  reindex_period_close(db, registry_dir);
  wal_checkpoint(db);
  progress(100, failures > 0 ? fmt::format("Indexed {} items + {} entities ({} files failed to parse)", inserted,
                                           entities, failures)
                             : fmt::format("Indexed {} items + {} entities", inserted, entities));
  logger()->info("Index build complete: {} total items + {} entities indexed", inserted, entities);
  return inserted;
}

Result<uint64_t> build_full_index(const RegistryIndex& index, const ProgressSink& progress) {
  Shared& s = index.shared();
  bool expected = false;
  if (!s.build_in_progress.compare_exchange_strong(expected, true)) {
    logger()->warn("Registry index build already in progress, skipping");
    return count_items(index);
  }
  auto start = Clock::now();
  logger()->info("Building full registry index from {}", s.registry_dir.string());
  Result<uint64_t> r = [&]() -> Result<uint64_t> {
    try {
      return build_full_index_blocking(s, progress);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }();
  if (r) {
    s.needs_rebuild = false;
    logger()->info("Built registry index with {} items in {}", *r, format_duration(Clock::now() - start));
  }
  s.build_in_progress = false;
  return r;
}

// ---- incremental update --------------------------------------------------------------

Result<uint64_t> incremental_update_blocking(Shared& s, const ProgressSink& progress) {
  std::unordered_map<std::string, int64_t> snapshot;
  {
    std::lock_guard lock(s.mu);
    int64_t max_mtime = 0;
    try {
      SQLite::Statement q(*s.db, "SELECT COALESCE(MAX(file_mtime), 0) FROM registry_items WHERE item_type != 'time_entry'");
      if (q.executeStep()) max_mtime = q.getColumn(0).getInt64();
    } catch (const std::exception&) {
    }
    logger()->debug("Incremental update: max indexed file_mtime = {}", max_mtime);
    QM_TRY(guarded([&] {
      SQLite::Statement q(*s.db, "SELECT file_path, file_mtime FROM registry_items WHERE item_type != 'time_entry'");
      while (q.executeStep()) {
        if (!q.getColumn(0).isText()) continue;
        auto m = q.getColumn(1);
        if (!m.isNull() && !m.isInteger()) continue;
        snapshot.emplace(q.getColumn(0).getString(), m.isNull() ? 0 : m.getInt64());
      }
    }));
  }
  progress(10, "Scanning for new files...");
  std::vector<fs::path> dirs = paths::photos_dirs(s.registry_dir);
  for (auto& d : paths::voice_dirs(s.registry_dir)) dirs.push_back(std::move(d));
  for (auto& d : paths::media_dirs(s.registry_dir)) dirs.push_back(std::move(d));
  std::vector<fs::path> changed;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    auto files = collect_note_files(dir);
    if (!files) continue;
    for (auto& f : *files) {
      auto it = snapshot.find(paths::lossy_text(f));
      if (snapshot.empty() || it == snapshot.end() || it->second != paths::mtime_secs(f)) changed.push_back(std::move(f));
    }
  }
  logger()->debug("Incremental update: found {} files new or changed since they were indexed", changed.size());
  if (changed.empty()) {
    progress(100, "Index is up to date");
    return uint64_t{0};
  }
  uint64_t n = changed.size(), written = 0;
  int failures = 0;
  progress(30, fmt::format("Re-indexing {} changed files...", n));
  std::lock_guard lock(s.mu);
  for (uint64_t i = 1; i <= n; ++i) {
    const fs::path& note = changed[i - 1];
    if (auto st = upsert_item_unlocked(*s.db, note); st) {
      ++written;
    } else if (++failures <= 5) {
      logger()->warn("Failed to re-index {}: {}", note.string(), st.error().display());
    }
    if (i % 100 == 0 || i == n)
      progress(static_cast<uint32_t>(30 + (i * 65) / n), fmt::format("Re-indexing... ({}/{})", i, n));
  }
  wal_checkpoint(*s.db);
  progress(100, fmt::format("Incremental update: {} files re-indexed", written));
  logger()->info("Incremental update: re-indexed {} files ({} errors)", written, failures);
  return written;
}

Result<uint64_t> incremental_update(const RegistryIndex& index, const ProgressSink& progress) {
  Shared& s = index.shared();
  if (s.build_in_progress) {
    logger()->info("Full rebuild in progress, skipping incremental update");
    return uint64_t{0};
  }
  auto start = Clock::now();
  logger()->debug("Starting incremental registry index update");
  uint64_t n = QM_TRY(incremental_update_blocking(s, progress));
  // The 0-file line is rate-limited through the log gate once it lands.
  if (n > 0)
    logger()->info("Incremental update complete: {} files re-indexed in {}", n, format_duration(Clock::now() - start));
  else
    logger()->debug("Incremental update complete: {} files re-indexed in {}", n, format_duration(Clock::now() - start));
  return n;
}

// ---- time-log file writer -----------------------------------------------------------------

Result<uint64_t> time_entry_to_json(const RegistryIndex& index, const fs::path& data_json) {
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  std::string path = paths::lossy_text(data_json), name = time_log_name(data_json);
  auto text = read_file(data_json);
  if (!text)
    return fail(Error(fmt::format("Failed to read {}", data_json.string()), std::make_error_code(std::errc::io_error)));
  auto doc = QM_TRY(parse_time_log(*text));
  std::string item_type = item_type_text(doc).value_or("time_entry");
  bool breadcrumb = item_type == "breadcrumb";
  logger()->debug("Updating {} from {} (time_log: {})", item_type, path, name);
  // The file's rows are "<path>#entry-<n>": match them by range, not LIKE, so
  // that "%" or "_" in the path cannot widen the match.
  std::string prefix = path + "#entry-";
  QM_TRY(guarded([&] {
    SQLite::Statement del(*s.db, "DELETE FROM registry_items WHERE file_path >= ?1 AND file_path < ?2");
    std::string upper = prefix;
    upper.back() = static_cast<char>(upper.back() + 1);
    del.bind(1, prefix);
    del.bind(2, upper);
    del.exec();
  }));
  auto owner = owner_identity_id();
  uint64_t count = 0;
  QM_TRY(guarded([&] {
    SQLite::Statement q(*s.db,
                        "INSERT INTO registry_items (file_path, item_type, captured_at, status, time_client, "
                        "time_project, time_category, time_hours, time_text, time_log_name, identity_id) VALUES "
                        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    auto entries = doc.is_object() ? doc.find("entries") : doc.end();
    if (!doc.is_object() || entries == doc.end() || !entries->is_array()) return;
    for (size_t i = 0; i < entries->size(); ++i) {
      TimeLogRow r = time_row((*entries)[i], path, i, name, breadcrumb, item_type);
      try {
        q.reset();
        bind_time_row(q, r);
        owner ? q.bind(11, *owner) : q.bind(11);
        q.exec();
        ++count;
      } catch (const std::exception& e) {
        logger()->warn("Failed to insert {} {}: {}", item_type, r.file_path, e.what());
      }
    }
  }));
  logger()->info("Updated {} {} from {} (time_log: {})", count, item_type, path, name);
  maybe_checkpoint(s);
  return count;
}

// ---- progress sinks and the rebuild job -------------------------------------------------

ProgressSink report_index_progress() {
  return [](uint32_t pct, const std::string& msg) {
    std::cerr << fmt::format("  {}\n", msg);
    app_events::emit("index-progress", nlohmann::json{{"message", msg}, {"progress", pct}});
  };
}

ProgressSink report_rebuild_progress(EventEmitter& emitter) {
  return [&emitter](uint32_t pct, const std::string& msg) {
    emitter.emit("index-rebuild-progress", nlohmann::json{{"message", msg}, {"progress_percent", pct}});
  };
}

void index_rebuild_job(const RegistryIndex* index, EventEmitter& emitter) {
  emitter.emit("index-rebuild-started", nlohmann::json::object());
  if (index == nullptr) {
    emitter.emit("index-rebuild-error", nlohmann::json{{"error", "Index not initialized"}});
    return;
  }
  emitter.emit("index-rebuild-progress",
               nlohmann::json{{"message", "Waiting for index lock\u2026"}, {"progress_percent", 0}});
  auto n = build_full_index(*index, report_rebuild_progress(emitter));
  if (!n) {
    emitter.emit("index-rebuild-error", nlohmann::json{{"error", n.error().message()}});
    return;
  }
  if (auto r = reset_stale_processing(*index); !r)
    logger()->warn("Failed to reset stale processing entries after rebuild: {}", r.error().display());
  emitter.emit("index-rebuild-complete", nlohmann::json{{"total_items", *n}});
}

}  // namespace qm::registry_index
