// The full rebuild: every note of the vault and every time-log entry is
// written into registry_items_new (and its full-text table), which is then
// swapped in for registry_items in one transaction. The vault is walked and
// parsed before the connection lock is taken; the write lock is held
// throughout, so that single-note writes wait for the new tables as before.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <limits>
#include <span>
#include <unordered_map>

#include "base/debug_text.hpp"
#include "base/utc_time.hpp"
#include "registry/entities.hpp"
#include "registry/fts_merge.hpp"
#include "registry/fts_words.hpp"
#include "registry/internal.hpp"
#include "registry/period_close.hpp"
#include "registry/rows.hpp"
#include "utils/dated_paths.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using registry::RegistryRow;

namespace {

/// Hands each note below `dir` to `note` (nothing when `dir` does not
/// exist) and names what cannot be read in a warning.
void walk_notes(const fs::path& dir, const fs::path& within, const vault_walk::NoteVisitor& note) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return;
  std::vector<vault_walk::Skipped> skipped;
  vault_walk::visit_md_files(dir, within, note, skipped);
  for (const auto& s : skipped)
    logger()->warn("Skipped {} while collecting notes: {}", debug_text::quoted(s.path.string()),
                   s.reason);
}

}  // namespace

std::vector<fs::path> collect_note_files(const fs::path& dir, const fs::path& within) {
  std::vector<fs::path> out;
  walk_notes(dir, within, [&](const std::string& note) { out.emplace_back(note); });
  return out;
}

size_t NoteList::add_notes_below(const std::vector<fs::path>& dirs, const fs::path& within) {
  size_t first = spans_.size();
  for (const auto& d : dirs)
    walk_notes(d, within, [&](const std::string& note) { add(note); });
  sort_unique_from(first);
  return spans_.size() - first;
}

std::string_view NoteList::add(std::string_view path) {
  if (path.size() > block_left_) {
    size_t bytes = std::max(kBlockBytes, path.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    block_free_ = blocks_.back().get();
    block_left_ = bytes;
  }
  std::copy(path.begin(), path.end(), block_free_);
  spans_.emplace_back(block_free_, path.size());
  block_free_ += path.size();
  block_left_ -= path.size();
  return spans_.back();
}

void NoteList::sort_unique() {
  sort_unique_from(0);
}

void NoteList::sort_unique_from(size_t first) {
  // Path order makes the rowids of one capture second follow the paths.
  auto from = spans_.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(from, spans_.end());
  spans_.erase(std::unique(from, spans_.end()), spans_.end());
  spans_.shrink_to_fit();
}

namespace {

std::string quoted_list(const std::vector<fs::path>& dirs) {
  std::string out = "[";
  for (size_t i = 0; i < dirs.size(); ++i)
    out += fmt::format("{}\"{}\"", i ? ", " : "", dirs[i].string());
  return out + "]";
}

// ---- walking and parsing (no connection lock) -----------------------------------

/// What the first reading of the rebuild keeps of a note: its capture
/// second, which places its row, or that it has none or did not parse (8
/// bytes a note). The rows themselves are read again, a slice at a time,
/// while they are inserted: the rebuild never holds more than two slices of
/// rows, whatever the size of the vault.
class NoteKey {
 public:
  static NoteKey parsed(std::optional<int64_t> captured) {
    return NoteKey(captured ? std::max(*captured, kUndated + 1) : kUndated);
  }
  NoteKey() = default;
  bool is_parsed() const { return value_ != kFailed; }
  std::optional<int64_t> captured() const {
    return value_ > kUndated ? std::optional<int64_t>(value_) : std::nullopt;
  }

 private:
  static constexpr int64_t kFailed = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kUndated = kFailed + 1;
  explicit NoteKey(int64_t value) : value_(value) {}
  int64_t value_ = kFailed;
};

/// Everything the rebuild writes, read from the vault.
struct ParsedVault {
  NoteList files;
  /// One for each file.
  std::vector<NoteKey> keys;
  uint64_t parsed = 0;
  std::vector<TimeLogRow> entries;
  bool time_logs_exist = false;
  Clock::time_point time_logs_start;
  uint64_t failures = 0;
  std::optional<std::string> owner;
};

/// Reads every note on the shared parallel pool for its key; notes that
/// fail are logged (the first 20) and left out.
void parse_notes(ParsedVault& vault, std::atomic<uint64_t>& failed, const ProgressSink& progress) {
  const NoteList& files = vault.files;
  uint64_t total = files.size();
  std::atomic<uint64_t> parsed{0};
  vault.keys.assign(files.size(), NoteKey{});
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
    fs::path file(files[i]);
    auto captured = registry::capture_second_of_note(file);
    uint64_t n = parsed.fetch_add(1) + 1;
    if (n % 5000 == 0)
      progress(static_cast<uint32_t>(n * 30 / std::max<uint64_t>(total, 1) + 5),
               fmt::format("Parsing files... ({}/{})", n, total));
    if (captured) {
      vault.keys[i] = NoteKey::parsed(*captured);
    } else if (uint64_t f = failed.fetch_add(1) + 1; f <= 20) {
      logger()->warn("Failed to parse {}: {}", debug_text::quoted(file.string()),
                     captured.error().display());
    }
  });
  vault.parsed = static_cast<uint64_t>(std::count_if(
      vault.keys.begin(), vault.keys.end(), [](const NoteKey& k) { return k.is_parsed(); }));
}

/// Walks the note folders and reads every note, while the time logs are
/// read beside it.
ParsedVault parse_vault(const IndexConnection& s, const ProgressSink& progress) {
  const fs::path& registry_dir = s.registry_dir;
  // The three searches each walk the folders above the notes: side by side.
  auto searching = [&](std::vector<fs::path> (*find)(const fs::path&)) {
    return std::async(std::launch::async, find, std::cref(registry_dir));
  };
  auto photo_search = searching(vault_walk::photos_dirs);
  auto voice_search = searching(vault_walk::voice_dirs);
  auto media_search = searching(vault_walk::media_dirs);
  logger()->info("Collecting photo directories from {}", registry_dir.string());
  auto photo = photo_search.get();
  logger()->info("Found {} photo directories", photo.size());
  logger()->info("Collecting voice directories from {}", registry_dir.string());
  auto voice = voice_search.get();
  logger()->info("Found {} voice directories: {}", voice.size(), quoted_list(voice));
  logger()->info("Collecting media directories from {}", registry_dir.string());
  auto media = media_search.get();
  logger()->info("Found {} media directories: {}", media.size(), quoted_list(media));

  fs::path time_logs = s.notes_dir / "parsed-time-logs";
  std::error_code ec;
  bool logs_exist = fs::exists(time_logs, ec);
  logger()->info("Looking for time entries at {} (exists: {})", time_logs.string(), logs_exist);
  if (!logs_exist) logger()->warn("Time logs path does not exist: {}", time_logs.string());
  auto time_logs_start = Clock::now();
  auto entries_ahead = std::async(std::launch::async, [&] {
    return logs_exist ? read_time_logs(time_logs) : std::vector<TimeLogRow>{};
  });
  ParsedVault out;
  out.owner = owner_identity_id();
  out.time_logs_exist = logs_exist;
  out.time_logs_start = time_logs_start;

  progress(2, "Scanning directories...");
  std::vector<fs::path> photo_and_media = photo;
  photo_and_media.insert(photo_and_media.end(), media.begin(), media.end());
  size_t photo_and_media_files = out.files.add_notes_below(photo_and_media, registry_dir);
  size_t voice_files = out.files.add_notes_below(voice, registry_dir);
  out.files.sort_unique();
  uint64_t total = out.files.size();
  progress(5, fmt::format("Found {} files to index", total));
  logger()->info("Found {} photo/media files and {} voice files to index", photo_and_media_files,
                 voice_files);

  logger()->info("Parsing files in parallel...");
  auto parse_start = Clock::now();
  std::atomic<uint64_t> failed{0};
  parse_notes(out, failed, progress);
  // What the parse workers freed stays with each thread's heap otherwise.
  ::malloc_trim(0);
  out.entries = entries_ahead.get();
  out.failures = failed.load();
  if (out.failures > 0) {
    logger()->error("Registry index build: {} files failed to parse (check warnings above)",
                    out.failures);
    if (out.failures > 20)
      logger()->error("(Only first 20 errors were logged, {} more suppressed)", out.failures - 20);
  }
  uint64_t voice_rows = 0;
  for (size_t i = 0; i < out.files.size(); ++i)
    if (out.keys[i].is_parsed() && dated_paths::has_component(out.files[i], "voice")) ++voice_rows;
  logger()->info("Parsed {} photo files and {} voice files ({} errors) in {}",
                 out.parsed - voice_rows, voice_rows, out.failures,
                 format_duration(Clock::now() - parse_start));
  return out;
}

// ---- filling the rebuild's tables (connection lock held) ---------------------------

/// The full-text table's settings while the rebuild fills a part of it:
/// terms gather in memory up to 4 MB between flushes (a few segments
/// instead of one per megabyte), and nothing is merged while it fills.
/// After the last row one 'optimize' merges the part's segments into one,
/// and the usual settings go back: a rebuild that left merges half done
/// would make every later single-note write carry on with them.
constexpr const char* kBulkFtsSettingsSql =
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('hashsize', 4194304);"
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('automerge', 0);";
constexpr const char* kFinishFtsSql =
    "INSERT INTO registry_fts_new (registry_fts_new) VALUES ('optimize');"
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('automerge', 4);"
    "INSERT INTO registry_fts_new (registry_fts_new, rank) VALUES ('hashsize', 1048576);";

/// Every table a rebuild makes on its way: the tables it fills, the ones
/// it swaps out, and an older build's row list.
constexpr const char* kRebuildTableNames[] = {"registry_items_new", "registry_fts_new",
                                              "registry_items_old", "registry_fts_old",
                                              "registry_fts_rowids_new"};
constexpr const char* kDropRebuildTablesSql =
    "DROP TABLE IF EXISTS registry_items_new; DROP TABLE IF EXISTS registry_fts_new;"
    "DROP TABLE IF EXISTS registry_items_old; DROP TABLE IF EXISTS registry_fts_old;"
    "DROP TABLE IF EXISTS registry_fts_rowids_new;";

/// The connection's settings during a rebuild and outside one (the
/// secure-delete setting goes back to the value it had). The fast deletes:
/// SQLite as Debian builds it overwrites every page it frees with zeros, so
/// dropping the replaced tables wrote the whole old index once more through
/// the log; with them, whole freed pages go on the free list as they are
/// (the next rebuild writes over them), and only the pages that change
/// anyway are cleared. The log is not copied into the file when the rows are committed: a
/// checkpoint on a connection of its own does that while the swap goes on
/// (copy_log_into_file).
constexpr const char* kRebuildSettingsSql =
    "PRAGMA synchronous=OFF; PRAGMA cache_size=-8192; PRAGMA secure_delete=FAST;"
    "PRAGMA wal_autocheckpoint=0;";
constexpr const char* kRestoreSettingsSql =
    "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2000; PRAGMA wal_autocheckpoint=1000;";

/// Where one row of the rebuild lands: its rowid, and which note or time
/// entry it is.
struct Placed {
  int64_t rowid;
  uint32_t index;
  bool time_entry;
};

/// Gives every note and time entry its newest-first rowid (notes in path
/// order, then entries, each taking the next slot of its capture second) and
/// answers them in rowid order.
std::vector<Placed> place_rows(const ParsedVault& vault) {
  std::unordered_map<int64_t, int64_t> used;  // rowid base -> slots taken
  std::vector<Placed> out;
  out.reserve(vault.parsed + vault.entries.size());
  auto place = [&](std::optional<int64_t> captured, size_t i, bool entry) {
    int64_t base = item_rowid_base(captured);
    out.push_back({base + used[base]++, static_cast<uint32_t>(i), entry});
  };
  for (size_t i = 0; i < vault.keys.size(); ++i)
    if (vault.keys[i].is_parsed()) place(vault.keys[i].captured(), i, false);
  for (size_t i = 0; i < vault.entries.size(); ++i)
    place(vault.entries[i].ts, i, true);
  std::sort(out.begin(), out.end(),
            [](const Placed& a, const Placed& b) { return a.rowid < b.rowid; });
  // A second with more rows than slots spills into the next second's
  // range; move any rowid that collided up past its neighbour.
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i].rowid <= out[i - 1].rowid) out[i].rowid = out[i - 1].rowid + 1;
  return out;
}

/// Notes read again for insertion at a time: two slices are held at once
/// (one written while the next is read), a few megabytes; the full-text
/// parts read smaller ones (kSideNotesPerSlice).
constexpr size_t kNotesPerSlice = 512;

/// A slice of the notes in rowid order, read (with the words of their
/// texts split, for the full-text rows).
struct ReadSlice {
  std::vector<const Placed*> places;
  std::vector<Result<RegistryRow>> rows;
  /// Per row, what its full-text row is made of (text_hash).
  std::vector<uint64_t> text_hashes;
  /// The words of each row's three texts (none for a text that is missing
  /// or empty), when asked for.
  std::vector<std::array<registry::Words, 3>> words;
};

/// What a row's full-text row is made of (its path and three texts) as one
/// number; 0 when it has none. The item rows and the full-text rows of a
/// rebuild read each note once each: equal numbers say that both readings
/// found the same texts.
uint64_t text_hash(const RegistryRow& row) {
  if (!row.has_text()) return 0;
  const std::string& path = row.file_path();
  uint64_t h = XXH3_64bits(path.data(), path.size());
  for (const std::string* text : row.texts())
    h = text ? XXH3_64bits_withSeed(text->data(), text->size(), h)
             : XXH3_64bits_withSeed(nullptr, 0, ~h);
  return h | 1;
}

/// Which rows of the placement order a reading covers, how many notes it
/// reads at a time, whether it splits their texts into words, and after how
/// many slices it hands freed heap back to the system (0: never). The
/// threads that read the notes keep what they free in heaps of their own:
/// handed back every few slices, the rebuild's memory stays what it holds,
/// not what it has held.
struct Reading {
  size_t begin = 0, end = 0;
  size_t notes_per_slice = kNotesPerSlice;
  bool split = false;
  size_t trim_every = 0;
};

/// Reads the notes of the next slice from `next` on in `order` (time
/// entries passed over), and splits their texts into words when asked, on
/// the parallel pool; moves `next` past it.
ReadSlice read_slice(const ParsedVault& vault, const std::vector<Placed>& order,
                     const Reading& reading, size_t& next) {
  ReadSlice slice;
  bool split = reading.split;
  for (; next < reading.end && slice.places.size() < reading.notes_per_slice; ++next)
    if (!order[next].time_entry) slice.places.push_back(&order[next]);
  slice.rows.assign(slice.places.size(), fail("not read"));
  slice.text_hashes.assign(slice.places.size(), 0);
  if (split) slice.words.resize(slice.places.size());
  tbb::parallel_for(size_t{0}, slice.places.size(), [&](size_t i) {
    slice.rows[i] =
        registry::row_from_asset_note(fs::path(vault.files[slice.places[i]->index]));
    if (!slice.rows[i]) return;
    slice.text_hashes[i] = text_hash(*slice.rows[i]);
    if (!split) return;
    auto texts = slice.rows[i]->texts();
    for (size_t t = 0; t < texts.size(); ++t)
      if (texts[t] && !texts[t]->empty()) slice.words[i][t] = registry::split(*texts[t]);
  });
  return slice;
}

/// Hands every slice of the notes of `reading` to `write`, reading the
/// next one while it writes.
void for_each_slice(const ParsedVault& vault, const std::vector<Placed>& order,
                    const Reading& reading, const std::function<void(ReadSlice&)>& write) {
  size_t next = reading.begin;
  auto read_next = [&] { return read_slice(vault, order, reading, next); };
  auto ahead = std::async(std::launch::async, read_next);
  // The slice last written is freed by the reader of the one after next,
  // not by the writing thread, and so is the heap handed back.
  ReadSlice written;
  for (size_t slices = 1;; ++slices) {
    ReadSlice slice = ahead.get();
    if (slice.places.empty()) break;
    bool trim = reading.trim_every != 0 && slices % reading.trim_every == 0;
    ahead = std::async(std::launch::async, [&, trim, old = std::move(written)]() mutable {
      old = ReadSlice{};
      if (trim) ::malloc_trim(0);
      return read_next();
    });
    write(slice);
    written = std::move(slice);
  }
}

/// The full-text rows of a rebuild: written in parts, each into a file of
/// its own beside the index, on a connection and thread of its own, while
/// the item rows and their indexes are written; then joined into the
/// index's table in the swap.
struct SideFts {
  /// One for each part, in rowid order.
  std::vector<std::unique_ptr<SQLite::Database>> parts;
  Status status;
  /// Per row of the placement order, the text_hash of the full-text row
  /// written for it (0: none).
  std::vector<uint64_t> text_hashes;
};

/// Notes in a part of the full-text rows (a vault with fewer has one part),
/// the most parts at once, and the notes each part reads at a time.
constexpr size_t kNotesPerSidePart = 1000;
constexpr size_t kMaxSideParts = 2;
constexpr size_t kSideNotesPerSlice = 128;

fs::path side_part_file(const fs::path& index_file, size_t part) {
  return index_file.string() + fmt::format(".fts-build-{}", part);
}

/// Writes the full-text rows of the notes of `reading` into a new side
/// file; the text hashes of what it wrote go into `text_hashes`.
Status build_side_part(const fs::path& file, const ParsedVault& vault,
                       const std::vector<Placed>& order, const Reading& reading,
                       std::unique_ptr<SQLite::Database>& out,
                       std::vector<uint64_t>& text_hashes) {
  out = QM_TRY(open_side_database(file));
  SQLite::Database& db = *out;
  QM_TRY(exec(db, create_fts_sql(kBuildTables.fts, false)));
  QM_TRY(exec(db, "BEGIN"));
  QM_TRY(exec(db, kBulkFtsSettingsSql));
  QM_TRY(guarded([&] {
    SQLite::Statement fts(db, fts_insert_sql(kBuildTables.fts));
    for_each_slice(vault, order, reading, [&](ReadSlice& slice) {
      for (size_t i = 0; i < slice.places.size(); ++i) {
        if (!slice.rows[i] || slice.text_hashes[i] == 0) continue;
        const RegistryRow& row = *slice.rows[i];
        const Placed& p = *slice.places[i];
        registry::Replay words(slice.words[i]);
        fts.tryReset();
        fts.bind(1, p.rowid);
        fts.bindNoCopy(2, row.file_path());
        bind_texts(fts, row, 3);
        fts.exec();
        text_hashes[static_cast<size_t>(&p - order.data())] = slice.text_hashes[i];
      }
    });
  }));
  QM_TRY(exec(db, kFinishFtsSql));
  return exec(db, "COMMIT");
}

SideFts build_side_fts(const fs::path& index_file, const ParsedVault& vault,
                       const std::vector<Placed>& order) {
  auto start = Clock::now();
  SideFts out;
  out.text_hashes.assign(order.size(), 0);
  size_t part_count = std::clamp<size_t>(vault.parsed / kNotesPerSidePart, 1, kMaxSideParts);
  // Parts of equal numbers of notes, in rowid order.
  std::vector<Reading> readings;
  size_t notes_seen = 0, begin = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].time_entry) continue;
    if (notes_seen++ == (readings.size() + 1) * vault.parsed / part_count) {
      readings.push_back({begin, i, kSideNotesPerSlice, true});
      begin = i;
    }
  }
  readings.push_back({begin, order.size(), kSideNotesPerSlice, true});
  out.parts.resize(readings.size());
  std::vector<std::future<Status>> running;
  for (size_t k = 0; k < readings.size(); ++k)
    running.push_back(std::async(std::launch::async, [&, k] {
      return build_side_part(side_part_file(index_file, k), vault, order, readings[k],
                             out.parts[k], out.text_hashes);
    }));
  for (auto& part : running)
    if (Status st = part.get(); !st && out.status) out.status = std::move(st);
  logger()->info("Full-text rows written in {} parts in {}", readings.size(),
                 format_duration(Clock::now() - start));
  return out;
}

/// Inserts the notes into registry_items_new in rowid order, then the time
/// entries; the text hash of each note inserted goes into `text_hashes`.
/// The notes are read again a slice at a time, the next slice while this
/// one is written. A note that no longer reads counts as a failed insert.
/// Runs inside the caller's transaction; answers the rows inserted.
Result<uint64_t> insert_rows(SQLite::Database& db, const ParsedVault& vault,
                             const std::vector<Placed>& order, std::vector<uint64_t>& text_hashes,
                             const ProgressSink& progress) {
  progress(40, "Inserting into index...");
  logger()->info("Starting bulk insert with prepared statement...");
  auto start = Clock::now();
  uint64_t inserted = 0, failures = 0, total = vault.parsed;
  logger()->info("Inserting {} items in single transaction...", total);
  text_hashes.assign(order.size(), 0);
  QM_TRY(guarded([&] {
    SQLite::Statement item(db, registry::note_insert_sql(kBuildTables.items, "INSERT"));
    for_each_slice(vault, order, {0, order.size(), kNotesPerSlice, false, 4}, [&](ReadSlice& slice) {
      for (size_t i = 0; i < slice.places.size(); ++i) {
        const Placed& p = *slice.places[i];
        Status st = slice.rows[i] ? registry::insert_row(item, *slice.rows[i], p.rowid)
                                  : Status(fail(std::move(slice.rows[i].error())));
        if (!st) {
          if (++failures <= 5)
            logger()->warn("Failed to insert item {}: {}", debug_text::quoted(vault.files[p.index]),
                           st.error().display());
          continue;
        }
        ++inserted;
        text_hashes[static_cast<size_t>(&p - order.data())] = slice.text_hashes[i];
        if (inserted % 10000 == 0)
          progress(static_cast<uint32_t>(inserted * 30 / std::max<uint64_t>(total, 1) + 40),
                   fmt::format("Indexing... ({}/{})", inserted, total));
      }
    });
  }));
  logger()->info("Prepared statement bulk insert complete: {} items ({} errors) in {}", inserted,
                 failures, format_duration(Clock::now() - start));
  progress(70, "Indexing time entries...");
  if (vault.time_logs_exist) {
    std::vector<TimeEntryPlace> places;
    places.reserve(vault.entries.size());
    for (const Placed& p : order)
      if (p.time_entry) places.push_back({p.rowid, p.index});
    uint64_t entries = QM_TRY(index_time_entries(db, vault.entries, places, vault.owner, progress));
    logger()->info("Time entries indexed in {} total",
                   format_duration(Clock::now() - vault.time_logs_start));
    logger()->info("Indexed {} time log entries", entries);
    inserted += entries;
  }
  return inserted;
}

/// The names of the live table's indexes.
std::vector<std::string> item_index_names(SQLite::Database& db) {
  std::vector<std::string> names;
  SQLite::Statement q(db,
                      "SELECT name FROM sqlite_master WHERE type='index' AND "
                      "tbl_name='registry_items' AND sql IS NOT NULL");
  while (q.executeStep())
    names.push_back(q.getColumn(0).getString());
  return names;
}

/// Fills the rebuild's tables in one transaction with synchronous writes
/// off, and a larger page cache and fast deletes until the replaced tables
/// are dropped (`restore_sql` puts every setting back). The new table gets
/// its nine indexes before its rows (cheaper than building them after):
/// they take their names from the live table's, which are dropped here. On
/// failure the transaction is rolled back and every setting restored, so
/// the shared connection is left as it was.
Result<uint64_t> fill_build_tables(SQLite::Database& db, const ParsedVault& vault,
                                   const std::vector<Placed>& order,
                                   std::vector<uint64_t>& text_hashes,
                                   const std::string& restore_sql, const ProgressSink& progress) {
  auto insert_start = Clock::now();
  if (auto set = exec(db, kRebuildSettingsSql); !set) {
    (void)exec(db, restore_sql);
    return fail(std::move(set.error()));
  }
  Result<uint64_t> bulk = uint64_t{0};
  auto indexes_before_rows = [&]() -> Status {
    QM_TRY(guarded([&] {
      for (const auto& name : item_index_names(db))
        db.exec(fmt::format("DROP INDEX \"{}\"", name));
    }));
    return exec(db, rebuild_indexes_sql(kBuildTables.items));
  };
  if (auto begin = exec(db, "BEGIN TRANSACTION"); !begin)
    bulk = fail(std::move(begin.error()));
  else if (auto indexes = indexes_before_rows(); !indexes)
    bulk = fail(std::move(indexes.error()));
  else
    bulk = insert_rows(db, vault, order, text_hashes, progress);
  if (bulk) {
    if (auto c = exec(db, "COMMIT"); !c) bulk = fail(std::move(c.error()));
  }
  if (!bulk && sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
  if (!bulk) {
    (void)exec(db, restore_sql);
    return fail(std::move(bulk.error()));
  }
  // The swap commits with the usual synchronous writes.
  if (auto sync = exec(db, "PRAGMA synchronous=NORMAL"); !sync) {
    (void)exec(db, restore_sql);
    return fail(std::move(sync.error()));
  }
  logger()->info("Insert and commit complete in {}", format_duration(Clock::now() - insert_start));
  return bulk;
}

/// Copies the committed log into the index file: a passive checkpoint on a
/// connection of its own, which holds up no reader or writer. Run while the
/// swap goes on, and once more after the rebuild has answered; the log then
/// shrinks back at the next write (journal_size_limit). `done` is logged
/// with the time it took.
void copy_log_into_file(const fs::path& index_file, const char* done) {
  auto start = Clock::now();
  try {
    SQLite::Database db(index_file.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    db.exec("PRAGMA synchronous=NORMAL; PRAGMA wal_checkpoint(PASSIVE);");
    logger()->info("{} in {}", done, format_duration(Clock::now() - start));
  } catch (const std::exception& e) {
    logger()->warn("SQLite WAL checkpoint failed (non-fatal): {}", e.what());
  }
}

/// Joins the parts of the side build into the rebuild's full-text table.
Status join_side_fts(const SideFts& side, SQLite::Database& db) {
  std::vector<SQLite::Database*> parts;
  for (const auto& part : side.parts)
    parts.push_back(part.get());
  return registry::merge_tables(parts, db, kBuildTables.fts);
}

/// The swap in one transaction: readers on other connections see the old
/// tables or the new ones, never a missing table. The old tables are only
/// renamed here; dropping them, which reads every page they hold, comes
/// after the swap is committed. The side files' full-text rows are joined
/// in last. Where a note read differently for its item row and its
/// full-text row (it changed during the rebuild), or the join cannot be
/// made, the full-text table is filled from the new item rows instead.
Status swap_in_build_tables(IndexConnection& s, std::future<SideFts>& side_build,
                            const std::vector<uint64_t>& item_text_hashes,
                            const std::string& restore_sql, const ProgressSink& progress) {
  SQLite::Database& db = *s.db;
  progress(93, "Swapping tables...");
  logger()->info("Swapping tables: renaming old, renaming new...");
  auto swap_time = Clock::now();
  auto swap_steps = [&]() -> Status {
    QM_TRY(exec(db, "BEGIN IMMEDIATE"));
    QM_TRY(exec(db,
                "ALTER TABLE registry_items RENAME TO registry_items_old;"
                "ALTER TABLE registry_items_new RENAME TO registry_items;"));
    QM_TRY(exec(db, kPhotoFactsSql));
    QM_TRY(apply_photo_facts(s, std::nullopt));
    QM_TRY(summarise_every_day(db));
    progress(96, "Recreating indexes...");
    auto fts_start = Clock::now();
    SideFts side = side_build.get();
    bool copied = false;
    if (!side.status) {
      logger()->warn("Full-text rows could not be written beside the index: {}",
                     side.status.error().display());
    } else if (side.text_hashes != item_text_hashes) {
      logger()->info("Notes changed while the index was rebuilt; full-text rows are written again");
    } else if (auto copy = join_side_fts(side, db); !copy) {
      logger()->warn("Full-text rows could not be copied into the index: {}",
                     copy.error().display());
    } else {
      copied = true;
    }
    side.parts.clear();
    QM_TRY(exec(db,
                "ALTER TABLE registry_fts RENAME TO registry_fts_old;"
                "ALTER TABLE registry_fts_new RENAME TO registry_fts;"));
    if (!copied)
      QM_TRY(exec(db,
                  "INSERT INTO registry_fts (registry_fts) VALUES ('delete-all');"
                  "INSERT INTO registry_fts (rowid, file_path, caption, transcription, ocr_text) "
                  "SELECT rowid, file_path, caption, transcription, ocr_text FROM registry_items "
                  "WHERE caption <> '' OR transcription <> '' OR ocr_text <> '';"));
    logger()->info("Full-text rows in place in {}", format_duration(Clock::now() - fts_start));
    summarise_before_commit(db);
    return exec(db, "COMMIT");
  };
  if (auto swap = swap_steps(); !swap) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0) (void)exec(db, "ROLLBACK");
    // The live table gave its index names to the new one: the new one goes,
    // and the live one gets its indexes back.
    (void)exec(db, "DROP TABLE IF EXISTS registry_items_new");
    (void)exec(db, kItemIndexesSql);
    (void)exec(db, kAudioQueueIndexSql);
    (void)exec(db, restore_sql);
    return fail(std::move(swap.error()));
  }
  logger()->info("Table swap complete in {}", format_duration(Clock::now() - swap_time));
  auto drop_time = Clock::now();
  if (auto dropped = exec(
          db, "DROP TABLE IF EXISTS registry_fts_old; DROP TABLE IF EXISTS registry_items_old;");
      !dropped)
    logger()->warn("Failed to drop the replaced tables (dropped at the next rebuild): {}",
                   dropped.error().display());
  logger()->info("Replaced tables dropped in {}", format_duration(Clock::now() - drop_time));
  return exec(db, restore_sql);
}

Result<uint64_t> build_full_index_blocking(IndexConnection& s, const ProgressSink& progress) {
  std::lock_guard writes(s.write_mu);
  if (s.log_copy.valid()) s.log_copy.wait();
  logger()->info("Starting stale-while-revalidate rebuild (building into temp table)...");
  progress(0, "Preparing index...");
  ParsedVault vault = parse_vault(s, progress);

  std::lock_guard lock(s.mu);
  SQLite::Database& db = *s.db;
  QM_TRY(exec(db, kDropRebuildTablesSql));
  QM_TRY(exec(db, create_items_table_sql(kBuildTables.items, false)));
  QM_TRY(exec(db, create_fts_sql(kBuildTables.fts, false)));
  int secure_delete =
      QM_TRY(guarded([&] { return db.execAndGet("PRAGMA secure_delete").getInt(); }));
  std::string restore_sql =
      fmt::format("{} PRAGMA secure_delete={};", kRestoreSettingsSql, secure_delete);
  std::vector<Placed> order = place_rows(vault);
  fs::path index_file = db.getFilename();
  auto side_build = std::async(std::launch::async,
                               [&] { return build_side_fts(index_file, vault, order); });
  // The side build reads the vault's notes: it is over before they go.
  struct RemoveSideFiles {
    const fs::path& index_file;
    std::future<SideFts>& build;
    ~RemoveSideFiles() {
      if (build.valid()) build.wait();
      std::error_code ec;
      for (size_t k = 0; k < kMaxSideParts; ++k)
        fs::remove(side_part_file(index_file, k), ec);
    }
  } remove_side_files{index_file, side_build};
  std::vector<uint64_t> item_text_hashes;
  uint64_t inserted =
      QM_TRY(fill_build_tables(db, vault, order, item_text_hashes, restore_sql, progress));
  uint64_t failures = vault.failures;
  auto log_copied =
      std::async(std::launch::async, [&index_file] {
        copy_log_into_file(index_file, "Committed rows copied from the log into the index file");
      });
  QM_TRY(swap_in_build_tables(s, side_build, item_text_hashes, restore_sql, progress));

  progress(99, "Finalizing index...");
  progress(99, "Indexing entities...");
  // The entity and bookkeeping rows come before the rebuild is recorded as
  // done: a rebuild that fails here says so, and the update pass that
  // follows writes what is missing.
  uint64_t entities = QM_TRY_CTX(registry::reindex_entities(db, s.registry_dir),
                                 "Failed to index the entity notes");
  QM_TRY_CTX(registry::reindex_period_close(db, s.registry_dir),
             "Failed to index the bookkeeping notes");
  QM_TRY(guarded([&] {
    SQLite::Statement v(
        db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('schema_version', ?1)");
    v.bind(1, std::string(kSchemaVersion));
    v.exec();
    SQLite::Statement t(
        db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('last_full_rebuild', ?1)");
    t.bind(1, utc_time::now_rfc3339());
    t.exec();
  }));
  // The rows are committed and read from the log as well as from the file:
  // the last checkpoint runs after the answer.
  s.log_copy = std::async(std::launch::async,
                          [file = index_file, early = std::move(log_copied)]() mutable {
                            early.wait();
                            copy_log_into_file(file, "SQLite WAL checkpoint complete");
                          });
  progress(100, failures > 0
                    ? fmt::format("Indexed {} items + {} entities ({} files failed to parse)",
                                  inserted, entities, failures)
                    : fmt::format("Indexed {} items + {} entities", inserted, entities));
  logger()->info("Index build complete: {} total items + {} entities indexed", inserted, entities);
  return inserted;
}

}  // namespace

Result<uint64_t> build_full_index(const RegistryIndex& index, const ProgressSink& progress) {
  IndexConnection& s = index.connection();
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
    logger()->info("Built registry index with {} items in {}", *r,
                   format_duration(Clock::now() - start));
  }
  s.build_in_progress = false;
  // The rows and file lists of the run are freed by now: hand the pages back.
  ::malloc_trim(0);
  return r;
}

Result<bool> drop_unfinished_rebuild_tables(IndexConnection& s) {
  WriterLock lock(s);
  SQLite::Database& db = *s.db;
  bool left = QM_TRY(guarded([&] {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?1");
    for (const char* table : kRebuildTableNames) {
      q.bind(1, table);
      if (q.executeStep()) return true;
      q.reset();
    }
    return false;
  }));
  if (!left) return false;
  // A rebuild killed after its rows were committed but before the swap
  // leaves the live table without its indexes (their names went to the new
  // table): they are made again once the new table is gone.
  QM_TRY(in_transaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
    QM_TRY(exec(db, kDropRebuildTablesSql));
    QM_TRY(exec(db, kItemIndexesSql));
    return exec(db, kAudioQueueIndexSql);
  }));
  logger()->info("Dropped the tables of a full rebuild that did not finish");
  return true;
}

Status complete_indexes(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  auto start = Clock::now();
  QM_TRY(exec(*s.db, kItemIndexesSql));
  QM_TRY(exec(*s.db, kAudioQueueIndexSql));
  logger()->info("Secondary indexes completed in {}", format_duration(Clock::now() - start));
  return {};
}

}  // namespace qm::registry
