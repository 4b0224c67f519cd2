// Full rebuild (into registry_items_new, swapped in), time-log rows,
// incremental update, and the rebuild job.
#include <sqlite3.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <span>
#include <unordered_map>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "services/registry_entities.hpp"
#include "services/registry_internal.hpp"
#include "services/registry_rows.hpp"
#include "utils/app_events.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry_index {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Drops the reason for a failed read and answers nothing. read_time_log_file then yields no rows,
// while time_entry_to_json reports an I/O error of its own.
std::optional<std::string> read_file(const fs::path& p) {
  auto text = file_text::read_all(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string rfc3339_now() {
  return frontmatter::utc_text(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// ---- time logs ------------------------------------------------------------------

struct TimeLogRow {
  // Empty when the entry has no usable timestamp. The row is still indexed, with a NULL
  // captured_at.
  std::optional<int64_t> ts;
  std::string file_path, client, project, category, text, time_log_name, item_type;
  double hours = 0;
};

/// The text of a time-log file as a value tree (strict JSON).
Result<nlohmann::json> parse_time_log(std::string_view text) {
  return codec::parse_json_value(text);
}

// The log is named after the directory that holds the file, so "logs/acme/data.json" gives "acme".
// A name that is empty or changes in the lossy UTF-8 conversion becomes "unknown", which keeps
// invalid text out of the table.
std::string time_log_name(const fs::path& file) {
  fs::path parent = file.parent_path().filename();
  std::string name = parent.string();
  return name.empty() || unicode::path_to_utf8_lossy(parent) != name ? "unknown" : name;
}

// A missing key, a value that is not a string and an entry that is not an object all give empty
// text, so the columns bound from it hold "" and not NULL.
std::string str_or_empty(const nlohmann::json& e, const char* key) {
  if (!e.is_object()) return {};
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Turns one array element into a row and does not reject malformed ones: each missing or mistyped
// field takes its default. For breadcrumbs, "source" and "source_detail" fill the client and
// project columns and the category stays empty.
TimeLogRow time_row(const nlohmann::json& e, const std::string& path, size_t i,
                    const std::string& log_name, bool breadcrumb, std::string item_type) {
  TimeLogRow r;
  // The key is the position in the array, so removing an early entry renumbers the later ones.
  // That is why time_entry_to_json replaces all rows of a file together. The "#entry-" part must
  // match the prefix it deletes by.
  r.file_path = fmt::format("{}#entry-{}", path, i);
  r.time_log_name = log_name;
  r.item_type = std::move(item_type);
  if (e.is_object()) {
    if (auto it = e.find("ts"); it != e.end()) {
      // The JSON library counts unsigned numbers as integers too, so they are handled first and
      // taken only up to INT64_MAX. The second branch then sees signed values alone. Fractions and
      // larger numbers leave ts empty.
      if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX))
        r.ts = int64_t(it->get<uint64_t>());
      else if (it->is_number_integer() && !it->is_number_unsigned())
        r.ts = it->get<int64_t>();
    }
    if (auto it = e.find("hours"); it != e.end() && it->is_number()) r.hours = it->get<double>();
  }
  r.client = str_or_empty(e, breadcrumb ? "source" : "client");
  r.project = str_or_empty(e, breadcrumb ? "source_detail" : "project");
  r.category = breadcrumb ? std::string() : str_or_empty(e, "category");
  r.text = str_or_empty(e, "text");
  return r;
}

// Looks up metadata.itemType and answers nothing if any step on the way is absent or has the wrong
// type, so callers choose their own default.
std::optional<std::string> item_type_text(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto md = doc.find("metadata");
  if (md == doc.end() || !md->is_object()) return std::nullopt;
  auto it = md->find("itemType");
  if (it == md->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A file that cannot be read, does not parse or has no "entries" array gives no rows and no log
// line. Calls run in parallel for different files, so nothing here may touch shared state.
std::vector<TimeLogRow> read_time_log_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return {};
  auto doc = parse_time_log(*text);
  if (!doc || !doc->is_object()) return {};
  // An absent type compares unequal to the text, so a file without metadata counts as ordinary
  // time entries.
  bool breadcrumb = item_type_text(*doc) == "breadcrumb";
  std::string path = unicode::path_to_utf8_lossy(file), name = time_log_name(file);
  std::vector<TimeLogRow> rows;
  auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return rows;
  for (size_t i = 0; i < entries->size(); ++i)
    rows.push_back(time_row((*entries)[i], path, i, name, breadcrumb,
                            breadcrumb ? "breadcrumb" : "time_entry"));
  return rows;
}

// Binds parameters 1 to 10, which both time-entry INSERT statements list in the same order.
// Parameters from 11 on differ between them and belong to the caller.
void bind_time_row(SQLite::Statement& q, const TimeLogRow& r) {
  q.bind(1, r.file_path);
  q.bind(2, r.item_type);
  // NULL is bound explicitly because bindings survive a reset. Otherwise a row without a timestamp
  // would take the one of the row before.
  r.ts ? q.bind(3, *r.ts) : q.bind(3);
  q.bind(4, "done");
  q.bind(5, r.client);
  q.bind(6, r.project);
  q.bind(7, r.category);
  q.bind(8, r.hours);
  q.bind(9, r.text);
  q.bind(10, r.time_log_name);
}

/// The rows of every time-log "data.json" below `folder`, files read in
/// parallel, in walk order.
std::vector<TimeLogRow> read_time_logs(const fs::path& folder) {
  auto start = Clock::now();
  logger()->info("Collecting time log files...");
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code forms keep the walk from throwing. An error ends the loop, and the files found
  // up to then are still used.
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // is_regular_file looks through symbolic links, so links are excluded by a separate test.
    if (it->is_regular_file(e) && !it->is_symlink(e) && it->path().filename() == "data.json")
      files.push_back(it->path());
  }
  logger()->info("Found {} time log files to parse", files.size());
  // Each task writes only its own slot, so no lock is needed and the result keeps walk order
  // whichever file finishes first.
  std::vector<std::vector<TimeLogRow>> per_file(files.size());
  tbb::parallel_for(size_t{0}, files.size(),
                    [&](size_t i) { per_file[i] = read_time_log_file(files[i]); });
  std::vector<TimeLogRow> rows;
  for (auto& v : per_file)
    std::move(v.begin(), v.end(), std::back_inserter(rows));
  logger()->info("Parsed {} time entries from {} files in {}", rows.size(), files.size(),
                 format_duration(Clock::now() - start));
  return rows;
}

// ---- full rebuild ------------------------------------------------------------------

std::string quoted_list(const std::vector<fs::path>& dirs) {
  std::string out = "[";
  for (size_t i = 0; i < dirs.size(); ++i)
    out += fmt::format("{}\"{}\"", i ? ", " : "", dirs[i].string());
  return out + "]";
}

// Directories that do not exist, or whose listing fails, are passed over without a message. The
// rest contribute their notes in the order of dirs.
std::vector<fs::path> collect_files(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> out;
  for (const auto& d : dirs) {
    std::error_code ec;
    if (!fs::exists(d, ec)) continue;
    if (auto files = collect_note_files(d))
      std::move(files->begin(), files->end(), std::back_inserter(out));
  }
  return out;
}

/// Parses one slice of the note list on the shared parallel pool, keeping
/// list order; notes that fail are logged (the first 20) and left out.
std::vector<RegistryRow> parse_slice(std::span<const fs::path> files, std::atomic<uint64_t>& parsed,
                                     std::atomic<uint64_t>& failed, uint64_t total,
                                     const ProgressSink& progress) {
  // One slot per file, written by one task each. A slot left empty marks a note that failed, and
  // the loop at the end closes the gaps.
  std::vector<std::optional<RegistryRow>> slots(files.size());
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
    auto row = row_from_asset_note(files[i]);
    // fetch_add answers the old value, so adding 1 gives each task its own count and exactly one
    // task reports each multiple of 5000.
    uint64_t n = parsed.fetch_add(1) + 1;
    // Parsing maps to 5 through 65 percent: 5000 of 20000 files gives 5000 * 60 / 20000 + 5 = 20.
    // The call comes from a pool thread, so a sink has to cope with concurrent calls and with
    // messages arriving out of order.
    if (n % 5000 == 0)
      progress(static_cast<uint32_t>(n * 60 / std::max<uint64_t>(total, 1) + 5),
               fmt::format("Parsing files... ({}/{})", n, total));
    if (row) {
      // Moved out, as the parsed row is not used again in this task.
      slots[i] = std::move(*row);
    } else if (uint64_t f = failed.fetch_add(1) + 1; f <= 20) {
      logger()->warn("Failed to parse {}: {}", files[i].string(), row.error().display());
    }
  });
  std::vector<RegistryRow> rows;
  rows.reserve(files.size());
  for (auto& slot : slots)
    if (slot) rows.push_back(std::move(*slot));
  return rows;
}

/// The full-text table's settings while the rebuild fills it: terms gather
/// in memory up to 64 MB between flushes (a few segments instead of one per
/// megabyte), and nothing is merged while it fills. After the last row one
/// 'optimize' merges the segments into one, and the usual settings go back:
/// a rebuild that left merges half done would make every later single-note
/// write carry on with them.
constexpr const char* kBulkFtsSettingsSql =
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('hashsize', 67108864);"
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('automerge', 0);";
// Must run before the COMMIT that ends the bulk load. FTS5 stores these settings with the table
// and they follow it through the rename, so values left from the load would govern the live
// registry_fts.
constexpr const char* kFinishFtsSql =
    "INSERT INTO registry_fts_new (registry_fts_new) VALUES ('optimize');"
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('automerge', 4);"
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('hashsize', 1048576);";

/// The connection's settings during a rebuild and outside one (the
/// secure-delete setting goes back to the value it had). The fast deletes:
/// SQLite as Debian builds it overwrites every page it frees with zeros, so
/// dropping the replaced tables wrote the whole old index once more through
/// the log; with them, whole freed pages go on the free list as they are
/// (the next rebuild writes over them), and only the pages that change
/// anyway are cleared.
constexpr const char* kRebuildSettingsSql =
    "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; PRAGMA secure_delete=FAST;";
// A negative cache_size counts KiB, so this is about 2 MB against 256 MB during the rebuild. The
// secure_delete part is appended at run time, since its earlier value has to be read first.
constexpr const char* kRestoreSettingsSql = "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2000;";

/// Where one row of the rebuild lands: its rowid, and which note or time
/// entry it is.
struct Placed {
  // The final rowid, shared by an item and its full-text row.
  int64_t rowid;
  // Position in the notes or in the time entries, depending on time_entry.
  uint32_t index;
  bool time_entry;
};

/// Gives every note and time entry its newest-first rowid (notes in path
/// order, then entries, each taking the next slot of its capture second) and
/// answers them in rowid order.
std::vector<Placed> place_rows(const std::vector<RegistryRow>& notes,
                               const std::vector<TimeLogRow>& entries) {
  // Counts how many rows have landed on each base, so the third row of a base gets base + 2. A
  // missing key starts at 0.
  std::unordered_map<int64_t, int64_t> used;  // rowid base -> slots taken
  std::vector<Placed> out;
  out.reserve(notes.size() + entries.size());
  auto place = [&](std::optional<int64_t> captured, size_t i, bool entry) {
    // Rows without a capture time go through the same function and share whatever base it gives
    // for an empty value.
    int64_t base = item_rowid_base(captured);
    out.push_back({base + used[base]++, static_cast<uint32_t>(i), entry});
  };
  for (size_t i = 0; i < notes.size(); ++i)
    place(row_captured_at(notes[i]), i, false);
  for (size_t i = 0; i < entries.size(); ++i)
    place(entries[i].ts, i, true);
  // The pass below compares neighbours only, so it depends on this order: 10, 11, 11, 12 become
  // 10, 11, 12, 13, and every rowid ends up unique.
  std::sort(out.begin(), out.end(),
            [](const Placed& a, const Placed& b) { return a.rowid < b.rowid; });
  // A second with more rows than slots spills into the next second's
  // range; move any rowid that collided up past its neighbour.
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i].rowid <= out[i - 1].rowid) out[i].rowid = out[i - 1].rowid + 1;
  return out;
}

/// Inserts the parsed notes and time entries into registry_items_new and the
/// notes' full-text rows into registry_fts_new, in rowid order: both tables
/// then grow at their end, and the full-text index takes every row into one
/// run instead of flushing a segment whenever a rowid goes backwards. Runs
/// inside the caller's transaction.
Result<uint64_t> insert_rows(SQLite::Database& db, const std::vector<RegistryRow>& notes,
                             const std::vector<TimeLogRow>& entries,
                             const std::optional<std::string>& owner,
                             const ProgressSink& progress) {
  auto start = Clock::now();
  std::vector<Placed> order = place_rows(notes, entries);
  uint64_t inserted = 0, failures = 0, total = order.size();
  QM_TRY(guarded([&] {
    // The three statements are prepared once and reused for every row, which spares parsing the
    // SQL each time.
    SQLite::Statement item(db, bulk_insert_sql());
    SQLite::Statement fts(db, bulk_fts_insert_sql());
    SQLite::Statement entry(
        db,
        "INSERT INTO registry_items_new (file_path, item_type, captured_at, status, time_client, "
        "time_project, time_category, time_hours, time_text, time_log_name, file_mtime, "
        "identity_id, rowid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    for (size_t k = 0; k < order.size(); ++k) {
      const Placed& p = order[k];
      if (p.time_entry) {
        const TimeLogRow& r = entries[p.index];
        try {
          // SQLite refuses new bindings on a statement that has been stepped and not reset.
          // Resetting at the start also clears the state left by a failed insert.
          entry.reset();
          bind_time_row(entry, r);
          // Parameter 11 is file_mtime. A time entry has no note file of its own, so its timestamp
          // stands in, or 0 without one.
          entry.bind(11, r.ts.value_or(0));
          owner ? entry.bind(12, *owner) : entry.bind(12);
          entry.bind(13, p.rowid);
          entry.exec();
          ++inserted;
        } catch (const std::exception& e) {
          // One bad entry does not end the load. Entries and notes share this counter: the first
          // five failures are logged one by one, and the total appears in the summary.
          if (++failures <= 5)
            logger()->warn("Failed to index time entry {}: {}", r.file_path, e.what());
        }
      } else {
        const RegistryRow& row = notes[p.index];
        if (auto st = insert_row_params(item, row, p.rowid); !st) {
          if (++failures <= 5)
            logger()->warn("Failed to insert item {}: {}", row.file_path(), st.error().display());
          // Skips the full-text insert, so that no text row exists without its item.
          continue;
        }
        ++inserted;
        // The text row takes the item's rowid. search_text relies on this numbering when it orders
        // by rowid to get the newest first.
        if (row_has_text(row)) {
          fts.reset();
          fts.bind(1, p.rowid);
          // Bound without a copy, so the strings must stay in place until exec has run. The notes
          // are const here and outlive the statement.
          fts.bindNoCopy(2, row.file_path());
          // Caption, transcription and OCR text go to parameters 3, 4 and 5. A value that is not
          // text is bound as NULL, or the previous row's text would remain in that parameter.
          for (int c = 0; c < 3; ++c) {
            size_t col = std::array{RegistryRow::kCaption, RegistryRow::kTranscription,
                                    RegistryRow::kOcrText}[c];
            if (auto* v = std::get_if<std::string>(&row.values[col]))
              fts.bindNoCopy(c + 3, *v);
            else
              fts.bind(c + 3);
          }
          // Not caught per row, unlike the item inserts: a failure here leaves the loop and makes
          // the caller roll the whole load back.
          fts.exec();
        }
      }
      // Maps to 40 through 90 percent: 5000 of 20000 rows gives 40 + 12 = 52. The second test
      // makes sure the last row reports 90.
      if ((k + 1) % 5000 == 0 || k + 1 == total)
        progress(static_cast<uint32_t>(40 + (k + 1) * 50 / std::max<uint64_t>(total, 1)),
                 fmt::format("Indexing... ({}/{})", k + 1, total));
    }
  }));
  logger()->info("Bulk insert complete: {} items and time entries ({} insert errors) in {}",
                 inserted, failures, format_duration(Clock::now() - start));
  return inserted;
}

}  // namespace

// Builds new tables beside the live ones, fills them in one transaction, swaps them by renaming in
// a second one and drops the old tables afterwards. A failure before the swap commits leaves the
// old index in use. The lock is held throughout, so other users of this connection wait until the
// end. build_full_index must be the entry point, as it keeps two builds apart and handles
// exceptions.
static Result<uint64_t> build_full_index_blocking(Shared& s, const ProgressSink& progress) {
  std::lock_guard lock(s.mu);
  SQLite::Database& db = *s.db;
  const fs::path& registry_dir = s.registry_dir;
  logger()->info("Starting stale-while-revalidate rebuild (building into temp table)...");
  progress(0, "Preparing index...");
  // Clears what an interrupted rebuild may have left, including replaced tables whose drop failed
  // last time. The renames further down need the "_old" names to be free.
  QM_TRY(exec(db,
              "DROP TABLE IF EXISTS registry_items_new; DROP TABLE IF EXISTS registry_fts_new;"
              "DROP TABLE IF EXISTS registry_items_old; DROP TABLE IF EXISTS registry_fts_old;"
              "DROP TABLE IF EXISTS registry_fts_rowids_new;"));
  QM_TRY(exec(db, create_items_table_sql(kBuildTables.items, false)));
  QM_TRY(exec(db, create_fts_sql(kBuildTables.fts, false)));

  logger()->info("Collecting photo directories from {}", registry_dir.string());
  auto photo = vault_walk::photos_dirs(registry_dir);
  logger()->info("Found {} photo directories", photo.size());
  logger()->info("Collecting voice directories from {}", registry_dir.string());
  auto voice = vault_walk::voice_dirs(registry_dir);
  logger()->info("Found {} voice directories: {}", voice.size(), quoted_list(voice));
  logger()->info("Collecting media directories from {}", registry_dir.string());
  auto media = vault_walk::media_dirs(registry_dir);
  logger()->info("Found {} media directories: {}", media.size(), quoted_list(media));

  // The time logs are read while the notes are walked and parsed.
  fs::path time_logs = s.notes_dir / "parsed-time-logs";
  // An error while checking counts as not existing, so the rebuild goes on without time entries.
  std::error_code ec;
  bool logs_exist = fs::exists(time_logs, ec);
  logger()->info("Looking for time entries at {} (exists: {})", time_logs.string(), logs_exist);
  if (!logs_exist) logger()->warn("Time logs path does not exist: {}", time_logs.string());
  // The task refers to locals of this function. A future from std::async waits in its destructor,
  // so an early return still lets the task finish before those locals are gone.
  auto entries_ahead = std::async(std::launch::async, [&] {
    return logs_exist ? read_time_logs(time_logs) : std::vector<TimeLogRow>{};
  });
  // Used as identity_id for every time entry, and NULL when there is none.
  auto owner = owner_identity_id();

  progress(2, "Scanning directories...");
  std::vector<fs::path> files = photo;
  files.insert(files.end(), media.begin(), media.end());
  files = collect_files(files);
  // Taken before the voice notes are appended and the list is sorted. Afterwards the two kinds can
  // no longer be told apart, and the voice count in the log is total minus this.
  size_t pm_count = files.size();
  auto voice_files = collect_files(voice);
  std::move(voice_files.begin(), voice_files.end(), std::back_inserter(files));
  // Path order makes the rowids of one capture second follow the paths.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  uint64_t total = files.size();
  progress(5, fmt::format("Found {} files to index", total));
  logger()->info("Found {} photo/media files and {} voice files to index", pm_count,
                 total - pm_count);

  auto parse_start = Clock::now();
  std::atomic<uint64_t> parsed{0}, failed{0};
  std::vector<RegistryRow> notes = parse_slice(files, parsed, failed, total, progress);
  // The paths are no longer needed, so their memory is given back before the insert phase.
  files.clear();
  files.shrink_to_fit();
  // Waits for the time logs. An exception thrown in the task comes out here and is turned into an
  // error by build_full_index.
  std::vector<TimeLogRow> entries = entries_ahead.get();
  logger()->info("Parsed {} notes in {}", notes.size(),
                 format_duration(Clock::now() - parse_start));
  // Kept for the final progress message. Notes that fail to parse are left out and do not fail the
  // build.
  uint64_t failures = failed.load();
  if (failures > 0) {
    logger()->error("Registry index build: {} files failed to parse (check warnings above)",
                    failures);
    if (failures > 20)
      logger()->error("(Only first 20 errors were logged, {} more suppressed)", failures - 20);
  }

  // One transaction with synchronous writes off, and a larger page cache and
  // fast deletes until the replaced tables are dropped; on any failure it is
  // rolled back and every setting restored, so the shared connection is left
  // as it was.
  progress(40, "Indexing...");
  auto insert_start = Clock::now();
  // Read before kRebuildSettingsSql changes it. Read later, the restore would write back the
  // rebuild's own value.
  int secure_delete =
      QM_TRY(guarded([&] { return db.execAndGet("PRAGMA secure_delete").getInt(); }));
  std::string restore_sql =
      fmt::format("{} PRAGMA secure_delete={};", kRestoreSettingsSql, secure_delete);
  if (auto set = exec(db, kRebuildSettingsSql); !set) {
    (void)exec(db, restore_sql);
    return fail(std::move(set.error()));
  }
  // Carries the outcome through begin, settings, insert, merge and commit. Each step runs only
  // while it still holds a value, so rollback and restore need just one place below.
  Result<uint64_t> bulk = uint64_t{0};
  if (auto begin = exec(db, "BEGIN TRANSACTION"); !begin)
    bulk = fail(std::move(begin.error()));
  else if (auto fts = exec(db, kBulkFtsSettingsSql); !fts)
    bulk = fail(std::move(fts.error()));
  else
    bulk = insert_rows(db, notes, entries, owner, progress);
  if (bulk) {
    auto merge_start = Clock::now();
    // Still inside the transaction, so a failed merge discards the inserted rows too.
    if (auto fts = exec(db, kFinishFtsSql); !fts)
      bulk = fail(std::move(fts.error()));
    else
      logger()->info("Full-text index merged in {}", format_duration(Clock::now() - merge_start));
  }
  if (bulk) {
    if (auto c = exec(db, "COMMIT"); !c) bulk = fail(std::move(c.error()));
  }
  // Autocommit reads 0 only while a transaction is open. If BEGIN failed, or SQLite has already
  // rolled back by itself, there is nothing left to undo.
  if (!bulk && sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
  if (!bulk) {
    (void)exec(db, restore_sql);
    return fail(std::move(bulk.error()));
  }
  uint64_t inserted = *bulk;
  // The swap commits with the usual synchronous writes.
  if (auto sync = exec(db, "PRAGMA synchronous=NORMAL"); !sync) {
    (void)exec(db, restore_sql);
    return fail(std::move(sync.error()));
  }
  logger()->info("Insert and commit complete in {}", format_duration(Clock::now() - insert_start));
  // Released before the swap, as the rows are in the database by now and the index build can use
  // the memory.
  notes.clear();
  notes.shrink_to_fit();
  entries.clear();

  // The swap in one transaction: readers on other connections see the old
  // tables or the new ones, never a missing table. The old tables are only
  // renamed here (their indexes dropped, so that the new table's take their
  // names); dropping them, which reads every page they hold, comes after
  // the swap is committed. The indexes are built while the new table's
  // pages are still in the large cache.
  progress(93, "Swapping tables...");
  logger()->info("Swapping tables: renaming old, renaming new...");
  auto swap_time = Clock::now();
  // Stops at the first step that fails and leaves the transaction open. The code after the lambda
  // then rolls back, which brings back the old tables together with their dropped indexes.
  auto swap_steps = [&]() -> Status {
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
    // through the renames.
    QM_TRY(exec(db, "BEGIN IMMEDIATE"));
    QM_TRY(guarded([&] {
      // Names are gathered first and the query is reset before any DROP INDEX, because SQLite will
      // not drop an index while a statement is still reading. Indexes with NULL sql belong to
      // constraints and cannot be dropped by hand.
      std::vector<std::string> old_indexes;
      SQLite::Statement q(
          db,
          "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='registry_items' AND "
          "sql IS NOT NULL");
      while (q.executeStep())
        old_indexes.push_back(q.getColumn(0).getString());
      q.reset();
      for (const auto& name : old_indexes)
        db.exec(fmt::format("DROP INDEX \"{}\"", name));
    }));
    // The live names must be vacated before the new tables can take them, so the order of the four
    // renames matters.
    QM_TRY(exec(db,
                "ALTER TABLE registry_items RENAME TO registry_items_old;"
                "ALTER TABLE registry_fts RENAME TO registry_fts_old;"
                "ALTER TABLE registry_items_new RENAME TO registry_items;"
                "ALTER TABLE registry_fts_new RENAME TO registry_fts;"));
    // This table is not among those replaced, so its rows outlast a rebuild. It is created if
    // absent because the next step works with it.
    QM_TRY(exec(
        db,
        "CREATE TABLE IF NOT EXISTS photo_facts (photo_uuid TEXT PRIMARY KEY, utc_offset INTEGER, "
        "time_zone TEXT, live_photo INTEGER, origin TEXT, origin_app TEXT, received INTEGER, "
        "location_name TEXT, no_location INTEGER)"));
    // Done before the commit, so other connections do not see the new rows without their facts.
    QM_TRY(apply_photo_facts(s, std::nullopt));
    progress(96, "Recreating indexes...");
    auto index_start = Clock::now();
    // Comes after the old indexes are dropped, since index names are unique in a database and
    // these would clash with them.
    QM_TRY(exec(db, kItemIndexesSql));
    logger()->info("Item indexes built in {}", format_duration(Clock::now() - index_start));
    // The commit's own result is returned, so a failed commit takes the same rollback path as the
    // steps before it.
    return exec(db, "COMMIT");
  };
  if (auto swap = swap_steps(); !swap) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
    (void)exec(db, restore_sql);
    return fail(std::move(swap.error()));
  }
  logger()->info("Table swap complete in {}", format_duration(Clock::now() - swap_time));
  auto drop_time = Clock::now();
  // The new tables are already live, so a failure costs only disk space and is logged without
  // failing the build.
  if (auto dropped = exec(
          db, "DROP TABLE IF EXISTS registry_fts_old; DROP TABLE IF EXISTS registry_items_old;");
      !dropped)
    logger()->warn("Failed to drop the replaced tables (dropped at the next rebuild): {}",
                   dropped.error().display());
  logger()->info("Replaced tables dropped in {}", format_duration(Clock::now() - drop_time));
  // Brings back the cache size, the synchronous mode and the secure_delete value read earlier, now
  // that the large drops are done.
  QM_TRY(exec(db, restore_sql));

  progress(99, "Finalizing index...");
  QM_TRY(guarded([&] {
    // Written only once the new tables are in place, so a rebuild that fails earlier does not
    // claim the current schema version.
    SQLite::Statement v(
        db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('schema_version', ?1)");
    v.bind(1, std::string(kSchemaVersion));
    v.exec();
    SQLite::Statement t(
        db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('last_full_rebuild', ?1)");
    t.bind(1, rfc3339_now());
    t.exec();
  }));
  progress(99, "Indexing entities...");
  // Entities are counted apart: they appear in the messages, but the returned number covers only
  // notes and time entries.
  uint64_t entities = reindex_entities(db, registry_dir);
  reindex_period_close(db, registry_dir);
  wal_checkpoint(db);
  progress(100, failures > 0
                    ? fmt::format("Indexed {} items + {} entities ({} files failed to parse)",
                                  inserted, entities, failures)
                    : fmt::format("Indexed {} items + {} entities", inserted, entities));
  logger()->info("Index build complete: {} total items + {} entities indexed", inserted, entities);
  return inserted;
}

// Lets one rebuild run at a time. A second caller does not wait: it gets the present item count as
// a success, so a result with a value does not prove that this call rebuilt anything.
Result<uint64_t> build_full_index(const RegistryIndex& index, const ProgressSink& progress) {
  Shared& s = index.shared();
  bool expected = false;
  // Test and set in one atomic step, so two threads arriving together cannot both start. On
  // failure expected is overwritten, but it is not used again.
  if (!s.build_in_progress.compare_exchange_strong(expected, true)) {
    logger()->warn("Registry index build already in progress, skipping");
    return count_items(index);
  }
  auto start = Clock::now();
  logger()->info("Building full registry index from {}", s.registry_dir.string());
  // Exceptions become an error result inside the lambda, so control still reaches the line that
  // clears build_in_progress. Otherwise one throw would block every later rebuild.
  Result<uint64_t> r = [&]() -> Result<uint64_t> {
    try {
      return build_full_index_blocking(s, progress);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }();
  if (r) {
    // Cleared only on success, so a failed build leaves the request standing.
    s.needs_rebuild = false;
    logger()->info("Built registry index with {} items in {}", *r,
                   format_duration(Clock::now() - start));
  }
  s.build_in_progress = false;
  return r;
}

// ---- incremental update --------------------------------------------------------------

static Result<uint64_t> incremental_update_blocking(Shared& s, const ProgressSink& progress) {
  // Maps each indexed path to its stored modification time. The lock covers only this read. The
  // directory scan runs without it, so other users of the connection are not held up, and it is
  // taken again for the writes.
  std::unordered_map<std::string, int64_t> snapshot;
  {
    std::lock_guard lock(s.mu);
    // Used for the debug line alone, which is why a failing query is ignored and leaves 0.
    int64_t max_mtime = 0;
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
        // A row with unusable types stays out of the snapshot, so its file looks new and gets
        // indexed again. A NULL time counts as 0.
        if (!q.getColumn(0).isText()) continue;
        auto m = q.getColumn(1);
        if (!m.isNull() && !m.isInteger()) continue;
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
  std::vector<fs::path> found;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    if (auto files = collect_note_files(dir))
      std::move(files->begin(), files->end(), std::back_inserter(found));
  }
  // The modification times are read in parallel against the snapshot (read
  // only by now).
  std::vector<char> is_changed(found.size(), 0);
  // Each task writes its own element. The flags are chars because vector<bool> packs several into
  // one byte, and parallel writes to neighbours would then be a data race.
  tbb::parallel_for(size_t{0}, found.size(), [&](size_t i) {
    // The path must be spelled as in the file_path column, or an unchanged file would count as
    // new.
    auto it = snapshot.find(unicode::path_to_utf8_lossy(found[i]));
    // Any difference counts, not just a later time. A file indexed at 200 and then replaced by a
    // copy dated 150 is picked up too.
    is_changed[i] =
        snapshot.empty() || it == snapshot.end() || it->second != vault_walk::mtime_secs(found[i]);
  });
  // The chosen paths are moved out of found, which must not be used after this loop.
  std::vector<fs::path> changed;
  for (size_t i = 0; i < found.size(); ++i)
    if (is_changed[i]) changed.push_back(std::move(found[i]));
  logger()->debug("Incremental update: found {} files new or changed since they were indexed",
                  changed.size());
  // Returns before taking the lock a second time, so a run with nothing to do does not write.
  if (changed.empty()) {
    progress(100, "Index is up to date");
    return uint64_t{0};
  }
  uint64_t n = changed.size(), written = 0;
  int failures = 0;
  progress(30, fmt::format("Re-indexing {} changed files...", n));
  // Held for the whole loop because upsert_item_unlocked works on the shared connection and is
  // handed no lock of its own.
  std::lock_guard lock(s.mu);
  // Counts from 1 so that i is also the number of files handled, which makes the last report come
  // out at 95 percent.
  for (uint64_t i = 1; i <= n; ++i) {
    const fs::path& note = changed[i - 1];
    // A note that fails is skipped and the others continue. The first five are logged, and the
    // result counts only successful writes.
    if (auto st = upsert_item_unlocked(s, note); st) {
      ++written;
    } else if (++failures <= 5) {
      logger()->warn("Failed to re-index {}: {}", note.string(), st.error().display());
    }
    // Maps to 30 through 95 percent: file 100 of 400 gives 30 + 6500 / 400 = 46.
    if (i % 100 == 0 || i == n)
      progress(static_cast<uint32_t>(30 + (i * 65) / n),
               fmt::format("Re-indexing... ({}/{})", i, n));
  }
  wal_checkpoint(*s.db);
  progress(100, fmt::format("Incremental update: {} files re-indexed", written));
  logger()->info("Incremental update: re-indexed {} files ({} errors)", written, failures);
  return written;
}

Result<uint64_t> incremental_update(const RegistryIndex& index, const ProgressSink& progress) {
  Shared& s = index.shared();
  // Steps aside for a running rebuild and answers 0 as a success. The flag is only read here, not
  // claimed, so a rebuild may still start later. The lock then keeps their database work apart.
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

// ---- time-log file writer -----------------------------------------------------------------

Result<uint64_t> time_entry_to_json(const RegistryIndex& index, const fs::path& data_json) {
  // Replaces the indexed rows of one time-log file with what the file holds now: read, parse,
  // delete the old rows, insert the new ones. The connection's lock is held from start to end.
  Shared& s = index.shared();
  std::lock_guard lock(s.mu);
  std::string path = unicode::path_to_utf8_lossy(data_json), name = time_log_name(data_json);
  // Reading and parsing come before the delete, so an unreadable or malformed file returns an
  // error and its earlier rows stay.
  auto text = read_file(data_json);
  if (!text)
    return fail(Error(fmt::format("Failed to read {}", data_json.string()),
                      std::make_error_code(std::errc::io_error)));
  auto doc = QM_TRY(parse_time_log(*text));
  // The file's own type is stored as it stands, and only a missing one becomes "time_entry".
  std::string item_type = item_type_text(doc).value_or("time_entry");
  bool breadcrumb = item_type == "breadcrumb";
  logger()->debug("Updating {} from {} (time_log: {})", item_type, path, name);
  // The file's rows are "<path>#entry-<n>": match them by range, not LIKE, so
  // that "%" or "_" in the path cannot widen the match.
  std::string prefix = path + "#entry-";
  QM_TRY(guarded([&] {
    SQLite::Statement del(*s.db,
                          "DELETE FROM registry_items WHERE file_path >= ?1 AND file_path < ?2");
    // The upper bound is the prefix with its last character raised by one: "#entry-" becomes
    // "#entry.". The half-open range thus covers every key that starts with the prefix, such as
    // "#entry-0" and "#entry-12".
    std::string upper = prefix;
    upper.back() = static_cast<char>(upper.back() + 1);
    del.bind(1, prefix);
    del.bind(2, upper);
    del.exec();
  }));
  auto owner = owner_identity_id();
  uint64_t count = 0;
  QM_TRY(guarded([&] {
    SQLite::Statement q(
        *s.db,
        "INSERT INTO registry_items (file_path, item_type, captured_at, status, time_client, "
        "time_project, time_category, time_hours, time_text, time_log_name, identity_id) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    auto entries = doc.is_object() ? doc.find("entries") : doc.end();
    // Leaves only the lambda. A valid file without an "entries" array therefore ends with its old
    // rows deleted, no new ones and a count of 0.
    if (!doc.is_object() || entries == doc.end() || !entries->is_array()) return;
    for (size_t i = 0; i < entries->size(); ++i) {
      // Numbering follows the array from 0, as in the full rebuild, so both produce the same keys
      // for the same file.
      TimeLogRow r = time_row((*entries)[i], path, i, name, breadcrumb, item_type);
      try {
        q.reset();
        bind_time_row(q, r);
        // Parameter 11 is identity_id here, whereas the bulk insert has file_mtime in that place.
        // This statement sets neither file_mtime nor the rowid.
        owner ? q.bind(11, *owner) : q.bind(11);
        q.exec();
        // Reached only after a successful insert, so entries that fail are logged and not counted.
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
  // The sink captures nothing and may be kept for any length of time. Each report goes both to
  // standard error and out as an application event.
  return [](uint32_t pct, const std::string& msg) {
    std::cerr << fmt::format("  {}\n", msg);
    app_events::emit("index-progress", nlohmann::json{{"message", msg}, {"progress", pct}});
  };
}

ProgressSink report_rebuild_progress(EventEmitter& emitter) {
  // Holds the emitter by reference, so the sink must not outlive it. During parsing it is called
  // from pool threads, so emit has to accept calls from there.
  return [&emitter](uint32_t pct, const std::string& msg) {
    emitter.emit("index-rebuild-progress",
                 nlohmann::json{{"message", msg}, {"progress_percent", pct}});
  };
}

// Sends "index-rebuild-started" first and then closes with either an error or a complete event, so
// a listener can tell when the job has ended.
void index_rebuild_job(const RegistryIndex* index, EventEmitter& emitter) {
  emitter.emit("index-rebuild-started", nlohmann::json::object());
  if (index == nullptr) {
    emitter.emit("index-rebuild-error", nlohmann::json{{"error", "Index not initialized"}});
    return;
  }
  // Sent before the build starts, since taking the lock may block for as long as another user
  // holds the connection.
  emitter.emit("index-rebuild-progress", nlohmann::json{{"message", "Waiting for index lock\u2026"},
                                                        {"progress_percent", 0}});
  // If another rebuild is running, this answers the current item count without building, and the
  // job goes on to report completion with that number.
  auto n = build_full_index(*index, report_rebuild_progress(emitter));
  if (!n) {
    emitter.emit("index-rebuild-error", nlohmann::json{{"error", n.error().message()}});
    return;
  }
  // Runs only after a successful build. Its failure is logged and does not turn the finished
  // rebuild into an error.
  if (auto r = reset_stale_processing(*index); !r)
    logger()->warn("Failed to reset stale processing entries after rebuild: {}",
                   r.error().display());
  emitter.emit("index-rebuild-complete", nlohmann::json{{"total_items", *n}});
}

}  // namespace qm::registry_index
