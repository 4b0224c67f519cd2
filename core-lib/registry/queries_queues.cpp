// Voice items, work queues and look-ups: what the transcription, captioning,
// OCR, triage and geocoding workers and the queue routes ask of the index.
#include <chrono>

#include "base/utc_time.hpp"
#include "registry/queries.hpp"
#include "registry/read.hpp"

namespace qm::registry {

namespace {
using Clock = std::chrono::steady_clock;

// Like the policy below for unreadable rows, but a failing step here ends the list early instead
// of failing the call.
constexpr RowPolicy kListUntilFailure{BadRow::Skip, StepFailure::EndList};
constexpr RowPolicy kSkipBadRows{BadRow::Skip, StepFailure::Fail};

// Drops the fraction towards zero. The clamp keeps the value inside the int64_t range, since
// converting a larger double is undefined; NaN passes through the clamp, so the caller must
// replace it first. An empty date text serves only as the out-of-range signal, and the exception
// has the same type the column readers throw.
std::string rfc3339_utc(double secs) {
  int64_t whole = static_cast<int64_t>(std::trunc(std::clamp(secs, -9.2e18, 9.2e18)));
  std::string date = band_date_text(whole);
  if (date.empty()) throw std::runtime_error(fmt::format("capture time {} out of range", whole));
  return utc_time::rfc3339_from_unix(whole, utc_time::Suffix::PlusZero);
}

// Expects the path in column 0 and the item type in column 1; a null in either rejects the row.
FailedItem failed_item(RowReader& r) {
  return {r.required(0), r.required(1)};
}
// An undated item keeps an empty time. The time must be stored as an integer here, whereas
// voice_items also accepts a fraction.
PendingItem pending_item(RowReader& r) {
  return {r.required(0), r.required(1), r.integer(2)};
}

// The audio queue's order: recordings made in the application, then items in
// a media folder, then other voice memos, then the rest; newest first within
// a class, undated last, most recently indexed first among equals.
constexpr const char* kAudioQueueOrder =
    "CASE WHEN item_type = 'voice_memo' AND voice_source = 'AppRecorded' THEN 0 "
    "WHEN file_path LIKE '%/media/%' THEN 1 WHEN item_type = 'voice_memo' THEN 2 ELSE 3 END, "
    "COALESCE(captured_at, 0) DESC, indexed_at DESC";
// Shared by pending_audio_items and queue_positions, so the list and the reported positions select
// the same items. Change it here rather than in one of the queries.
constexpr const char* kAudioQueueWhere =
    "audio_status = 'pending' AND item_type IN ('voice_memo', 'video')";
// SQLite sorts nulls as the smallest values, so undated items come last within each class.
constexpr const char* kVisualQueueOrder =
    "CASE WHEN file_path LIKE '%/media/%' THEN 0 ELSE 1 END, captured_at DESC";
// caption_retry_after is in Unix seconds. An item whose retry time has not passed is left out of
// both the pending list and the positions; a null means there is no wait.
constexpr const char* kVisualQueueWhere =
    "visual_status = 'pending' AND item_type IN ('photo', 'video') AND "
    "(caption_retry_after IS NULL OR caption_retry_after < unixepoch())";

}  // namespace

// ---- voice items -------------------------------------------------------------------

Result<std::vector<VoiceMemo>> voice_items(const RegistryIndex& index) {
  // A steady clock keeps the logged duration correct if the system time is changed meanwhile.
  auto start = Clock::now();
  auto out = QM_TRY(select_rows<VoiceMemo>(
      index,
      "SELECT file_path, captured_at, transcription, audio_status, status, voice_source, source_file, "
      "transcript_only, transcription_error, transcription_accepted, duration_secs, title FROM registry_items "
      "WHERE item_type = 'voice_memo' ORDER BY captured_at DESC",
      kListUntilFailure, [](RowReader& r) {
        // The indexes below follow the SELECT list, so a column added in the middle shifts every
        // later one.
        VoiceMemo m;
        m.file_path = r.required(0);
        // NaN becomes 0 because rfc3339_utc cannot convert it. An undated memo keeps captured_at
        // unset.
        if (auto c = r.real(1)) m.captured_at = rfc3339_utc(std::isnan(*c) ? 0 : *c);
        m.transcription = r.text(2);
        m.audio_status = r.text(3);
        // A null status is reported as "pending", while a null audio_status stays unset.
        m.status = r.text(4).value_or("pending");
        m.voice_source = r.text(5);
        m.source_file = r.text(6);
        m.transcript_only = r.flag(7);
        m.transcription_error = r.text(8);
        m.transcription_accepted = r.flag(9);
        m.duration_secs = r.real(10);
        m.title = r.text(11);
        return m;
      }));
  logger()->info("Registry index: listed {} voice memos in {}", out.size(),
                 format_duration(Clock::now() - start));
  return out;
}

// Takes videos as well as voice memos, since both carry an audio track to transcribe. Undated
// items sort last.
Result<std::vector<FailedItem>> failed_audio_items(const RegistryIndex& index) {
  return select_rows<FailedItem>(
      index,
      "SELECT file_path, item_type FROM registry_items WHERE audio_status = 'failed' AND "
      "item_type IN ('voice_memo','video') ORDER BY captured_at DESC",
      kListUntilFailure, failed_item);
}

// A video whose audio and visual steps both failed appears in this list and in failed_audio_items.
Result<std::vector<FailedItem>> failed_visual_items(const RegistryIndex& index) {
  return select_rows<FailedItem>(
      index,
      "SELECT file_path, item_type FROM registry_items WHERE visual_status = 'failed' AND "
      "item_type IN ('photo','video') ORDER BY captured_at DESC",
      kListUntilFailure, failed_item);
}

Result<std::vector<PendingItem>> pending_audio_items(const RegistryIndex& index, AudioQueue which) {
  auto start = Clock::now();
  // The pieces put into the SQL are constants of this file, so nothing needs binding. With
  // AppRecordedOnly the list is a subset of the audio queue, whereas queue_positions numbers the
  // whole queue.
  std::string sql = fmt::format(
      "SELECT file_path, item_type, captured_at FROM registry_items WHERE {}{} ORDER BY {}",
      kAudioQueueWhere,
      which == AudioQueue::AppRecordedOnly ? " AND voice_source = 'AppRecorded'" : "",
      kAudioQueueOrder);
  auto out = QM_TRY(select_rows<PendingItem>(index, sql, kListUntilFailure, pending_item));
  logger()->debug("Registry index: found {} pending audio items in {}", out.size(),
                  format_duration(Clock::now() - start));
  return out;
}

// ---- work queues ---------------------------------------------------------------------

Result<QueuePositions> queue_positions(const RegistryIndex& index) {
  IndexConnection& s = index.connection();
  // Held across both queries, so other users of this mutex cannot run between the audio and the
  // visual numbering.
  std::lock_guard lock(s.mu);
  QueuePositions out;
  // Numbers one queue into `map`. The WHERE clause applies before ROW_NUMBER, so only queued items
  // are counted and the first gets position 1.
  auto fill = [&](const char* where, const char* order,
                  std::map<std::string, int64_t>& map) -> Status {
    // The statement is built inside the guarded lambda, where preparing it may throw, but must
    // live on for the row loop; the optional allows both.
    std::optional<SQLite::Statement> q;
    QM_TRY(guarded([&] {
      q.emplace(*s.db,
                fmt::format("SELECT file_path, ROW_NUMBER() OVER (ORDER BY {}) AS position FROM "
                            "registry_items WHERE {}",
                            order, where));
    }));
    // Positions come from SQL, so a skipped row leaves a gap: if the second of three is
    // unreadable, the map holds 1 and 3.
    return for_each_row(*q, kSkipBadRows,
                        [&](RowReader& r) { map.emplace(r.required(0), r.required_integer(1)); });
  };
  // Two maps are needed because a video can wait in both queues with a different position in each.
  // If either query fails, no positions are returned.
  QM_TRY(fill(kAudioQueueWhere, kAudioQueueOrder, out.audio));
  QM_TRY(fill(kVisualQueueWhere, kVisualQueueOrder, out.visual));
  return out;
}

Result<std::vector<PendingItem>> pending_visual_items(const RegistryIndex& index) {
  auto start = Clock::now();
  // Uses the same condition and order as the visual half of queue_positions, so the two must
  // change together.
  auto out = QM_TRY(select_rows<PendingItem>(
      index,
      fmt::format(
          "SELECT file_path, item_type, captured_at FROM registry_items WHERE {} ORDER BY {}",
          kVisualQueueWhere, kVisualQueueOrder),
      kSkipBadRows, pending_item));
  logger()->debug("Registry index: found {} pending visual items in {}", out.size(),
                  format_duration(Clock::now() - start));
  return out;
}

// Only a null ocr_text queues a photo. One stored with empty text counts as read and is not
// offered again.
Result<std::vector<OcrQueueEntry>> ocr_queue(const RegistryIndex& index, uint64_t limit) {
  return select_rows<OcrQueueEntry>(
      index,
      "SELECT file_path, photo_uuid FROM registry_items WHERE ocr_text IS NULL AND photo_uuid IS NOT NULL AND "
      "item_type = 'photo' ORDER BY captured_at DESC LIMIT ?",
      kSkipBadRows,
      [](RowReader& r) {
        return OcrQueueEntry{r.required(0), r.required(1)};
      },
      [&](SQLite::Statement& q) {
        // Without the cap, a limit above INT64_MAX would turn negative in the cast, and SQLite
        // reads a negative LIMIT as unlimited.
        q.bind(1, static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
      });
}

// One finished step is enough: a video with its audio done is listed even while its visual step is
// pending.
Result<std::vector<std::string>> triage_queue(const RegistryIndex& index) {
  auto start = Clock::now();
  auto out = QM_TRY(select_rows<std::string>(
      index,
      "SELECT file_path FROM registry_items WHERE triage_status IS NULL AND (audio_status = 'done' OR "
      "visual_status = 'done') AND item_type IN ('photo', 'video', 'voice_memo') ORDER BY captured_at DESC",
      kSkipBadRows, [](RowReader& r) { return r.required(0); }));
  logger()->debug("Registry index: found {} items pending triage in {}", out.size(),
                  format_duration(Clock::now() - start));
  return out;
}

// Returns located photos and videos that have neither locality nor country, newest first, leaving
// out coordinates whose key is in `excluded_keys`.
Result<std::vector<GeocodingEntry>> geocoding_batch(const RegistryIndex& index, uint64_t limit,
                                                    const std::vector<std::string>& excluded_keys) {
  // `keys` points either at the caller's list or at this empty one, which avoids a copy. Both
  // outlive the query, and the SQL text and the binder must read the same list so that marks and
  // values match.
  const std::vector<std::string> none;
  const std::vector<std::string>* keys = &excluded_keys;
  // Each key takes one bound parameter. Above the maximum the whole exclusion is dropped, not just
  // the surplus.
  if (excluded_keys.size() > kMaxExcludedCoordinateKeys) {
    logger()->warn(
        "Geocoding: {} unnameable coordinates exceeds the {} the query can carry \u2014 not excluding them this "
        "cycle; they will re-appear in the batch",
        excluded_keys.size(), kMaxExcludedCoordinateKeys);
    keys = &none;
  }
  // Stays empty when there are no keys, so the query then has no NOT IN clause.
  std::string exclusion;
  if (!keys->empty()) {
    std::string marks;
    for (size_t i = 0; i < keys->size(); ++i)
      marks += i ? ",?" : "?";
    // The key is each coordinate times 1000, rounded and joined by a comma: 51.5074, -0.1278
    // becomes "51507,-128". Callers must build excluded keys in exactly this form, or they match
    // nothing.
    exclusion = fmt::format(
        " AND (CAST(ROUND(latitude * 1000) AS INTEGER) || ',' || CAST(ROUND(longitude * 1000) AS INTEGER)) NOT IN "
        "({})",
        marks);
  }
  // The exact point 0, 0 is left out, but a place with just one zero coordinate is kept. A row
  // with either a locality or a country counts as already named.
  std::string sql = fmt::format(
      "SELECT file_path, latitude, longitude FROM registry_items WHERE latitude IS NOT NULL AND longitude IS NOT NULL "
      "AND NOT (latitude = 0.0 AND longitude = 0.0) AND latitude BETWEEN -90.0 AND 90.0 AND longitude BETWEEN "
      "-180.0 AND 180.0 AND locality IS NULL AND country IS NULL AND item_type IN ('photo', 'video'){} "
      "ORDER BY captured_at DESC LIMIT ?",
      exclusion);
  return select_rows<GeocodingEntry>(
      index, sql, kSkipBadRows,
      [](RowReader& r) {
        // The query's IS NOT NULL conditions guarantee that both optionals hold a value before
        // they are dereferenced.
        return GeocodingEntry{r.required(0), *r.real(1), *r.real(2)};
      },
      [&](SQLite::Statement& q) {
        // The keys take parameters 1 to n and the limit comes last; with two keys the limit is
        // parameter 3.
        int n = 0;
        for (const auto& k : *keys)
          q.bind(++n, k);
        q.bind(n + 1, static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
      });
}

// Returns at most five paths. The query sets no order, so which five come back for a source with
// more is unspecified.
Result<std::vector<std::string>> find_by_source_file(const RegistryIndex& index,
                                                     std::string_view source_file) {
  return select_rows<std::string>(
      index, "SELECT file_path FROM registry_items WHERE source_file = ? LIMIT 5",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) { return r.required(0); },
      [&](SQLite::Statement& q) { q.bind(1, std::string(source_file)); });
}

// Memos without a source file are left out, so both fields of each pair are filled. The order is
// unspecified.
Result<std::vector<PathAndText>> voice_memo_sources(const RegistryIndex& index) {
  return select_rows<PathAndText>(
      index,
      "SELECT file_path, source_file FROM registry_items WHERE item_type = 'voice_memo' AND source_file IS NOT NULL",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) {
        return PathAndText{r.required(0), r.required(1)};
      });
}

// Unlike photo_uuids, this includes hidden photos and sets neither limit nor order.
Result<std::vector<PathAndText>> photo_uuids_of_identity(const RegistryIndex& index,
                                                         std::string_view identity_id) {
  return select_rows<PathAndText>(
      index,
      "SELECT file_path, photo_uuid FROM registry_items WHERE item_type = 'photo' AND photo_uuid IS NOT NULL AND identity_id = ?",
      {BadRow::Fail, StepFailure::Fail},
      [](RowReader& r) {
        return PathAndText{r.required(0), r.required(1)};
      },
      [&](SQLite::Statement& q) { q.bind(1, std::string(identity_id)); });
}

Result<std::optional<int64_t>> captured_at_of(const RegistryIndex& index,
                                              std::string_view file_path) {
  // Each row is itself an optional, because a known file may have a null capture time.
  auto rows = QM_TRY(select_rows<std::optional<int64_t>>(
      index, "SELECT captured_at FROM registry_items WHERE file_path = ?",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) { return r.integer(0); },
      [&](SQLite::Statement& q) { q.bind(1, std::string(file_path)); }));
  // An unknown path and a known but undated item both give an empty optional; a failed query is
  // reported through the Result instead.
  return rows.empty() ? std::nullopt : rows.front();
}

}  // namespace qm::registry
