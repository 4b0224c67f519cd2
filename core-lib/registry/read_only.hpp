#pragma once
// Reading the index as a reader: from a connection of one's own, the way the
// other programs (the desktop application, the command line, the MCP tools)
// open the file, or, inside the daemon, through the daemon's own connection
// (read_through). An own connection opens the file read-only and never
// creates it; the daemon's lock is never taken, so such a reader sees the last
// committed state (write-ahead log mode).
//
// The queries below are those readers' questions; they answer what the
// rows say and leave the decisions to their callers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::registry {

struct ReadOnlyConnection;  // the SQLite connection (internal.hpp)

/// An open read-only connection; closed when it goes.
class ReadOnlyIndex {
 public:
  explicit ReadOnlyIndex(std::unique_ptr<ReadOnlyConnection> connection);
  ReadOnlyIndex(ReadOnlyIndex&&) noexcept;
  ReadOnlyIndex& operator=(ReadOnlyIndex&&) noexcept;
  ~ReadOnlyIndex();
  ReadOnlyConnection& connection() const { return *connection_; }

 private:
  std::unique_ptr<ReadOnlyConnection> connection_;
};

/// How long a reader waits for a lock held by a writer before it fails.
inline constexpr std::chrono::milliseconds kReadOnlyBusyTimeout{5000};

/// Opens `index_file` read-only (never created). The connection takes no
/// lock of its own around each call (one thread uses it at a time, as every
/// reader here does): a month of 100,000 rows reads in a third less time. Error: "Failed to open the
/// registry index {file} read-only", SQLite's text last in the chain.
Result<ReadOnlyIndex> open_read_only(const std::filesystem::path& index_file,
                                     std::chrono::milliseconds busy_timeout = kReadOnlyBusyTimeout);
/// The configured vault's index (default_index_path()), opened read-only.
Result<ReadOnlyIndex> open_read_only();

/// The daemon's open index as a reader: the questions below asked on the
/// daemon's own connection, whose lock the reader holds until it goes. Inside
/// the daemon every reader comes from here (through its RegistrySlot); a
/// connection of one's own is for the other programs. The reader must not
/// outlive the slot's hold on `index`, nor meet another use of `index` on
/// its thread while it lives.
ReadOnlyIndex read_through(const RegistryIndex& index);

// ---- photos ---------------------------------------------------------------------

/// The first non-empty source file recorded for the photo; none when no row
/// records one.
Result<std::optional<std::string>> photo_source_file(const ReadOnlyIndex& index,
                                                     std::string_view photo_uuid);

/// The note of a photo and the identity it belongs to (empty when none).
struct PhotoNote {
  std::string file_path;
  std::string identity_id;
};
/// The first note indexed for the photo; none when there is none.
Result<std::optional<PhotoNote>> photo_note(const ReadOnlyIndex& index,
                                            std::string_view photo_uuid);

/// The note of a photo with its capture time, as a piece finds a photo it
/// names; none when no row of the photo has a capture time.
struct PhotoCapture {
  std::string file_path;
  std::int64_t captured_at = 0;
};
Result<std::optional<PhotoCapture>> photo_note_capture(const ReadOnlyIndex& index,
                                                       std::string_view photo_uuid);

/// The photo's stored cloud identifier; none when no row has one.
Result<std::optional<std::string>> photo_cloud_identifier(const ReadOnlyIndex& index,
                                                          std::string_view photo_uuid);

/// A non-empty cloud identifier with the capture time of its row.
struct CloudCapture {
  std::string cloud_identifier;
  std::int64_t captured_at = 0;
};
/// The photo's cloud identifier and capture time; none when no row of the
/// photo has both.
Result<std::optional<CloudCapture>> photo_cloud_capture(const ReadOnlyIndex& index,
                                                        std::string_view photo_uuid);
/// Every row with a non-empty cloud identifier captured in [first, last]
/// (seconds, both included), in the table's order. A row that cannot be read
/// is passed over.
Result<std::vector<CloudCapture>> cloud_captures_between(const ReadOnlyIndex& index,
                                                         std::int64_t first, std::int64_t last);

/// A photo's row as the choice of a replacement photo reads it.
struct PhotoRow {
  std::string photo_uuid;
  std::int64_t captured_at = 0;
  std::optional<std::int64_t> utc_offset;
  std::optional<double> latitude, longitude;
  std::optional<std::string> identity_id;
  std::optional<std::string> cloud_identifier;  // an empty text reads as none
  bool is_favorite = false;
};
/// The photo's first dated row; none when it has none.
Result<std::optional<PhotoRow>> dated_photo_row(const ReadOnlyIndex& index,
                                                std::string_view photo_uuid);
/// Visible photos with an identifier and a caption ("done") captured in
/// [first, last] (seconds, both included). A row that cannot be read is
/// passed over.
Result<std::vector<PhotoRow>> captioned_photos_between(const ReadOnlyIndex& index,
                                                       std::int64_t first, std::int64_t last);
/// The notes of the photo (item type "photo") whose visual processing failed
/// or does not apply.
Result<std::vector<std::string>> uncaptioned_photo_notes(const ReadOnlyIndex& index,
                                                         std::string_view photo_uuid);

// ---- notes ----------------------------------------------------------------------

/// The notes whose visual status is "processing" (rows whose path is not a
/// text are passed over).
Result<std::vector<std::string>> visual_processing_notes(const ReadOnlyIndex& index);

/// One voice memo that carries the content hash of its audio.
struct HashedVoiceMemo {
  std::string file_path;
  std::string source_file_xxhash;
  std::optional<std::int64_t> captured_at;
  std::optional<std::int64_t> file_mtime;
  std::int64_t transcript_len = 0;  // bytes of its transcription (0 without one)
  bool transcription_accepted = false;
  bool transcript_only = false;
  bool audio_done = false;  // audio_status "done"
};
/// Every voice memo with a non-empty "source_file_xxhash", ordered by it.
Result<std::vector<HashedVoiceMemo>> hashed_voice_memos(const ReadOnlyIndex& index);

// ---- years -----------------------------------------------------------------------------

/// The number of items captured in each UTC year, oldest first; years of 0
/// or below left out.
struct YearCount {
  std::int32_t year = 0;
  std::int64_t count = 0;
  friend bool operator==(const YearCount&, const YearCount&) = default;
};
Result<std::vector<YearCount>> item_years(const ReadOnlyIndex& index);

/// What still waits to be read: photos to describe (visual status
/// "pending"), voice memos and videos to transcribe (audio status "pending").
struct PendingCounts {
  std::int64_t photos = 0, voice_memos = 0, videos = 0;
};
Result<PendingCounts> pending_counts(const ReadOnlyIndex& index);

// ---- the month timeline --------------------------------------------------------------

/// One row of a month's window, columns as stored. Its texts point into the
/// row being read and last until the visitor returns.
struct MonthItemView {
  std::string_view item_type;
  std::optional<double> captured_at, duration_secs, time_hours;
  std::optional<std::int64_t> utc_offset;
  std::optional<std::string_view> time_client, time_project, time_text, location_name, locality;
};
/// Hands `visit` every photo, video, voice memo, breadcrumb and time entry
/// captured in [from, to) (Unix seconds), in no order. A value of the wrong
/// type ends the walk with an error.
Status visit_month_items(const ReadOnlyIndex& index, std::int64_t from, std::int64_t to,
                         const std::function<void(const MonthItemView&)>& visit);

/// Items with a capture time, counted by local calendar month ("YYYY-MM")
/// and item type (none for an item without one). A month that cannot be
/// read (a capture time out of range) is left out.
struct MonthTypeCount {
  std::string month;
  std::optional<std::string> item_type;
  std::int64_t count = 0;
};
Result<std::vector<MonthTypeCount>> month_type_counts(const ReadOnlyIndex& index);

// ---- films ----------------------------------------------------------------------

/// What a film needs of a library item: its file, its kind and whether it is
/// a Live Photo (from its photo facts).
struct FilmItemRow {
  std::optional<std::string> source_file;  // none when the column is empty
  std::string item_type;
  bool live_photo = false;
};
/// The first row of the photo; none when there is none.
Result<std::optional<FilmItemRow>> film_item(const ReadOnlyIndex& index,
                                             std::string_view photo_uuid);
// ---- eras ---------------------------------------------------------------------

/// Photos, videos and voice memos per UTC year and place (locality, else
/// location name; none without either), and the people text of each photo
/// and video with its year; rows without a year are left out.
struct YearPlaceCount {
  std::int32_t year = 0;
  std::optional<std::string> place;
  std::int64_t count = 0;
};
struct YearPeople {
  std::int32_t year = 0;
  std::string people;
};
struct EraRows {
  std::vector<YearPlaceCount> places;
  std::vector<YearPeople> people;
};
/// Both in one read transaction, of one identity's items or of all.
Result<EraRows> era_rows(const ReadOnlyIndex& index, const std::optional<std::string>& identity_id);

// ---- counts -------------------------------------------------------------------

/// How many items have one value of a column; none for items without one.
struct ItemCount {
  std::optional<std::string> value;
  std::int64_t count = 0;
};
/// The items counted by type and by status, most first.
struct ItemCounts {
  std::vector<ItemCount> by_type;
  std::vector<ItemCount> by_status;
};
/// Both in one read transaction. Error: "query: a row's first column is not
/// text" for a type or status that is neither text nor absent.
Result<ItemCounts> item_counts(const ReadOnlyIndex& index);

// ---- sources ------------------------------------------------------------------

/// One source's photos, voice memos and videos, how many photos are
/// described and memos transcribed, and its first and last capture (Unix
/// seconds; none without a dated item). The source is the item's source
/// name, else its source type, else "other".
struct SourceReads {
  std::string name;
  std::int64_t photos = 0, photos_described = 0, voice_memos = 0, voice_memos_transcribed = 0, videos = 0;
  std::optional<std::int64_t> first, last;
};
/// Every source with items, the largest first.
Result<std::vector<SourceReads>> source_reads(const ReadOnlyIndex& index);

}  // namespace qm::registry
