#pragma once
// The read side of the registry index: look-ups and full text, voice items,
// work queues, year bands and counts, the item listing, photo, people and
// place questions, and breadcrumbs. Every query holds the index's connection
// lock from preparing its statement to reading its last row, and none of
// them writes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "registry/index.hpp"

namespace SQLite {
class Statement;
}

namespace qm::registry {

using registry::TimelineItem;

// ---- look-ups and full text --------------------------------------------------------

Result<std::vector<TimelineItem>> find_by_hash(const RegistryIndex& index, std::string_view hash);
/// Time entries between two optional "%Y-%m-%d" dates (local days, end included).
Result<std::vector<TimelineItem>> time_entries_in_range(const RegistryIndex& index,
                                                        const std::optional<std::string>& start,
                                                        const std::optional<std::string>& end);

/// Full-text search over captions, transcriptions and OCR text. `query` is
/// plain user text: each word is matched as a quoted token (prefix match on
/// the last one), never as FTS5 syntax. Newest first.
Result<std::vector<std::string>> search_text(const RegistryIndex& index, std::string_view query,
                                             int limit = 50);

// ---- voice items -----------------------------------------------------------------

/// One voice memo with its transcription state.
struct VoiceMemo {
  std::string file_path;
  std::optional<std::string> captured_at;  // RFC 3339, UTC, "+00:00"
  std::optional<std::string> transcription, audio_status;
  std::string status;  // "pending" when the column is empty
  std::optional<std::string> voice_source, source_file;
  std::optional<bool> transcript_only;
  std::optional<std::string> transcription_error;
  std::optional<bool> transcription_accepted;
  std::optional<double> duration_secs;
  std::optional<std::string> title;
};

struct FailedItem {
  std::string file_path, item_type;
  bool operator==(const FailedItem&) const = default;
};

/// A queued item: a pending transcription or caption.
struct PendingItem {
  std::string file_path, item_type;
  std::optional<int64_t> captured_at;
  bool operator==(const PendingItem&) const = default;
};

enum class AudioQueue { All, AppRecordedOnly };

/// All voice memos, newest first (undated last).
Result<std::vector<VoiceMemo>> voice_items(const RegistryIndex& index);
/// Voice memos and videos whose audio processing failed, newest first.
Result<std::vector<FailedItem>> failed_audio_items(const RegistryIndex& index);
/// Photos and videos whose visual processing failed, newest first.
Result<std::vector<FailedItem>> failed_visual_items(const RegistryIndex& index);
/// The transcription queue in the transcription worker's order: recordings
/// made in the application, then items in media folders, other voice memos,
/// then the rest; newest first within each.
Result<std::vector<PendingItem>> pending_audio_items(const RegistryIndex& index, AudioQueue which);

// ---- work queues and look-ups ------------------------------------------------------

struct QueuePositions {
  std::map<std::string, int64_t> audio, visual;  // file path -> 1-based place
};
Result<QueuePositions> queue_positions(const RegistryIndex& index);
/// Photos and videos waiting for a caption (and not held back), media folders
/// first, then newest first.
Result<std::vector<PendingItem>> pending_visual_items(const RegistryIndex& index);

struct OcrQueueEntry {
  std::string file_path, photo_uuid;
  bool operator==(const OcrQueueEntry&) const = default;
};
Result<std::vector<OcrQueueEntry>> ocr_queue(const RegistryIndex& index, uint64_t limit);
/// Processed items never triaged, newest first.
Result<std::vector<std::string>> triage_queue(const RegistryIndex& index);

struct GeocodingEntry {
  std::string file_path;
  double latitude = 0, longitude = 0;
};
/// The most coordinate keys a geocoding batch excludes; a longer list is not applied.
inline constexpr size_t kMaxExcludedCoordinateKeys = 5000;
/// Located photos and videos without a place name. `excluded_keys` are
/// coordinate keys "ROUND(lat*1000),ROUND(lon*1000)" the geocoder could not name.
Result<std::vector<GeocodingEntry>> geocoding_batch(const RegistryIndex& index, uint64_t limit,
                                                    const std::vector<std::string>& excluded_keys);
/// At most five notes made from `source_file` (exact comparison).
Result<std::vector<std::string>> find_by_source_file(const RegistryIndex& index,
                                                     std::string_view source_file);
/// A note's path with one of its columns.
struct PathAndText {
  std::string file_path;
  std::string text;
  bool operator==(const PathAndText&) const = default;
};
/// Every voice memo that names a recording, with its `source_file`.
Result<std::vector<PathAndText>> voice_memo_sources(const RegistryIndex& index);
/// Every photo of the identity that carries a `photo_uuid`, with it.
Result<std::vector<PathAndText>> photo_uuids_of_identity(const RegistryIndex& index,
                                                         std::string_view identity_id);
/// The indexed capture time of a note; none when not indexed or undated.
Result<std::optional<int64_t>> captured_at_of(const RegistryIndex& index,
                                              std::string_view file_path);

// ---- year bands and counts -----------------------------------------------------------

struct WeekBand {
  int64_t total = 0, photos = 0, videos = 0, voice_memos = 0, time_sessions = 0, processed = 0;
  bool operator==(const WeekBand&) const = default;
};

struct YearBand {
  int32_t year = 0;
  int64_t total_assets = 0, processed_assets = 0, total_photos = 0, total_videos = 0,
          total_voice_memos = 0, total_time_sessions = 0;
  std::string earliest_date, latest_date;  // UTC "%Y-%m-%d", empty when absent
  std::vector<WeekBand> weeks;             // 52 slots once folded
  std::optional<std::string> currently_processing_month;
};

/// One band per UTC calendar year, newest first; time entries never count.
Result<std::vector<YearBand>> year_bands(const RegistryIndex& index,
                                         const std::optional<std::string>& identity);
/// The UTC date "%Y-%m-%d" of a Unix time; empty outside the representable range.
std::string band_date_text(int64_t unix_seconds);

Result<int64_t> count_photos_with_uuid(const RegistryIndex& index);
Result<int64_t> count_time_entries(const RegistryIndex& index);

// ---- item listing ------------------------------------------------------------------------

struct ItemQuery {
  uint32_t page = 0;  // from 0
  uint32_t limit = UINT32_MAX;
  std::optional<std::string> item_type{};
  std::optional<std::string> start_date{}, end_date{};  // local "%Y-%m-%d", end included
  std::optional<std::string> status{};
};
/// Timeline items newest first; time entries and breadcrumbs never appear.
Result<std::vector<TimelineItem>> query_items(const RegistryIndex& index, const ItemQuery& query);
/// True when the index has no row, or when it cannot be counted.
bool index_empty_or_unreadable(const RegistryIndex& index);

struct PhotoRef {
  std::string file_path;
  std::optional<int64_t> captured_at;
};
Result<std::optional<PhotoRef>> find_by_photo_uuid(const RegistryIndex& index,
                                                   std::string_view photo_uuid);

// ---- photos, people, places ----------------------------------------------------------------

struct EnrichmentCandidate {
  std::string file_path;
  std::optional<std::string> photo_uuid, people;
  std::optional<double> latitude;
};
/// Photos and videos that lack people, or a location without being marked as
/// having none; newest first.
Result<std::vector<EnrichmentCandidate>> people_location_candidates(const RegistryIndex& index,
                                                                    int64_t limit);
/// Identifiers of visible photos, newest first.
Result<std::vector<std::string>> photo_uuids(const RegistryIndex& index, int64_t limit);

/// The photos and videos of one identity, for its photo source note.
struct PhotoSourceStats {
  std::optional<std::string> first_date, last_date;  // UTC, "YYYY-MM-DD"
  int64_t total = 0, with_people = 0, with_location = 0;
};
/// The statistics of the identity's photos and videos; empty ones (no dates,
/// all counts 0) when the statement fails or the identity has none.
PhotoSourceStats photo_source_stats(const RegistryIndex& index, std::string_view identity_id);

struct PeriodScan {
  struct Waiting {
    std::string file_path;
    std::optional<int64_t> captured_at;
  };
  uint32_t total = 0;
  std::vector<Waiting> waiting;  // caption pending or in progress
};
/// Photos and videos captured in [start, end) (Unix seconds).
Result<PeriodScan> photos_in_period(const RegistryIndex& index, int64_t start, int64_t end);

struct NameCount {
  std::string name;
  uint64_t count = 0;
  bool operator==(const NameCount&) const = default;
};
/// People on photos and videos captured in [start, end), most frequent first
/// (equal counts in order of first appearance).
Result<std::vector<NameCount>> people_in_window(const RegistryIndex& index, int64_t start,
                                                int64_t end);
/// Places of photos and videos captured in [start, end), most frequent first.
Result<std::vector<NameCount>> places_in_window(const RegistryIndex& index, int64_t start,
                                                int64_t end);

// ---- logged time -------------------------------------------------------------------------

/// One time entry as a day's rollup counts it.
struct LoggedTime {
  int64_t timestamp_ms = 0;
  std::string title;            // the time log's name, "Time Entry" without one
  std::optional<double> hours;  // none when the entry logged no hours
};
/// Time entries between two optional local "%Y-%m-%d" dates (end included), newest first.
Result<std::vector<LoggedTime>> logged_time_in_range(const RegistryIndex& index,
                                                     const std::optional<std::string>& start,
                                                     const std::optional<std::string>& end);

// ---- breadcrumbs ---------------------------------------------------------------------------

/// Breadcrumb rows between two local "%Y-%m-%d" dates (end included), newest first.
Result<std::vector<TimelineItem>> breadcrumbs_in_range(const RegistryIndex& index,
                                                       const std::optional<std::string>& start_date,
                                                       const std::optional<std::string>& end_date);

}  // namespace qm::registry
