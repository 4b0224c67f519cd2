// Opening the index file read-only, and the questions of the readers that
// do: photo look-ups, the story photo swap's rows, the caption retry's and
// the voice-memo de-duplication's notes.
#include "registry/read_only.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "registry/internal.hpp"

namespace qm::registry {
namespace fs = std::filesystem;

// Answers readers' questions about registry_items by preparing one SQL text per question, stepping
// it and turning the columns into plain structs. A reader starts from open_read_only, which owns a
// new connection, or from read_through, which borrows the daemon's connection and keeps its mutex
// locked; db_of gives the queries the database in either case. Look-ups of one photo mostly go
// through first_row and lists over a time window through rows_between, both taking a small
// function that reads the current row. The other questions run their own loop. Query bodies run
// inside guarded, which supplies the Result handed to the caller.
ReadOnlyIndex::ReadOnlyIndex(std::unique_ptr<ReadOnlyConnection> connection)
    : connection_(std::move(connection)) {}
// The moves and the destructor are defaulted here because the header only forward-declares
// ReadOnlyConnection, and unique_ptr needs the complete type to delete it. A moved-from reader
// holds a null connection_, so connection() must not be called on it.
ReadOnlyIndex::ReadOnlyIndex(ReadOnlyIndex&&) noexcept = default;
ReadOnlyIndex& ReadOnlyIndex::operator=(ReadOnlyIndex&&) noexcept = default;
ReadOnlyIndex::~ReadOnlyIndex() = default;

Result<ReadOnlyIndex> open_read_only(const fs::path& index_file,
                                     std::chrono::milliseconds busy_timeout) {
  try {
    // The constructor throws when the file is missing or cannot be opened, which is why the whole
    // body sits in the try. The timeout goes in as whole milliseconds, so the default makes a
    // blocked read wait up to 5000 ms.
    auto db = std::make_unique<SQLite::Database>(index_file.string(),
                                                 SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX,
                                                 static_cast<int>(busy_timeout.count()));
    // Taken before db is moved from: the braces below are evaluated left to right, so reading *db
    // there would dereference an empty pointer. The reference stays valid because the move hands
    // over the pointer and leaves the Database object where it is on the heap.
    SQLite::Database& opened = *db;
    return ReadOnlyIndex(
        std::make_unique<ReadOnlyConnection>(ReadOnlyConnection{std::move(db), opened, {}}));
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context(
        fmt::format("Failed to open the registry index {} read-only", index_file.string())));
  }
}

Result<ReadOnlyIndex> open_read_only() {
  return open_read_only(default_index_path());
}

ReadOnlyIndex read_through(const RegistryIndex& index) {
  IndexConnection& daemon = index.connection();
  // Locked before daemon.db is touched, then moved into the reader, so the lock lasts as long as
  // the reader and not just until this function returns.
  std::unique_lock held(daemon.mu);
  // The null owner marks a borrowed database: destroying the reader releases the lock but leaves
  // the daemon's connection open.
  return ReadOnlyIndex(
      std::make_unique<ReadOnlyConnection>(ReadOnlyConnection{nullptr, *daemon.db, std::move(held)}));
}

namespace {

SQLite::Database& db_of(const ReadOnlyIndex& index) {
  return index.connection().db;
}

/// The first row of `sql`, with `photo_uuid` bound to ?1, as `read` reads
/// it; none when there is no row.
template <class Read>
auto first_row(const ReadOnlyIndex& index, const std::string& sql, std::string_view photo_uuid,
               Read&& read) {
  using Row = decltype(read(std::declval<SQLite::Statement&>()));
  // Both returns spell out std::optional<Row> because a lambda without a declared return type
  // needs them to agree. An exception from read is not caught here, so an unreadable row fails the
  // look-up, unlike in rows_between.
  return guarded([&] {
    SQLite::Statement q(db_of(index), sql);
    // The view need not end in a zero byte, so it is made into a string; bind copies the text, so
    // the temporary may die at the end of this line.
    q.bind(1, std::string(photo_uuid));
    if (!q.executeStep()) return std::optional<Row>();
    return std::optional<Row>(read(q));
  });
}

/// Every row of `sql`, with [first, last] bound to ?1 and ?2, as `read`
/// reads it; a row that cannot be read is passed over.
template <class Read>
auto rows_between(const ReadOnlyIndex& index, const std::string& sql, std::int64_t first,
                  std::int64_t last, Read&& read) {
  using Row = decltype(read(std::declval<SQLite::Statement&>()));
  return guarded([&] {
    SQLite::Statement q(db_of(index), sql);
    q.bind(1, first);
    q.bind(2, last);
    std::vector<Row> rows;
    while (q.executeStep()) {
      // The try covers the reading of one row only. A failing executeStep is outside it and ends
      // the whole query, and since read runs before push_back, a row that throws leaves nothing
      // behind in rows.
      try {
        rows.push_back(read(q));
      } catch (const std::exception&) {
      }
    }
    return rows;
  });
}

std::string text_column(SQLite::Statement& q) {
  return q.getColumn(0).getString();
}

CloudCapture read_cloud_capture(SQLite::Statement& q) {
  return CloudCapture{q.getColumn(0).getString(), q.getColumn(1).getInt64()};
}

// The order is a contract with read_photo_row, which reads these columns by position 0 to 7; add
// or move a column in both places.
constexpr std::string_view kPhotoRowColumns =
    "photo_uuid, captured_at, utc_offset, latitude, longitude, identity_id, cloud_identifier, is_favorite";

PhotoRow read_photo_row(SQLite::Statement& q) {
  PhotoRow row;
  row.photo_uuid = q.getColumn(0).getString();
  row.captured_at = q.getColumn(1).getInt64();
  // SQLite hands back 0 for a NULL number, so the null checks keep "not recorded" apart from real
  // zeros such as offset 0 (UTC) or latitude 0.0 (the equator). captured_at needs no check because
  // both queries using this reader exclude rows without one.
  if (!q.getColumn(2).isNull()) row.utc_offset = q.getColumn(2).getInt64();
  if (!q.getColumn(3).isNull()) row.latitude = q.getColumn(3).getDouble();
  if (!q.getColumn(4).isNull()) row.longitude = q.getColumn(4).getDouble();
  if (!q.getColumn(5).isNull()) row.identity_id = q.getColumn(5).getString();
  if (!q.getColumn(6).isNull() && !q.getColumn(6).getString().empty())
    row.cloud_identifier = q.getColumn(6).getString();
  row.is_favorite = !q.getColumn(7).isNull() && q.getColumn(7).getInt64() != 0;
  return row;
}

}  // namespace

// ---- photos ---------------------------------------------------------------------

Result<std::optional<std::string>> photo_source_file(const ReadOnlyIndex& index,
                                                     std::string_view photo_uuid) {
  return first_row(
      index,
      "SELECT source_file FROM registry_items WHERE photo_uuid = ?1 AND source_file IS NOT NULL AND source_file != '' LIMIT 1",
      photo_uuid, text_column);
}

Result<std::optional<PhotoNote>> photo_note(const ReadOnlyIndex& index,
                                            std::string_view photo_uuid) {
  return first_row(
      index,
      "SELECT file_path, COALESCE(identity_id, '') FROM registry_items WHERE photo_uuid = ?1 LIMIT 1",
      photo_uuid, [](SQLite::Statement& q) {
        return PhotoNote{q.getColumn(0).getString(), q.getColumn(1).getString()};
      });
}

Result<std::optional<PhotoCapture>> photo_note_capture(const ReadOnlyIndex& index,
                                                       std::string_view photo_uuid) {
  return first_row(
      index, "SELECT file_path, captured_at FROM registry_items WHERE photo_uuid = ?1 AND captured_at IS NOT NULL LIMIT 1",
      photo_uuid, [](SQLite::Statement& q) { return PhotoCapture{q.getColumn(0).getString(), q.getColumn(1).getInt64()}; });
}

// Only NULL is ruled out, so an empty stored text comes back as an empty string and not as none;
// photo_cloud_capture excludes the empty text as well.
Result<std::optional<std::string>> photo_cloud_identifier(const ReadOnlyIndex& index,
                                                          std::string_view photo_uuid) {
  return first_row(
      index,
      "SELECT cloud_identifier FROM registry_items WHERE photo_uuid = ?1 AND cloud_identifier IS NOT NULL LIMIT 1",
      photo_uuid, text_column);
}

Result<std::optional<CloudCapture>> photo_cloud_capture(const ReadOnlyIndex& index,
                                                        std::string_view photo_uuid) {
  return first_row(
      index,
      "SELECT cloud_identifier, captured_at FROM registry_items WHERE photo_uuid = ?1 AND cloud_identifier IS NOT NULL AND cloud_identifier != '' AND captured_at IS NOT NULL LIMIT 1",
      photo_uuid, read_cloud_capture);
}

Result<std::vector<CloudCapture>> cloud_captures_between(const ReadOnlyIndex& index,
                                                         std::int64_t first, std::int64_t last) {
  return rows_between(
      index,
      "SELECT cloud_identifier, captured_at FROM registry_items WHERE captured_at BETWEEN ?1 AND ?2 AND cloud_identifier IS NOT NULL AND cloud_identifier != ''",
      first, last, read_cloud_capture);
}

Result<std::optional<PhotoRow>> dated_photo_row(const ReadOnlyIndex& index,
                                                std::string_view photo_uuid) {
  return first_row(
      index,
      fmt::format(
          "SELECT {} FROM registry_items WHERE photo_uuid = ?1 AND captured_at IS NOT NULL LIMIT 1",
          kPhotoRowColumns),
      photo_uuid, read_photo_row);
}

// A caption made of spaces counts as no caption because of TRIM. COALESCE makes a NULL is_hidden
// count as visible; a bare "is_hidden = 0" would be NULL for such a row and drop it.
Result<std::vector<PhotoRow>> captioned_photos_between(const ReadOnlyIndex& index,
                                                       std::int64_t first, std::int64_t last) {
  return rows_between(
      index,
      fmt::format(
          "SELECT {} FROM registry_items WHERE captured_at BETWEEN ?1 AND ?2 AND item_type = 'photo' AND photo_uuid IS NOT NULL AND photo_uuid != '' AND visual_status = 'done' AND caption IS NOT NULL AND TRIM(caption) != '' AND COALESCE(is_hidden, 0) = 0",
          kPhotoRowColumns),
      first, last, read_photo_row);
}

// Accepts both spellings of the not-applicable status, and has no LIMIT, so a photo with several
// matching notes returns them all.
Result<std::vector<std::string>> uncaptioned_photo_notes(const ReadOnlyIndex& index,
                                                         std::string_view photo_uuid) {
  return guarded([&] {
    SQLite::Statement q(
        db_of(index),
        "SELECT file_path FROM registry_items WHERE photo_uuid = ?1 AND item_type = 'photo' AND visual_status IN ('notapplicable', 'not_applicable', 'failed')");
    q.bind(1, std::string(photo_uuid));
    std::vector<std::string> notes;
    while (q.executeStep())
      notes.push_back(q.getColumn(0).getString());
    return notes;
  });
}

// ---- notes ----------------------------------------------------------------------

Result<std::vector<std::string>> visual_processing_notes(const ReadOnlyIndex& index) {
  return guarded([&] {
    SQLite::Statement q(db_of(index),
                        "SELECT file_path FROM registry_items WHERE visual_status = 'processing'");
    std::vector<std::string> notes;
    while (q.executeStep())
      if (q.getColumn(0).isText()) notes.push_back(q.getColumn(0).getString());
    return notes;
  });
}

Result<std::vector<YearCount>> item_years(const ReadOnlyIndex& index) {
  // captured_at is taken as Unix seconds in UTC: 1700000000 falls in November 2023 and counts
  // under 2023. A time SQLite cannot turn into a date gives a NULL year, stored here as 0 so that
  // the "year > 0" test below drops it.
  auto rows = QM_TRY(guarded([&] {
    SQLite::Statement q(db_of(index),
                        "SELECT CAST(strftime('%Y', datetime(captured_at, 'unixepoch')) AS INTEGER) AS y, COUNT(*) "
                        "FROM registry_items WHERE captured_at IS NOT NULL GROUP BY y ORDER BY y");
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    while (q.executeStep())
      out.emplace_back(q.getColumn(0).isNull() ? 0 : q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
    return out;
  }));
  std::vector<YearCount> years;
  for (const auto& [year, count] : rows) {
    // Checked on the 64-bit value before the cast, so a year is never silently narrowed; one that
    // does not fit fails the whole call.
    if (year > INT32_MAX || year < INT32_MIN) return fail("year {} does not fit 32 bits", year);
    if (year > 0) years.push_back({static_cast<std::int32_t>(year), count});
  }
  return years;
}

Result<PendingCounts> pending_counts(const ReadOnlyIndex& index) {
  return guarded([&] {
    auto count = [&](const char* sql) {
      SQLite::Statement q(db_of(index), sql);
      // COUNT(*) without GROUP BY yields a row even when nothing matches, so an empty table
      // already gives 0 from the query itself.
      return q.executeStep() ? q.getColumn(0).getInt64() : std::int64_t{0};
    };
    PendingCounts out;
    out.photos = count("SELECT COUNT(*) FROM registry_items WHERE item_type = 'photo' AND visual_status = 'pending'");
    out.voice_memos =
        count("SELECT COUNT(*) FROM registry_items WHERE item_type = 'voice_memo' AND audio_status = 'pending'");
    out.videos = count("SELECT COUNT(*) FROM registry_items WHERE item_type = 'video' AND audio_status = 'pending'");
    return out;
  });
}

// Months follow the machine's time zone, while item_years counts in UTC: in a zone one hour ahead,
// an item captured at 23:30 UTC on 31 January belongs to February here. Rows come in no promised
// order, as the query has no ORDER BY.
Result<std::vector<MonthTypeCount>> month_type_counts(const ReadOnlyIndex& index) {
  return guarded([&] {
    SQLite::Statement q(db_of(index),
                        "SELECT strftime('%Y-%m', captured_at, 'unixepoch', 'localtime') AS m, item_type, COUNT(*) "
                        "FROM registry_items WHERE captured_at IS NOT NULL GROUP BY m, item_type");
    std::vector<MonthTypeCount> out;
    while (q.executeStep()) {
      if (q.getColumn(0).isNull()) continue;
      MonthTypeCount row;
      row.month = q.getColumn(0).getString();
      if (!q.getColumn(1).isNull()) row.item_type = q.getColumn(1).getString();
      row.count = q.getColumn(2).getInt64();
      out.push_back(std::move(row));
    }
    return out;
  });
}

// Ordering by the hash puts memos with the same audio hash next to each other, so a caller can
// find duplicates in one pass. Columns are read by position, so the SELECT list and the indexes 0
// to 7 must change together.
Result<std::vector<HashedVoiceMemo>> hashed_voice_memos(const ReadOnlyIndex& index) {
  return guarded([&] {
    SQLite::Statement q(
        db_of(index),
        "SELECT file_path, source_file_xxhash, captured_at, LENGTH(IFNULL(transcription, '')) AS transcript_len, IFNULL(transcription_accepted, 0) AS accepted, IFNULL(transcript_only, 0) AS only_txt, audio_status, file_mtime FROM registry_items WHERE item_type = 'voice_memo' AND source_file_xxhash IS NOT NULL AND source_file_xxhash != '' ORDER BY source_file_xxhash");
    std::vector<HashedVoiceMemo> memos;
    while (q.executeStep()) {
      HashedVoiceMemo m;
      m.file_path = q.getColumn(0).getString();
      m.source_file_xxhash = q.getColumn(1).getString();
      if (!q.getColumn(2).isNull()) m.captured_at = q.getColumn(2).getInt64();
      m.transcript_len = q.getColumn(3).getInt64();
      m.transcription_accepted = q.getColumn(4).getInt64() != 0;
      m.transcript_only = q.getColumn(5).getInt64() != 0;
      // A NULL status counts as not done.
      m.audio_done = !q.getColumn(6).isNull() && q.getColumn(6).getString() == "done";
      if (!q.getColumn(7).isNull()) m.file_mtime = q.getColumn(7).getInt64();
      memos.push_back(std::move(m));
    }
    return memos;
  });
}

// Works on the raw sqlite3 handle instead of an SQLite::Statement. With a reader from read_through
// the daemon's lock stays held during the walk, so a slow visitor delays whoever waits for it.
Status visit_month_items(const ReadOnlyIndex& index, std::int64_t from, std::int64_t to,
                         const std::function<void(const MonthItemView&)>& visit) {
  return guarded([&] { visit_month_rows(db_of(index).getHandle(), from, to, visit); });
}

// The LEFT JOIN keeps items that have no photo_facts row; their live_photo is NULL, which COALESCE
// turns into 0 and so false. An inner join would report such items as not found.
Result<std::optional<FilmItemRow>> film_item(const ReadOnlyIndex& index,
                                             std::string_view photo_uuid) {
  return first_row(
      index,
      "SELECT r.source_file, r.item_type, COALESCE(f.live_photo, 0) FROM registry_items r LEFT JOIN photo_facts f ON f.photo_uuid = r.photo_uuid WHERE r.photo_uuid = ?1 LIMIT 1",
      photo_uuid, [](SQLite::Statement& q) {
        FilmItemRow row;
        if (!q.getColumn(0).isNull() && !q.getColumn(0).getString().empty())
          row.source_file = q.getColumn(0).getString();
        row.item_type = q.getColumn(1).getString();
        row.live_photo = q.getColumn(2).getInt64() != 0;
        return row;
      });
}

}  // namespace qm::registry
