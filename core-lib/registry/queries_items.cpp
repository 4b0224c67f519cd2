// The item listing of the timeline, the emptiness test, the photo look-up,
// the year bands and the plain counts.
#include <chrono>

#include "registry/queries.hpp"
#include "registry/read.hpp"

namespace qm::registry {

namespace {

// Lists timeline items page by page, finds a photo by its identifier, counts rows and builds a
// band for each year with its weeks. The plain counts go through one helper that fails on a bad
// row. The year bands come from two grouped statements, one by year and one by year and week, read
// row by row under a single hold of the connection lock and joined in memory by year. Dates in the
// bands are made from epoch seconds by one shared formatter.
std::string epoch_date(std::optional<double> epoch) {
  if (!epoch) return {};
  // Casting NaN or a double beyond int64 is undefined, so NaN becomes 0 (1970-01-01) and larger
  // values are clamped; the formatter then turns the clamped extremes into an empty text.
  double secs = std::isnan(*epoch) ? 0 : std::trunc(std::clamp(*epoch, -9.2e18, 9.2e18));
  return band_date_text(static_cast<int64_t>(secs));
}

// Throws on a value that does not fit instead of cutting it, so it belongs inside a guarded read
// such as read_next.
int32_t int32_column(RowReader& r, int i) {
  int64_t v = r.required_integer(i);
  if (v < INT32_MIN || v > INT32_MAX)
    throw std::runtime_error(fmt::format("value {} at index {} out of range", v, i));
  return static_cast<int32_t>(v);
}

// Steps and reads in one guarded call, which keeps three outcomes apart: a row, an empty optional
// at the end, and an error. The caller must hold the connection lock for as long as it goes on
// stepping the statement.
template <class T, class F>
Result<std::optional<T>> read_next(SQLite::Statement& q, F&& read) {
  return guarded([&]() -> std::optional<T> {
    if (!q.executeStep()) return std::nullopt;
    RowReader r{q};
    return read(r);
  });
}

Result<int64_t> count(const RegistryIndex& index, const char* sql) {
  auto rows = QM_TRY(select_rows<int64_t>(index, sql, {BadRow::Fail, StepFailure::Fail},
                                          [](RowReader& r) { return r.required_integer(0); }));
  // COUNT(*) yields a row even for an empty table, so the 0 is just a fallback.
  return rows.empty() ? 0 : rows.front();
}

/// One row of the week statement.
struct WeekRow {
  // The row reader fills this by position, so the field order must follow the week statement's
  // columns, with processed ahead of photos.
  int32_t year = 0, week_num = 0;
  int64_t total = 0, processed = 0, photos = 0, videos = 0, voice_memos = 0;
};

/// The next row of the year (week) statement; none at the end.
Result<std::optional<YearBand>> read_year_band_row(SQLite::Statement& q) {
  // Indexes 0 to 8 follow the year statement: the year, the shared counts, the time entries, then
  // the earliest and latest epoch. A column added to the shared counts shifts the ones after it.
  return read_next<YearBand>(q, [](RowReader& r) {
    YearBand b;
    b.year = int32_column(r, 0);
    b.total_assets = r.required_integer(1);
    b.processed_assets = r.required_integer(2);
    b.total_photos = r.required_integer(3);
    b.total_videos = r.required_integer(4);
    b.total_voice_memos = r.required_integer(5);
    b.total_time_sessions = r.required_integer(6);
    b.earliest_date = epoch_date(r.real(7));
    b.latest_date = epoch_date(r.real(8));
    return b;
  });
}

Result<std::optional<WeekRow>> read_week_band_row(SQLite::Statement& q) {
  return read_next<WeekRow>(q, [](RowReader& r) {
    return WeekRow{int32_column(r, 0),    int32_column(r, 1),    r.required_integer(2),
                   r.required_integer(3), r.required_integer(4), r.required_integer(5),
                   r.required_integer(6)};
  });
}

}  // namespace

// ---- item listing ----------------------------------------------------------------------

Result<std::vector<TimelineItem>> query_items(const RegistryIndex& index, const ItemQuery& query) {
  // A row whose item_type is NULL is left out as well, because NOT IN yields NULL for it.
  std::vector<std::string> conditions{"item_type NOT IN ('time_entry', 'breadcrumb')"};
  std::vector<std::string> params;
  if (query.item_type) {
    // The value is pushed first so that the list's size is its 1-based placeholder number: with
    // both filters the status is ?2, with the status alone it is ?1. The bind loop relies on this
    // numbering.
    params.push_back(*query.item_type);
    conditions.push_back(fmt::format("item_type = ?{}", params.size()));
  }
  add_date_bounds(conditions, query.start_date, query.end_date);
  if (query.status) {
    params.push_back(*query.status);
    conditions.push_back(fmt::format("status = ?{}", params.size()));
  }
  // Both factors are widened before multiplying, because page 100000 with limit 50000 starts at
  // row 5000000000, beyond 32 bits. Page 2 with limit 50 skips 100 rows.
  std::string sql = fmt::format("{} WHERE {} ORDER BY captured_at DESC LIMIT {} OFFSET {}",
                                kItemSelect, fmt::join(conditions, " AND "), query.limit,
                                uint64_t{query.page} * uint64_t{query.limit});
  logger()->trace("get_items SQL: {}", sql);
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    SQLite::Statement q(*s.db, sql);
    for (size_t i = 0; i < params.size(); ++i)
      q.bind(static_cast<int>(i + 1), params[i]);
    std::vector<TimelineItem> items;
    while (q.executeStep()) {
      if (auto item = item_from_row(q))
        items.push_back(std::move(*item));
      else
        logger()->warn("Failed to parse row: {}", item.error().display());
    }
    return items;
  });
}

bool index_empty_or_unreadable(const RegistryIndex& index) {
  auto n = count(index, "SELECT COUNT(*) FROM registry_items");
  return !n || *n == 0;
}

Result<std::optional<PhotoRef>> find_by_photo_uuid(const RegistryIndex& index,
                                                   std::string_view photo_uuid) {
  auto rows = QM_TRY(select_rows<PhotoRef>(
      index, "SELECT file_path, captured_at FROM registry_items WHERE photo_uuid = ?1 LIMIT 1",
      {BadRow::Fail, StepFailure::Fail},
      [](RowReader& r) {
        // The path is required, while an undated photo still comes back, with an empty capture
        // time.
        return PhotoRef{r.required(0), r.integer(1)};
      },
      [&](SQLite::Statement& q) { q.bind(1, std::string(photo_uuid)); }));
  if (rows.empty()) return std::optional<PhotoRef>();
  return std::optional<PhotoRef>(std::move(rows.front()));
}

// ---- year bands --------------------------------------------------------------------------

std::string band_date_text(int64_t unix_seconds) {
  using namespace std::chrono;
  // Years -9999 to 9999: the dates "%Y-%m-%d" can write.
  constexpr int64_t kMin = -377705116800, kMax = 253402300799;
  // Also keeps the negation below from overflowing on the smallest int64.
  if (unix_seconds < kMin || unix_seconds > kMax) return {};
  // Rounds down to whole days, where plain division would round toward zero: -1 gives day -1
  // (1969-12-31) rather than day 0, and -86400 gives day -1 too.
  int64_t days_since =
      unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
  year_month_day ymd{sys_days{days{days_since}}};
  int y = static_cast<int>(ymd.year());
  // The sign is written apart so that the padding covers the digits alone: year -44 starts
  // "-0044".
  return fmt::format("{}{:04}-{:02}-{:02}", y < 0 ? "-" : "", y < 0 ? -y : y,
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

Result<std::vector<YearBand>> year_bands(const RegistryIndex& index,
                                         const std::optional<std::string>& identity) {
  // Starts with AND, so each statement that appends it must already have a WHERE clause. Its lone
  // placeholder is number 1, which is the one `prepare` binds.
  const std::string filter = identity ? " AND identity_id = ?" : "";
  auto prepare = [&](SQLite::Database& db, const std::string& sql) {
    auto q = std::make_unique<SQLite::Statement>(db, sql);
    if (identity) q->bind(1, *identity);
    return q;
  };
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);

  // How many items carry a date: a band list that misses done items shows here.
  try {
    auto q = prepare(
        *s.db,
        "SELECT COUNT(*) as total, SUM(CASE WHEN captured_at IS NOT NULL THEN 1 ELSE 0 END) as with_date, "
        "SUM(CASE WHEN status = 'done' THEN 1 ELSE 0 END) as done, SUM(CASE WHEN status = 'done' AND "
        "captured_at IS NOT NULL THEN 1 ELSE 0 END) as done_with_date, SUM(CASE WHEN status = 'pending' "
        "THEN 1 ELSE 0 END) as pending FROM registry_items WHERE item_type != 'time_entry'" +
            filter);
    if (q->executeStep()) {
      RowReader r{*q};
      int64_t total = r.required_integer(0), with_date = r.required_integer(1),
              done = r.required_integer(2), done_with_date = r.required_integer(3),
              pending = r.required_integer(4);
      logger()->info(
          "Year bands diagnostic (account={}): total={}, with_date={}, done={}, done_with_date={}, pending={}",
          identity ? fmt::format("Some(\"{}\")", *identity) : std::string("None"), total, with_date,
          done, done_with_date, pending);
      // Items without a date belong to no year, so if all done items lack one, the bands show no
      // progress at all.
      if (done > 0 && done_with_date == 0)
        logger()->warn(
            "YEAR BANDS BUG: {} items have status='done' but all lack captured_at dates!", done);
    }
  } catch (const std::exception&) {
    // A diagnostic that cannot be taken (an empty selection sums to NULL) is skipped.
  }

  constexpr const char* kDated = " WHERE captured_at IS NOT NULL AND item_type != 'time_entry'";
  constexpr const char* kYear = "CAST(strftime('%Y', captured_at, 'unixepoch') AS INTEGER)";
  constexpr const char* kCounts =
      "COUNT(*) as total, SUM(CASE WHEN status = 'done' THEN 1 ELSE 0 END) as processed, SUM(CASE WHEN item_type = "
      "'photo' THEN 1 ELSE 0 END) as photos, SUM(CASE WHEN item_type = 'video' THEN 1 ELSE 0 END) as videos, "
      "SUM(CASE WHEN item_type = 'voice_memo' THEN 1 ELSE 0 END) as voice_memos";
  std::vector<YearBand> bands;
  std::map<int32_t, std::map<int32_t, WeekBand>> weeks;
  // Declared after the lock, so they are destroyed before it is released and the connection is
  // still held while the statements are finalized.
  std::unique_ptr<SQLite::Statement> years, week_rows;
  QM_TRY(guarded([&] {
    years = prepare(
        *s.db,
        fmt::format("SELECT {} as year, {}, SUM(CASE WHEN item_type = 'time_entry' THEN 1 ELSE 0 "
                    "END) as time_entries, MIN(captured_at) as earliest_epoch, MAX(captured_at) as "
                    "latest_epoch FROM registry_items{}{} GROUP BY year ORDER BY year DESC",
                    kYear, kCounts, kDated, filter));
  }));
  // An error on any row returns at once and drops the bands gathered so far.
  while (auto band = QM_TRY(read_year_band_row(*years)))
    bands.push_back(std::move(*band));
  QM_TRY(guarded([&] {
    week_rows = prepare(
        *s.db,
        fmt::format("SELECT {} as year, CAST(strftime('%W', captured_at, 'unixepoch') AS "
                    "INTEGER) as week_num, {} FROM registry_items{}{} GROUP BY year, week_num "
                    "ORDER BY year DESC, week_num ASC",
                    kYear, kCounts, kDated, filter));
  }));
  // WeekBand has its fields in another order than the row, with processed last; the 0 is its time
  // sessions, which the statement's condition excludes.
  while (auto w = QM_TRY(read_week_band_row(*week_rows)))
    weeks[w->year][w->week_num] =
        WeekBand{w->total, w->photos, w->videos, w->voice_memos, 0, w->processed};
  // Each band gets 52 slots, even with no week rows. Slot 0 holds the days before the year's first
  // Monday, as %W counts. That number can reach 53, so the range test keeps the index inside the
  // list; the year's totals come from the year statement, not from these slots.
  for (auto& band : bands) {
    band.weeks.assign(52, WeekBand{});
    if (auto y = weeks.find(band.year); y != weeks.end())
      for (const auto& [num, week] : y->second)
        if (num >= 0 && num < 52) band.weeks[static_cast<size_t>(num)] = week;
  }
  return bands;
}

Result<int64_t> count_photos_with_uuid(const RegistryIndex& index) {
  // A photo whose hidden flag was never set counts as visible.
  return count(
      index,
      "SELECT COUNT(*) FROM registry_items WHERE photo_uuid IS NOT NULL AND item_type = 'photo' AND "
      "(is_hidden IS NULL OR is_hidden = 0)");
}

Result<int64_t> count_time_entries(const RegistryIndex& index) {
  return count(index, "SELECT COUNT(*) FROM registry_items WHERE item_type = 'time_entry'");
}

}  // namespace qm::registry
