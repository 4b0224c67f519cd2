// Time logs in the index: the rows of every parsed time-log "data.json" (read
// for the full rebuild) and the writer that replaces one file's rows.
#include <tbb/parallel_for.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "registry/internal.hpp"
#include "registry/rows.hpp"
#include "utils/file_text.hpp"
#include "utils/json_stream.hpp"
#include "utils/vault_walk.hpp"

namespace qm::registry {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the "data.json" record --------------------------------------------------
// The file is read leniently: a value of the wrong kind reads as if its key
// were absent, and an entry that is not an object as an entry without keys.

/// One element of "entries". A time entry names its client and project,
/// a breadcrumb its source and source detail.
struct TimeLogFileEntry {
  std::optional<int64_t> ts;
  std::string client, project, category, source, source_detail, text;
  double hours = 0;
};

struct TimeLogFileMetadata {
  /// "breadcrumb" marks a file of breadcrumbs; none means time entries.
  std::optional<std::string> item_type;
};

struct TimeLogFile {
  TimeLogFileMetadata metadata;
  std::vector<TimeLogFileEntry> entries;
};

/// A string; any other value reads as the empty text.
struct TextOrEmpty {
  static bool read(codec::ValueSource& s, std::string& out) {
    out.clear();
    if (s.peek_kind() != codec::ValueKind::String) return s.skip_value();
    return s.read_string(out, "a string");
  }
  static void write(codec::ValueSink& w, const std::string& v) { w.string(v); }
};

/// A string; any other value reads as none.
struct TextOrNone {
  static bool read(codec::ValueSource& s, std::optional<std::string>& out) {
    out.reset();
    if (s.peek_kind() != codec::ValueKind::String) return s.skip_value();
    return s.read_string(out.emplace(), "a string");
  }
  static void write(codec::ValueSink& w, const std::optional<std::string>& v) {
    v ? w.string(*v) : w.null();
  }
};

/// An integer that fits a signed 64-bit number; a fraction, a larger
/// integer or any other value reads as none.
struct SignedIntegerOrNone {
  static bool read(codec::ValueSource& s, std::optional<int64_t>& out) {
    out.reset();
    if (s.peek_kind() != codec::ValueKind::Number) return s.skip_value();
    codec::Number n;
    if (!s.read_number(n, "i64")) return false;
    if (n.type == codec::Number::Type::Signed)
      out = n.i;
    else if (n.type == codec::Number::Type::Unsigned &&
             n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      out = static_cast<int64_t>(n.u);
    return true;
  }
  static void write(codec::ValueSink& w, const std::optional<int64_t>& v) {
    v ? w.integer(*v) : w.null();
  }
};

/// Any number as a 64-bit float; any other value reads as 0.
struct NumberOrZero {
  static bool read(codec::ValueSource& s, double& out) {
    out = 0;
    if (s.peek_kind() != codec::ValueKind::Number) return s.skip_value();
    codec::Number n;
    if (!s.read_number(n, "f64")) return false;
    out = n.type == codec::Number::Type::Float    ? n.f
          : n.type == codec::Number::Type::Signed ? static_cast<double>(n.i)
                                                  : static_cast<double>(n.u);
    return true;
  }
  static void write(codec::ValueSink& w, const double& v) { w.floating(v); }
};

/// A record read from an object; any other value reads as the record's defaults.
template <class T>
struct ObjectOrDefault {
  static bool read(codec::ValueSource& s, T& out) {
    out = T{};
    if (s.peek_kind() != codec::ValueKind::Object) return s.skip_value();
    return codec::read_value(s, out);
  }
  static void write(codec::ValueSink& w, const T& v) { codec::write_value(w, v); }
};

/// The entries of an array, each read as ObjectOrDefault; any other value
/// reads as no entries.
struct EntriesOrNone {
  static bool read(codec::ValueSource& s, std::vector<TimeLogFileEntry>& out) {
    out.clear();
    if (s.peek_kind() != codec::ValueKind::Array) return s.skip_value();
    if (!s.begin_array("a sequence")) return false;
    for (;;) {
      int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) break;
      if (!ObjectOrDefault<TimeLogFileEntry>::read(s, out.emplace_back())) return false;
    }
    return s.end_array();
  }
  static void write(codec::ValueSink& w, const std::vector<TimeLogFileEntry>& v) {
    codec::write_value(w, v);
  }
};

}  // namespace
}  // namespace qm::registry

template <>
struct qm::codec::Describe<qm::registry::TimeLogFileEntry> {
  using E = qm::registry::TimeLogFileEntry;
  static constexpr std::string_view name = "TimeLogFileEntry";
  static constexpr auto fields = std::make_tuple(
      field("ts", &E::ts).with<registry::SignedIntegerOrNone>(),
      field("client", &E::client).default_value().with<registry::TextOrEmpty>(),
      field("project", &E::project).default_value().with<registry::TextOrEmpty>(),
      field("category", &E::category).default_value().with<registry::TextOrEmpty>(),
      field("source", &E::source).default_value().with<registry::TextOrEmpty>(),
      field("source_detail", &E::source_detail).default_value().with<registry::TextOrEmpty>(),
      field("hours", &E::hours).default_value().with<registry::NumberOrZero>(),
      field("text", &E::text).default_value().with<registry::TextOrEmpty>());
};

template <>
struct qm::codec::Describe<qm::registry::TimeLogFileMetadata> {
  using M = qm::registry::TimeLogFileMetadata;
  static constexpr std::string_view name = "TimeLogFileMetadata";
  static constexpr auto fields =
      std::make_tuple(field("itemType", &M::item_type).with<registry::TextOrNone>());
};

template <>
struct qm::codec::Describe<qm::registry::TimeLogFile> {
  using F = qm::registry::TimeLogFile;
  static constexpr std::string_view name = "TimeLogFile";
  static constexpr auto fields = std::make_tuple(
      field("metadata", &F::metadata)
          .default_value()
          .with<registry::ObjectOrDefault<registry::TimeLogFileMetadata>>(),
      field("entries", &F::entries).default_value().with<registry::EntriesOrNone>());
};

namespace qm::registry {
namespace {

/// A time-log file opened for reading: mapped and checked whole, so that a
/// file that does not read fails here, before any entry is handed on.
struct OpenedLog {
  json_stream::MappedFile file;
  json_stream::TopLevel top;
};

Result<OpenedLog> open_time_log(const fs::path& file) {
  auto mapped = json_stream::MappedFile::open(file);
  if (!mapped) return fail(Error(fmt::format("Failed to read {}", file.string()), mapped.error()));
  json_stream::TopLevel top = QM_TRY(json_stream::scan(*mapped));
  return OpenedLog{std::move(*mapped), std::move(top)};
}

/// Reads an opened time-log file: its metadata, then each entry in order,
/// handed to `on_entry`. A document that is not an object has no entries.
/// The file is streamed, never held whole; each piece goes through a value
/// tree, so a key repeated inside one object keeps its last value, as these
/// files have always been read.
Status read_time_log(OpenedLog& log, TimeLogFileMetadata& metadata,
                     const std::function<Status(TimeLogFileEntry&)>& on_entry) {
  metadata = {};
  if (!log.top.is_object) return {};
  if (const auto* value = log.top.find("metadata")) {
    nlohmann::json tree = QM_TRY(codec::parse_json_value(value->text));
    codec::JsonValueSource s(tree);
    if (!ObjectOrDefault<TimeLogFileMetadata>::read(s, metadata)) return fail(s.error().text());
  }
  const auto* entries = log.top.find("entries");
  if (entries == nullptr) return {};
  return json_stream::for_each_element(log.file, entries->begin, [&](std::string_view text) -> Status {
    nlohmann::json tree = QM_TRY(codec::parse_json_value(text));
    codec::JsonValueSource s(tree);
    TimeLogFileEntry entry;
    if (!ObjectOrDefault<TimeLogFileEntry>::read(s, entry)) return fail(s.error().text());
    return on_entry(entry);
  });
}

/// The name of the folder that holds a time-log file.
std::string time_log_name(const fs::path& file) {
  fs::path parent = file.parent_path().filename();
  std::string name = parent.string();
  return name.empty() || unicode::path_to_utf8_lossy(parent) != name ? "unknown" : name;
}

TimeLogRow time_log_row(TimeLogFileEntry& e, const std::string& path, size_t i,
                        const std::string& log_name, bool breadcrumb, std::string item_type) {
  TimeLogRow r;
  r.ts = e.ts;
  r.file_path = fmt::format("{}#entry-{}", path, i);
  r.time_log_name = log_name;
  r.item_type = std::move(item_type);
  r.hours = e.hours;
  r.client = std::move(breadcrumb ? e.source : e.client);
  r.project = std::move(breadcrumb ? e.source_detail : e.project);
  if (!breadcrumb) r.category = std::move(e.category);
  r.text = std::move(e.text);
  return r;
}

/// The rows of one file for the full rebuild: a breadcrumb file's rows are
/// "breadcrumb", every other file's "time_entry".
std::vector<TimeLogRow> read_time_log_file(const fs::path& file) {
  std::string path = unicode::path_to_utf8_lossy(file), name = time_log_name(file);
  auto log = open_time_log(file);
  if (!log) return {};
  TimeLogFileMetadata metadata;
  std::vector<TimeLogRow> rows;
  auto read = read_time_log(*log, metadata, [&](TimeLogFileEntry& entry) -> Status {
    const bool breadcrumb = metadata.item_type == "breadcrumb";
    rows.push_back(time_log_row(entry, path, rows.size(), name, breadcrumb,
                                breadcrumb ? "breadcrumb" : "time_entry"));
    return {};
  });
  if (!read) return {};
  return rows;
}

}  // namespace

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

std::vector<fs::path> time_log_files(const fs::path& folder,
                                     const std::function<void(const fs::path&)>& on_found) {
  std::vector<fs::path> files;
  std::error_code ec;
  auto is_data_folder = [](const fs::directory_entry& entry) {
    std::error_code e;
    return entry.path().filename() == "data" && entry.is_directory(e) && !entry.is_symlink(e);
  };
  if (is_data_folder(fs::directory_entry(folder, ec))) return files;
  // Depth first, one listing per folder on a stack of our own: a folder that
  // cannot be opened (removed since its parent was listed, say) ends only
  // its own listing, never the walk.
  const auto options = fs::directory_options::skip_permission_denied;
  std::vector<fs::directory_iterator> open;
  if (fs::directory_iterator top(folder, options, ec); !ec) open.push_back(std::move(top));
  while (!open.empty()) {
    auto& listing = open.back();
    if (listing == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::directory_entry entry = *listing;
    std::error_code next;
    listing.increment(next);
    if (next) listing = fs::directory_iterator();
    std::error_code e;
    const bool folder_entry = entry.is_directory(e) && !entry.is_symlink(e);
    if (folder_entry) {
      // Folders named "data" hold a log's own files, never further logs.
      if (is_data_folder(entry)) continue;
      if (fs::directory_iterator inner(entry.path(), options, e); !e)
        open.push_back(std::move(inner));
      continue;
    }
    if (entry.path().filename() == "data.json" && fs::is_regular_file(entry.path(), e)) {
      files.push_back(entry.path());
      if (on_found) on_found(entry.path());
    }
  }
  return files;
}

std::vector<TimeLogRow> read_time_logs(const fs::path& folder) {
  auto start = Clock::now();
  logger()->info("Collecting time log files...");
  const auto files = time_log_files(folder);
  logger()->info("Found {} time log files to parse", files.size());
  logger()->info("Parsing time log files in parallel...");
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

Result<uint64_t> index_time_entries(SQLite::Database& db, const std::vector<TimeLogRow>& entries,
                                    const std::vector<TimeEntryPlace>& places,
                                    const std::optional<std::string>& owner,
                                    const ProgressSink& progress) {
  auto start = Clock::now();
  uint64_t total = places.size(), inserted = 0, last_percent = 0;
  logger()->info("Inserting {} time entries...", total);
  QM_TRY(guarded([&] {
    SQLite::Statement q(
        db,
        "INSERT INTO registry_items_new (file_path, item_type, captured_at, status, time_client, time_project, time_category, time_hours, time_text, time_log_name, file_mtime, identity_id, rowid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    for (const TimeEntryPlace& place : places) {
      const TimeLogRow& r = entries[place.index];
      try {
        q.tryReset();
        bind_time_row(q, r);
        q.bind(11, r.ts.value_or(0));
        owner ? q.bind(12, *owner) : q.bind(12);
        q.bind(13, place.rowid);
        q.exec();
        ++inserted;
        if (inserted % 50000 == 0) logger()->info("Inserted {}/{} time entries", inserted, total);
      } catch (const std::exception& e) {
        logger()->warn("Failed to index time entry {}: {}", debug_text::quoted(r.file_path),
                       e.what());
      }
      if (uint64_t percent = inserted * 100 / total; percent != last_percent) {
        last_percent = percent;
        progress(static_cast<uint32_t>(70 + percent * 23 / 100),
                 fmt::format("Indexing time entries... {}/{}", inserted, total));
      }
    }
  }));
  logger()->info("Time entry insert complete: {} entries in {}", inserted,
                 format_duration(Clock::now() - start));
  return inserted;
}

Result<uint64_t> index_time_log_file(const RegistryIndex& index, const fs::path& data_json) {
  IndexConnection& s = index.connection();
  std::string path = unicode::path_to_utf8_lossy(data_json), name = time_log_name(data_json);
  // The file is checked whole before any row changes (a file that does not
  // read leaves the index as it was), then its rows are brought in line in
  // one transaction, so a reader never sees the file half indexed. Row n is
  // entry n: a row that already holds its entry is left alone (a sync that
  // adds a hundred entries to a million writes a hundred rows), and rows
  // past the file's last entry go.
  OpenedLog log = QM_TRY(open_time_log(data_json));
  WriterLock lock(s);
  auto owner = owner_identity_id();
  TimeLogFileMetadata metadata;
  uint64_t count = 0;
  QM_TRY(in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Status {
    std::optional<SQLite::Statement> upsert;
    QM_TRY(guarded([&] {
      upsert.emplace(
          *s.db,
          "INSERT INTO registry_items (file_path, item_type, captured_at, status, time_client, "
          "time_project, time_category, time_hours, time_text, time_log_name, identity_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
          "ON CONFLICT(file_path) DO UPDATE SET item_type = excluded.item_type, "
          "captured_at = excluded.captured_at, status = excluded.status, "
          "time_client = excluded.time_client, time_project = excluded.time_project, "
          "time_category = excluded.time_category, time_hours = excluded.time_hours, "
          "time_text = excluded.time_text, time_log_name = excluded.time_log_name, "
          "identity_id = excluded.identity_id "
          "WHERE item_type IS NOT excluded.item_type OR captured_at IS NOT excluded.captured_at "
          "OR status IS NOT excluded.status OR time_client IS NOT excluded.time_client "
          "OR time_project IS NOT excluded.time_project "
          "OR time_category IS NOT excluded.time_category "
          "OR time_hours IS NOT excluded.time_hours OR time_text IS NOT excluded.time_text "
          "OR time_log_name IS NOT excluded.time_log_name "
          "OR identity_id IS NOT excluded.identity_id");
    }));
    SQLite::Statement& q = *upsert;
    size_t i = 0;
    QM_TRY(read_time_log(log, metadata, [&](TimeLogFileEntry& entry) -> Status {
      // Here any other declared type is kept as written (the rebuild files
      // it as "time_entry"); only "breadcrumb" changes which keys are read.
      const std::string item_type = metadata.item_type.value_or("time_entry");
      TimeLogRow r = time_log_row(entry, path, i++, name, item_type == "breadcrumb", item_type);
      try {
        q.tryReset();
        bind_time_row(q, r);
        owner ? q.bind(11, *owner) : q.bind(11);
        q.exec();
        ++count;
      } catch (const std::exception& e) {
        logger()->warn("Failed to insert {} {}: {}", item_type, r.file_path, e.what());
      }
      return {};
    }));
    // The file's rows are "<path>#entry-<n>": matched by range, not LIKE, so
    // that "%" or "_" in the path cannot widen the match.
    return guarded([&] {
      const std::string prefix = path + "#entry-";
      std::string upper = prefix;
      upper.back() = static_cast<char>(upper.back() + 1);
      SQLite::Statement del(*s.db,
                            "DELETE FROM registry_items WHERE file_path >= ?1 AND file_path < ?2 "
                            "AND CAST(substr(file_path, length(?1) + 1) AS INTEGER) >= ?3");
      del.bind(1, prefix);
      del.bind(2, upper);
      del.bind(3, static_cast<int64_t>(i));
      del.exec();
    });
  }));
  logger()->info("Updated {} {} from {} (time_log: {})", count,
                 metadata.item_type.value_or("time_entry"), path, name);
  maybe_checkpoint(s);
  return count;
}

}  // namespace qm::registry
