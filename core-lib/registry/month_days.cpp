// The day summaries of the month timeline: the rows of a day turned into
// what the day shows, the triggers that mark the days a write touches, the
// writer's pass over the marked days and the reader's month.
#include "registry/month_days.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "registry/internal.hpp"

namespace qm::registry {
namespace fs = std::filesystem;
using timeline_records::Day;
using timeline_records::Gap;
using Days = std::vector<std::optional<Day>>;

namespace {

constexpr std::int64_t kDay = 86400;
// How far from UTC a stated offset may put a row's day; the rows of a day
// are looked for this far on either side of it.
constexpr std::int64_t kReach = 2 * kDay;
// The widest zones, east and west: a row without an offset may fall on the
// day of any instant this far either side of its capture.
constexpr std::int64_t kWidestZone = 14 * 3600;
// Beyond the days of the years a month can name (-32767 to 32767).
constexpr std::int64_t kFarthestDay = 12'000'000;

std::int64_t day_of(std::int64_t local_seconds) {
  return local_seconds / kDay - (local_seconds % kDay < 0 ? 1 : 0);
}

enum class Kind : std::uint8_t { Photo, Video, VoiceMemo, Breadcrumb, WorkLog };

char letter(Kind k) {
  switch (k) {
    case Kind::Photo:
    case Kind::Video: return 'p';
    case Kind::VoiceMemo: return 'v';
    case Kind::Breadcrumb: return 'b';
    case Kind::WorkLog: return 'w';
  }
  return '.';
}
int rank(char c) {
  switch (c) {
    case 'p': return 4;
    case 'v': return 3;
    case 'w': return 2;
    case 'b': return 1;
    default: return 0;
  }
}

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The texts of the rows read, each distinct place or breadcrumb source kept
// once: a dense day repeats a handful of them over thousands of rows.
class Names {
 public:
  std::uint32_t id(std::string_view text) {
    if (auto it = ids_.find(text); it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(text);
    ids_.emplace(names_.back(), id);
    return id;
  }
  const std::string& operator[](std::uint32_t id) const { return names_[id]; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::deque<std::string> names_;  // stable: the map's keys point into it
  std::unordered_map<std::string_view, std::uint32_t, Hash, std::equal_to<>> ids_;
};

// One entry. The labels of breadcrumbs and work-log entries, the only ones a
// day shows (as traces), lie in one shared text.
struct Entry {
  std::int64_t captured = 0, duration = 0, offset = 0;
  std::uint32_t place = kNone;  // a Names id
  std::uint32_t label_at = 0, label_size = 0;
  bool timed = true;
  Kind kind = Kind::WorkLog;
  std::int64_t end() const { return captured + std::max<std::int64_t>(duration, 0); }
  bool media() const { return kind == Kind::Photo || kind == Kind::Video || kind == Kind::VoiceMemo; }
};

struct Entries {
  std::vector<Entry> rows;
  std::string labels;
  Names names;
  std::string_view label(const Entry& row) const { return std::string_view(labels).substr(row.label_at, row.label_size); }
};

std::int64_t whole_seconds(const std::optional<double>& v) {
  if (!v || std::isnan(*v)) return 0;
  if (*v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (*v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*v);
}

/// The first `n` characters (Unicode scalar values) of a text.
std::string_view cut(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    std::size_t len = unicode::utf8_sequence_length(text, at);
    at += len == 0 ? 1 : len;
  }
  return text.substr(0, std::min(at, text.size()));
}

std::int64_t local_offset_at(std::int64_t instant) {
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

/// What names the computer's zone, which places the rows without an offset:
/// summaries made in another zone are not read.
std::string zone_key() {
  if (const char* tz = std::getenv("TZ")) return fmt::format("TZ={}", tz);
  std::error_code ec;
  return fmt::format("localtime={}", fs::weakly_canonical("/etc/localtime", ec).string());
}

void add_row(Entries& month, const MonthItemView& r) {
  Entry e;
  e.captured = whole_seconds(r.captured_at);
  if (e.captured == 0) return;
  const auto label = [&](std::string_view text, std::size_t n) {
    const auto shown = cut(text, n);
    e.label_at = static_cast<std::uint32_t>(month.labels.size());
    e.label_size = static_cast<std::uint32_t>(shown.size());
    month.labels += shown;
  };
  const auto place = [&] {
    if (r.location_name && !r.location_name->empty()) e.place = month.names.id(*r.location_name);
    else if (r.locality && !r.locality->empty()) e.place = month.names.id(*r.locality);
  };
  const auto hours = [&] { return whole_seconds(r.time_hours ? std::optional(*r.time_hours * 3600) : std::nullopt); };
  if (r.item_type == "photo" || r.item_type == "video") {
    e.kind = r.item_type == "photo" ? Kind::Photo : Kind::Video;
    e.duration = e.kind == Kind::Video ? whole_seconds(r.duration_secs) : 0;
    place();
  } else if (r.item_type == "voice_memo") {
    e.kind = Kind::VoiceMemo;
    e.duration = whole_seconds(r.duration_secs);
    place();
  } else if (r.item_type == "breadcrumb") {
    e.kind = Kind::Breadcrumb;
    label(r.time_text.value_or(""), 90);
    e.duration = hours();
    if (r.time_client) e.place = month.names.id(*r.time_client);
    e.timed = !(r.time_project && r.time_project->ends_with(" \xc2\xb7 day"));
  } else {
    e.kind = Kind::WorkLog;
    std::string text = "work log: ";
    bool any = false;
    for (const auto* part : {&r.time_client, &r.time_project, &r.time_text})
      if (*part && !(*part)->empty()) {
        if (any) text += " \xc2\xb7 ";
        text += **part;
        any = true;
      }
    label(text, 110);
    e.duration = hours();
  }
  e.offset = r.utc_offset ? *r.utc_offset : local_offset_at(e.captured);
  month.rows.push_back(e);
}

constexpr std::string_view kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

Day build_day(std::int64_t day_number, std::vector<const Entry*>& entries, const Entries& month) {
  using namespace std::chrono;
  const auto earlier = [](const Entry* a, const Entry* b) { return a->captured < b->captured; };
  if (!std::is_sorted(entries.begin(), entries.end(), earlier)) std::stable_sort(entries.begin(), entries.end(), earlier);
  const sys_days date{days(day_number)};
  const year_month_day ymd{date};
  Day out;
  out.date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                         static_cast<unsigned>(ymd.day()));
  out.weekday = std::string(kWeekdays[weekday(date).iso_encoding() - 1]);
  const Entry* first_media = nullptr;
  for (const auto* e : entries)
    if (e->media()) {
      first_media = e;
      break;
    }
  const std::int64_t offset = (first_media ? first_media : entries.front())->offset;
  const std::int64_t start = day_number * kDay - offset;

  static constexpr std::uint32_t kBreadcrumb = kNone - 1;  // a breadcrumb without a source
  std::unordered_map<std::uint32_t, std::uint64_t> sources_today, place_counts;
  std::string hours(24, '.');
  for (const auto* e : entries) {
    switch (e->kind) {
      case Kind::Photo: ++out.photos; break;
      case Kind::Video: ++out.videos; break;
      case Kind::VoiceMemo: ++out.voice_memos; break;
      case Kind::WorkLog: ++out.work_log; break;
      case Kind::Breadcrumb: ++sources_today[e->place == kNone ? kBreadcrumb : e->place]; break;
    }
    if ((e->kind == Kind::Photo || e->kind == Kind::Video) && e->place != kNone) ++place_counts[e->place];
    if (!e->timed) continue;
    const std::int64_t d = e->captured - start;
    const auto h0 = std::clamp<std::int64_t>(d / 3600, 0, 23), h1 = std::clamp<std::int64_t>((e->end() - start) / 3600, 0, 23);
    for (auto h = h0; h <= h1; ++h)
      if (rank(hours[h]) < rank(letter(e->kind))) hours[h] = letter(e->kind);
  }
  for (const auto& [id, count] : sources_today)
    out.breadcrumbs[id == kBreadcrumb ? std::string("Breadcrumb") : month.names[id]] += count;
  out.hours = hours;
  std::vector<std::pair<const std::string*, std::uint64_t>> places;
  for (const auto& [id, count] : place_counts) places.emplace_back(&month.names[id], count);
  std::sort(places.begin(), places.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : *a.first < *b.first; });
  for (std::size_t i = 0; i < places.size() && i < 5; ++i)
    out.places.push_back(*places[i].first);

  const Entry *first_timed = nullptr, *last_timed = nullptr;
  for (const auto* e : entries)
    if (e->timed) {
      if (!first_timed) first_timed = e;
      last_timed = e;
    }
  if (first_timed) out.first = clock_text(first_timed->captured, offset);
  if (last_timed) out.last = clock_text(last_timed->end(), offset);

  if (first_media) {
    const std::int64_t open = start + 8 * 3600, close = start + 22 * 3600;
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    for (const auto* e : entries)
      if (e->media()) intervals.emplace_back(e->captured, e->end());
    intervals.emplace_back(close, close);
    std::int64_t cursor = open;
    for (const auto& [a, b] : intervals) {
      const std::int64_t from = std::clamp(a, open, close);
      if (from - cursor >= 7200) {
        Gap gap{clock_text(cursor, offset), clock_text(from, offset), (from - cursor) / 60, {}};
        for (const auto* e : entries) {
          if (gap.traces.size() == 6) break;
          if ((e->kind == Kind::Breadcrumb || e->kind == Kind::WorkLog) && e->timed && e->captured < from &&
              e->end() >= cursor)
            gap.traces.push_back(clock_text(e->captured, offset) + " " + std::string(month.label(*e)));
        }
        out.gaps.push_back(std::move(gap));
      }
      cursor = std::max(cursor, std::clamp(b, open, close));
    }
  }
  return out;
}

/// The days [first, first + count) worked out from their rows.
Days days_from_rows(sqlite3* db, std::int64_t first, std::int64_t count) {
  Entries rows;
  visit_month_rows(db, first * kDay - kReach, (first + count) * kDay + kReach,
                   [&](const MonthItemView& row) { add_row(rows, row); });
  std::vector<std::vector<const Entry*>> by_day(static_cast<std::size_t>(count));
  for (const auto& e : rows.rows) {
    const std::int64_t local_day = day_of(e.captured + e.offset);
    if (local_day < first || local_day >= first + count) continue;
    if (e.captured < local_day * kDay - kReach || e.captured >= (local_day + 1) * kDay + kReach) continue;
    by_day[static_cast<std::size_t>(local_day - first)].push_back(&e);
  }
  Days out(static_cast<std::size_t>(count));
  for (std::size_t d = 0; d < out.size(); ++d)
    if (!by_day[d].empty()) out[d] = build_day(first + static_cast<std::int64_t>(d), by_day[d], rows);
  return out;
}

bool table_exists(sqlite3* db, const char* table) {
  return sqlite3_table_column_metadata(db, "main", table, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr) == SQLITE_OK;
}

/// A prepared statement, finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, std::string_view v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  /// Steps once: true on a row, false when done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return false;
  }
  void run() {
    while (step()) {
    }
    sqlite3_reset(stmt_);
  }
  sqlite3_stmt* handle() const { return stmt_; }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string_view text(int i) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return {bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

std::optional<std::string> stored_zone(sqlite3* db) {
  Statement q(db, "SELECT value FROM index_metadata WHERE key = 'month_days_zone'");
  if (!q.step()) return std::nullopt;
  return std::string(q.text(0));
}

/// The day `row`'s capture falls on, `shift` seconds east of UTC when the
/// row states no offset, as SQL over the trigger's NEW or OLD row.
std::string local_day_sql(std::string_view row, std::int64_t shift) {
  const std::string x =
      fmt::format("(CAST({0}.captured_at AS INTEGER) + IFNULL(CAST({0}.utc_offset AS INTEGER), {1}))", row, shift);
  return fmt::format("({0} - (({0} % 86400) + 86400) % 86400) / 86400", x);
}

/// Marks every day the row may fall on: the one of its stated offset, else
/// those of the zones from 14 hours west to 14 hours east of UTC.
std::string mark_sql(std::string_view row) {
  std::string sql;
  for (std::int64_t shift : {-kWidestZone, std::int64_t{0}, kWidestZone})
    // Not "OR IGNORE": the policy of the statement that fired the trigger
    // (an upsert, an "OR REPLACE") would take its place.
    sql += fmt::format("INSERT INTO month_days_marked (day) SELECT d FROM (SELECT {} AS d) WHERE {}.captured_at IS "
                       "NOT NULL AND NOT EXISTS (SELECT 1 FROM month_days_marked AS m WHERE m.day = d);",
                       local_day_sql(row, shift), row);
  return sql;
}

/// Every day a row of the items table may fall on, marked.
void mark_every_day(sqlite3* db) {
  for (std::int64_t shift : {-kWidestZone, std::int64_t{0}, kWidestZone})
    run(db, fmt::format("INSERT OR IGNORE INTO month_days_marked (day) SELECT DISTINCT {} FROM registry_items AS r "
                        "WHERE r.captured_at IS NOT NULL",
                        local_day_sql("r", shift)));
}

void summarise_marked(sqlite3* db) {
  if (!table_exists(db, "month_days_marked")) return;
  const std::string zone = zone_key();
  if (stored_zone(db) != zone) {
    // Made in another zone (or never): the rows without an offset may lie
    // on other days now.
    run(db, "DELETE FROM month_days");
    mark_every_day(db);
    Statement(db, "INSERT OR REPLACE INTO index_metadata (key, value) VALUES ('month_days_zone', ?1)")
        .bind(1, zone)
        .run();
  }
  std::vector<std::int64_t> marked;
  {
    // By a range of the key: a write of a note scans no table.
    Statement q(db, "SELECT day FROM month_days_marked WHERE day >= ?1 ORDER BY day");
    q.bind(1, std::numeric_limits<std::int64_t>::min());
    while (q.step()) marked.push_back(q.integer(0));
  }
  if (marked.empty()) return;
  Statement put(db, "INSERT OR REPLACE INTO month_days (day, body) VALUES (?1, ?2)");
  Statement drop(db, "DELETE FROM month_days WHERE day = ?1");
  Statement unmark(db, "DELETE FROM month_days_marked WHERE day = ?1");
  // Near days are read together, at most a month of them at once. Days no
  // month can name (a capture time far out of range) are only unmarked.
  for (std::size_t i = 0; i < marked.size();) {
    std::size_t j = i + 1;
    while (j < marked.size() && marked[j] - marked[i] < 31 && marked[j] - marked[j - 1] <= 4) ++j;
    const bool named = marked[i] >= -kFarthestDay && marked[j - 1] <= kFarthestDay;
    Days days;
    try {
      if (named) days = days_from_rows(db, marked[i], marked[j - 1] - marked[i] + 1);
    } catch (const std::exception& e) {
      // A row that does not read (a time that is not a number): these days
      // stay marked, and their month answers the row's error as before.
      static std::atomic<bool> told{false};
      if (!told.exchange(true)) logger()->warn("Days of the month timeline left to their rows: {}", e.what());
      i = j;
      continue;
    }
    for (std::size_t k = i; k < j; ++k) {
      if (named) {
        const auto& day = days[static_cast<std::size_t>(marked[k] - marked[i])];
        if (day) put.bind(1, marked[k]).bind(2, codec::to_json(*day)).run();
        else drop.bind(1, marked[k]).run();
      }
      unmark.bind(1, marked[k]).run();
    }
    i = j;
  }
}

}  // namespace

// ---- shared with the index's own sources (internal.hpp) -------------------------

namespace {

constexpr const char* kMonthDaysSql =
    "CREATE TABLE IF NOT EXISTS month_days (day INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS month_days_marked (day INTEGER PRIMARY KEY);";

std::string month_day_triggers_sql() {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS month_days_insert AFTER INSERT ON registry_items BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS month_days_delete AFTER DELETE ON registry_items BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS month_days_update AFTER UPDATE OF captured_at, item_type, utc_offset, "
      "duration_secs, time_hours, time_client, time_project, time_text, location_name, locality "
      "ON registry_items BEGIN {1}{0} END;",
      mark_sql("NEW"), mark_sql("OLD"));
}

}  // namespace

Status set_up_month_days(SQLite::Database& db) {
  return guarded([&] {
    sqlite3* handle = db.getHandle();
    const bool had_summaries = table_exists(handle, "month_days");
    run(handle, kMonthDaysSql);
    run(handle, month_day_triggers_sql());
    // A file from before the summaries: every day is summed up at once.
    if (!had_summaries) mark_every_day(handle);
  });
}

Status summarise_every_day(SQLite::Database& db) {
  return guarded([&] {
    sqlite3* handle = db.getHandle();
    run(handle,
        "DROP TRIGGER IF EXISTS month_days_insert; DROP TRIGGER IF EXISTS month_days_delete;"
        "DROP TRIGGER IF EXISTS month_days_update;");
    run(handle, kMonthDaysSql);
    run(handle, month_day_triggers_sql());
    run(handle, "DELETE FROM month_days; DELETE FROM month_days_marked;");
    mark_every_day(handle);
  });
}

void summarise_before_commit(SQLite::Database& db) {
  sqlite3* handle = db.getHandle();
  if (!table_exists(handle, "month_days_marked")) return;
  if (!exec(db, "SAVEPOINT month_days")) return;
  if (auto done = guarded([&] { summarise_marked(handle); }); !done) {
    // The marks stay (readers work those days out from their rows) and the
    // write goes on.
    (void)exec(db, "ROLLBACK TO month_days");
    logger()->warn("The days of the month timeline could not be summed up: {}", done.error().display());
  }
  (void)exec(db, "RELEASE month_days");
}

void visit_month_rows(sqlite3* db, std::int64_t from, std::int64_t to,
                      const std::function<void(const MonthItemView&)>& visit) {
  // "+item_type" keeps SQLite from walking the item-type index (every
  // photo of every year) instead of the capture-time range. The raw
  // statement: a month is a hundred thousand rows, read without a column
  // object for each value.
  constexpr std::string_view kSql =
      "SELECT item_type, captured_at, CAST(utc_offset AS INTEGER), duration_secs, time_hours, "
      "time_client, time_project, time_text, location_name, locality FROM registry_items "
      "WHERE captured_at >= ?1 AND captured_at < ?2 AND +item_type IN ('photo', 'video', "
      "'voice_memo', 'breadcrumb', 'time_entry')";
  Statement statement(db, kSql);
  statement.bind(1, from).bind(2, to);
  sqlite3_stmt* row = statement.handle();
  auto real = [&](int i) -> std::optional<double> {
    switch (sqlite3_column_type(row, i)) {
      case SQLITE_NULL: return std::nullopt;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: return sqlite3_column_double(row, i);
      default: throw std::runtime_error(fmt::format("column {} is not a number", i));
    }
  };
  auto text = [&](int i) -> std::optional<std::string_view> {
    if (sqlite3_column_type(row, i) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
    return std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
  };
  MonthItemView r;
  while (statement.step()) {
    r.item_type = text(0).value_or("");
    r.captured_at = real(1);
    r.utc_offset = sqlite3_column_type(row, 2) == SQLITE_NULL ? std::nullopt
                                                              : std::optional(sqlite3_column_int64(row, 2));
    r.duration_secs = real(3);
    r.time_hours = real(4);
    r.time_client = text(5);
    r.time_project = text(6);
    r.time_text = text(7);
    r.location_name = text(8);
    r.locality = text(9);
    visit(r);
  }
}

// ---- the public side --------------------------------------------------------------

std::string clock_text(std::int64_t instant, std::int64_t offset) {
  std::int64_t local = instant + offset;
  std::int64_t in_day = ((local % kDay) + kDay) % kDay;
  return fmt::format("{:02}:{:02}", in_day / 3600, in_day % 3600 / 60);
}

Result<Days> month_days_from_rows(const ReadOnlyIndex& index, std::int64_t first_day, std::int64_t count) {
  return guarded([&] { return days_from_rows(index.connection().db.getHandle(), first_day, count); });
}

Result<Days> month_days(const ReadOnlyIndex& index, std::int64_t first_day, std::int64_t count) {
  return guarded([&]() -> Days {
    sqlite3* db = index.connection().db.getHandle();
    // One snapshot for the summaries, the marks and the rows.
    run(db, "BEGIN DEFERRED");
    struct End {
      sqlite3* db;
      ~End() { (void)sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db};
    if (!table_exists(db, "month_days") || !table_exists(db, "month_days_marked") || stored_zone(db) != zone_key())
      return days_from_rows(db, first_day, count);
    Days out(static_cast<std::size_t>(count));
    std::vector<bool> marked(static_cast<std::size_t>(count));
    {
      Statement q(db, "SELECT day FROM month_days_marked WHERE day >= ?1 AND day < ?2");
      q.bind(1, first_day).bind(2, first_day + count);
      while (q.step()) marked[static_cast<std::size_t>(q.integer(0) - first_day)] = true;
    }
    {
      Statement q(db, "SELECT day, body FROM month_days WHERE day >= ?1 AND day < ?2");
      q.bind(1, first_day).bind(2, first_day + count);
      while (q.step()) {
        const auto at = static_cast<std::size_t>(q.integer(0) - first_day);
        if (marked[at]) continue;
        if (auto day = codec::from_json<Day>(q.text(1))) out[at] = std::move(*day);
        else marked[at] = true;  // unreadable: worked out again below
      }
    }
    const auto first_marked = std::find(marked.begin(), marked.end(), true);
    if (first_marked == marked.end()) return out;
    const auto last_marked = std::find(marked.rbegin(), marked.rend(), true).base() - 1;
    const std::int64_t from = first_day + (first_marked - marked.begin());
    Days worked = days_from_rows(db, from, (last_marked - first_marked) + 1);
    for (std::size_t d = 0; d < worked.size(); ++d)
      if (marked[static_cast<std::size_t>(from - first_day) + d])
        out[static_cast<std::size_t>(from - first_day) + d] = std::move(worked[d]);
    return out;
  });
}

Status summarise_marked_days(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  // in_transaction sums the marked days up before it commits.
  return in_transaction(*s.db, "BEGIN IMMEDIATE", [] { return Status{}; });
}

}  // namespace qm::registry
