/*
 * Answers questions about the photos, videos, voice memos and time-log items in registry_items:
 * counts by year, day or kind, moments at a time of day, the photos to show for a day or span.
 * Each query prepares its own statement on the index's connection and runs inside guarded, so a
 * thrown SQLite error comes back as a failed Result. Spans arrive as half-open UTC windows in
 * seconds, while calendar days are worked out by SQLite's 'localtime' and so follow the process's
 * time zone when the query runs. Some queries need both, the window to narrow the rows and local
 * dates to settle the edges.
 */
#include "registry/life_queries.hpp"

#include "registry/internal.hpp"

namespace qm::registry {

namespace {

// Only NULL becomes nullopt; an empty string stays a value. The moment queries therefore wrap
// their columns in NULLIF(..., ''), so that empty texts arrive here as NULL.
std::optional<std::string> optional_text(SQLite::Statement& q, int column) {
  if (q.getColumn(column).isNull()) return std::nullopt;
  return q.getColumn(column).getString();
}

// The moments a statement yields; a row that cannot be read is passed over.
std::vector<MomentRow> read_moments(SQLite::Statement& q, bool with_cloud) {
  // The columns must come in the order when, item_type, photo_uuid, text, place and, with
  // `with_cloud`, the cloud identifier.
  std::vector<MomentRow> rows;
  // A failing step throws outside the try and ends the whole query as an error; only a failure
  // while reading columns costs a single row.
  while (q.executeStep()) {
    try {
      MomentRow row;
      row.when = q.getColumn(0).getString();
      row.item_type = q.getColumn(1).getString();
      row.uuid = optional_text(q, 2);
      row.text = optional_text(q, 3);
      row.place = optional_text(q, 4);
      // getColumn throws on an index past the last column, and the catch below would then drop
      // every row, so the flag must match the statement's column list.
      if (with_cloud) row.cloud = optional_text(q, 5);
      rows.push_back(std::move(row));
    } catch (const std::exception&) {
    }
  }
  return rows;
}

// Binds a UTC window [from, to) to the parameters `at` and `at + 1`.
void bind_window(SQLite::Statement& q, std::int64_t from, std::int64_t to, int at = 1) {
  q.bind(at, static_cast<int64_t>(from));
  q.bind(at + 1, static_cast<int64_t>(to));
}

// A span question: the UTC window as ?1 and ?2, the span's first and last
// day ("YYYY-MM-DD") as `days_at` and the parameter after it.
SQLite::Statement span_query(const ReadOnlyIndex& index, const char* sql, std::int64_t from,
                             std::int64_t to, std::string_view first_day, std::string_view last_day,
                             int days_at = 3) {
  // The statement works on the connection of `index`, which must outlive it.
  SQLite::Statement q(index.connection().db, sql);
  bind_window(q, from, to);
  // bind copies the text, so the temporary strings may go at the end of the line.
  q.bind(days_at, std::string(first_day));
  q.bind(days_at + 1, std::string(last_day));
  return q;
}

// Minutes since local midnight: 14:05 gives 14 * 60 + 5 = 845. The outer parentheses matter,
// because moments_near subtracts the whole expression from ?1.
constexpr const char* kLocalMinute =
    "(CAST(strftime('%H', captured_at, 'unixepoch', 'localtime') AS INTEGER) * 60 + "
    "CAST(strftime('%M', captured_at, 'unixepoch', 'localtime') AS INTEGER))";

}  // namespace

// `month_day` is compared as text with "%m-%d", so it needs both zeros: "03-07", not "3-7". Years
// come newest first, and a year without a photo, video or voice memo on that day has no entry.
Result<std::vector<YearItemCounts>> year_counts_on_day(const ReadOnlyIndex& index,
                                                       std::string_view month_day) {
  return guarded([&] {
    SQLite::Statement q(
        index.connection().db,
        "SELECT CAST(strftime('%Y', captured_at, 'unixepoch', 'localtime') AS INTEGER) y, "
        "SUM(item_type IN ('photo','video')), SUM(item_type = 'voice_memo') FROM registry_items "
        "WHERE strftime('%m-%d', captured_at, 'unixepoch', 'localtime') = ?1 AND item_type IN "
        "('photo','video','voice_memo') GROUP BY y ORDER BY y DESC");
    q.bind(1, std::string(month_day));
    std::vector<YearItemCounts> years;
    while (q.executeStep()) {
      try {
        years.push_back({q.getColumn(0).getInt(),
                         static_cast<std::uint64_t>(q.getColumn(1).getInt64()),
                         static_cast<std::uint64_t>(q.getColumn(2).getInt64())});
      } catch (const std::exception&) {
      }
    }
    return years;
  });
}

// At most four photos: favourites first, then those with the longest caption, a missing caption
// counting as length 0. One row that cannot be read fails the whole answer here.
Result<std::vector<std::string>> day_photo_uuids(const ReadOnlyIndex& index, std::string_view date) {
  return guarded([&] {
    SQLite::Statement q(
        index.connection().db,
        "SELECT photo_uuid FROM registry_items WHERE date(captured_at, 'unixepoch', 'localtime') = "
        "?1 AND item_type = 'photo' AND photo_uuid IS NOT NULL ORDER BY is_favorite DESC, "
        "LENGTH(COALESCE(caption, '')) DESC LIMIT 4");
    q.bind(1, std::string(date));
    std::vector<std::string> uuids;
    while (q.executeStep()) uuids.push_back(q.getColumn(0).getString());
    return uuids;
  });
}

// Distance is measured round the clock, in both directions. With minute 10 and window 30, an item
// at 23:50 (1430) gives (1430 - 10 + 1440) % 1440 = 1420 one way but (10 - 1430 + 1440) % 1440 =
// 20 the other, so it matches. Adding 1440 keeps the dividend positive for a `minute` of 0 to
// 1439, since SQLite's % keeps the sign. Only the newest 400 matches are answered.
Result<std::vector<MomentRow>> moments_near(const ReadOnlyIndex& index, int minute, int window) {
  return guarded([&] {
    const std::string sql = std::string(
        "SELECT strftime('%Y-%m-%d %H:%M', captured_at, 'unixepoch', 'localtime') w, item_type, "
        "photo_uuid, COALESCE(NULLIF(caption, ''), NULLIF(substr(transcription, 1, 160), ''), "
        "NULLIF(title, '')), COALESCE(NULLIF(location_name, ''), NULLIF(locality, '')) FROM "
        "registry_items WHERE item_type IN ('photo','video','voice_memo') AND ((") +
                            kLocalMinute + " - ?1 + 1440) % 1440 <= ?2 OR (?1 - " + kLocalMinute +
                            " + 1440) % 1440 <= ?2) ORDER BY captured_at DESC LIMIT 400";
    SQLite::Statement q(index.connection().db, sql);
    q.bind(1, minute);
    q.bind(2, window);
    return read_moments(q, false);
  });
}

// The text is the first that is not empty of caption, the transcription's first 160 characters and
// title. Items without a capture time are included and come last, as SQLite sorts NULL lowest.
Result<std::vector<MomentRow>> all_moments(const ReadOnlyIndex& index) {
  return guarded([&] {
    SQLite::Statement q(
        index.connection().db,
        "SELECT strftime('%Y-%m-%d %H:%M', captured_at, 'unixepoch', 'localtime') w, item_type, "
        "photo_uuid, COALESCE(NULLIF(caption, ''), NULLIF(substr(transcription, 1, 160), ''), "
        "NULLIF(title, '')), COALESCE(NULLIF(location_name, ''), NULLIF(locality, '')), "
        "NULLIF(cloud_identifier, '') FROM registry_items WHERE item_type IN "
        "('photo','video','voice_memo') ORDER BY captured_at DESC");
    return read_moments(q, true);
  });
}

// The year is taken in UTC, without 'localtime': a first capture at 23:30 UTC on 31 December
// counts for the old year even where local clocks already show the new one. Times of zero or
// before 1970 are left out.
Result<std::optional<std::int32_t>> first_capture_year(const ReadOnlyIndex& index) {
  return guarded([&] {
    SQLite::Statement q(index.connection().db,
                        "SELECT CAST(strftime('%Y', MIN(captured_at), 'unixepoch') AS INTEGER) "
                        "FROM registry_items WHERE captured_at > 0");
    // MIN without GROUP BY yields one row even when nothing matches, so it is the NULL test that
    // recognises an empty index.
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(q.getColumn(0).getInt());
  });
}

// Photos and videos together come first in the pair, voice memos second.
Result<std::pair<std::uint64_t, std::uint64_t>> item_counts_between(const ReadOnlyIndex& index,
                                                                    std::int64_t from,
                                                                    std::int64_t to) {
  return guarded([&] {
    SQLite::Statement q(index.connection().db,
                        "SELECT COALESCE(SUM(item_type IN ('photo','video')), 0), "
                        "COALESCE(SUM(item_type = 'voice_memo'), 0) FROM registry_items WHERE "
                        "captured_at >= ?1 AND captured_at < ?2");
    bind_window(q, from, to);
    // The aggregate always yields exactly one row, so the step's answer needs no test; COALESCE
    // turns the NULL sums of an empty window into 0.
    q.executeStep();
    return std::make_pair(static_cast<std::uint64_t>(q.getColumn(0).getInt64()),
                          static_cast<std::uint64_t>(q.getColumn(1).getInt64()));
  });
}

// Days without items are missing from the map, but a day holding only other kinds, such as time
// entries, is present with 0 and 0.
Result<std::map<std::string, DayCounts>> daily_counts(const ReadOnlyIndex& index, std::int64_t from,
                                                      std::int64_t to, std::string_view first_day,
                                                      std::string_view last_day) {
  return guarded([&] {
    SQLite::Statement q(index.connection().db,
                        "SELECT date(captured_at, 'unixepoch', 'localtime') d, "
                        "SUM(item_type IN ('photo','video')), SUM(item_type = 'voice_memo') "
                        "FROM registry_items WHERE captured_at >= ?1 AND captured_at < ?2 GROUP BY d");
    bind_window(q, from, to);
    std::map<std::string, DayCounts> days;
    while (q.executeStep()) {
      // date() gives NULL for a time outside the years SQLite can represent.
      if (q.getColumn(0).isNull()) continue;
      std::string day = q.getColumn(0).getString();
      // "YYYY-MM-DD" sorts as text in calendar order, so plain string comparison drops the local
      // days that the window touches outside the span.
      if (day < first_day || day > last_day) continue;
      days[std::move(day)] = {static_cast<std::uint64_t>(q.getColumn(1).getInt64()),
                              static_cast<std::uint64_t>(q.getColumn(2).getInt64())};
    }
    return days;
  });
}

// Favourites win, then the longest caption, then the earliest capture. An item must lie in the
// window and on a local day of the span, so a window narrower than those days would lose photos at
// the edges.
Result<std::optional<std::string>> best_photo_between(const ReadOnlyIndex& index, std::int64_t from,
                                                      std::int64_t to, std::string_view first_day,
                                                      std::string_view last_day) {
  return guarded([&] {
    SQLite::Statement q = span_query(
        index,
        "SELECT photo_uuid FROM registry_items WHERE captured_at >= ?1 AND captured_at < ?2 AND "
        "item_type = 'photo' AND photo_uuid IS NOT NULL AND date(captured_at, 'unixepoch', "
        "'localtime') BETWEEN ?3 AND ?4 ORDER BY is_favorite DESC, LENGTH(COALESCE(caption, '')) "
        "DESC, captured_at LIMIT 1",
        from, to, first_day, last_day);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  });
}

// For each kind, the number of items and how many of them have a file_mtime strictly later than
// `changed_after`; a NULL file_mtime counts as unchanged. The commonest kind comes first.
Result<std::vector<TypeCounts>> type_counts_between(const ReadOnlyIndex& index, std::int64_t from,
                                                    std::int64_t to, std::int64_t changed_after,
                                                    std::string_view first_day,
                                                    std::string_view last_day) {
  return guarded([&] {
    SQLite::Statement q = span_query(
        index,
        "SELECT item_type, COUNT(*), SUM(CASE WHEN file_mtime > ?3 THEN 1 ELSE 0 END) FROM "
        "registry_items WHERE captured_at >= ?1 AND captured_at < ?2 AND date(captured_at, "
        "'unixepoch', 'localtime') BETWEEN ?4 AND ?5 GROUP BY item_type ORDER BY COUNT(*) DESC",
        from, to, first_day, last_day, 4);
    // ?3 is the change time in this statement, which is why span_query was told to put the days at
    // ?4 and ?5.
    q.bind(3, static_cast<int64_t>(changed_after));
    std::vector<TypeCounts> types;
    while (q.executeStep()) {
      types.push_back({q.getColumn(0).isNull() ? std::string() : q.getColumn(0).getString(),
                       static_cast<std::uint64_t>(q.getColumn(1).getInt64()),
                       static_cast<std::uint64_t>(q.getColumn(2).getInt64())});
    }
    return types;
  });
}

// Counts time entries and breadcrumbs per time log, sorted by kind and then log name; a missing
// name is answered as an empty string.
Result<std::vector<TrailCounts>> trail_counts_between(const ReadOnlyIndex& index, std::int64_t from,
                                                      std::int64_t to, std::string_view first_day,
                                                      std::string_view last_day) {
  return guarded([&] {
    SQLite::Statement q = span_query(
        index,
        "SELECT item_type, COALESCE(time_log_name, ''), COUNT(*) FROM registry_items "
        "WHERE captured_at >= ?1 AND captured_at < ?2 AND item_type IN ('time_entry', 'breadcrumb') "
        "AND date(captured_at, 'unixepoch', 'localtime') BETWEEN ?3 AND ?4 "
        "GROUP BY item_type, time_log_name ORDER BY item_type, time_log_name",
        from, to, first_day, last_day);
    std::vector<TrailCounts> trails;
    while (q.executeStep())
      trails.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                        static_cast<std::uint64_t>(q.getColumn(2).getInt64())});
    return trails;
  });
}

// Items come oldest first, each with its local hour as two digits ("09"), so the items of one hour
// normally stand together for the caller to group. Missing texts are answered as empty strings.
Result<std::vector<HourItem>> day_items_by_hour(const ReadOnlyIndex& index, std::string_view day,
                                                std::int64_t from, std::int64_t to) {
  return guarded([&] {
    SQLite::Statement q(
        index.connection().db,
        "SELECT strftime('%H', captured_at, 'unixepoch', 'localtime') h, item_type, "
        "COALESCE(NULLIF(location_name, ''), NULLIF(locality, ''), ''), COALESCE(caption, ''), "
        "COALESCE(time_text, '') FROM registry_items WHERE date(captured_at, 'unixepoch', "
        "'localtime') = ?1 AND captured_at >= ?2 AND captured_at < ?3 ORDER BY captured_at");
    q.bind(1, std::string(day));
    // The day takes ?1, so the window moves to ?2 and ?3.
    bind_window(q, from, to, 2);
    std::vector<HourItem> items;
    while (q.executeStep()) {
      try {
        items.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                         q.getColumn(2).getString(), q.getColumn(3).getString(),
                         q.getColumn(4).getString()});
      } catch (const std::exception&) {
      }
    }
    return items;
  });
}

// Items without a capture time are passed over in the query itself, because getInt64 would read a
// NULL as 0, which is a valid moment in 1970.
Result<std::optional<PhotoTaken>> photo_taken(const ReadOnlyIndex& index, std::string_view photo_uuid) {
  return guarded([&] {
    SQLite::Statement q(index.connection().db,
                        "SELECT file_path, captured_at FROM registry_items WHERE photo_uuid = ?1 "
                        "AND captured_at IS NOT NULL LIMIT 1");
    q.bind(1, std::string(photo_uuid));
    if (!q.executeStep()) return std::optional<PhotoTaken>();
    return std::optional<PhotoTaken>(
        PhotoTaken{q.getColumn(0).getString(), q.getColumn(1).getInt64()});
  });
}

}  // namespace qm::registry
