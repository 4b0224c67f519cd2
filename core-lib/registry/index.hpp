#pragma once
// The registry index: registry_index.sqlite, one row per indexed note with a
// full-text table, the entity notes, photo facts and bookkeeping rows. The
// daemon holds one RegistryIndex; every statement goes through its one
// connection under its one lock. Other processes open the same file with
// their own connections (write-ahead log mode).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "utils/vault_paths.hpp"

namespace qm {

struct AppConfig;
struct Identity;
class EventEmitter;

namespace registry {
struct IndexConnection;  // connection, lock and flags (internal.hpp)
}

/// The handle; copies share the connection.
class RegistryIndex {
 public:
  explicit RegistryIndex(std::shared_ptr<registry::IndexConnection> connection)
      : connection_(std::move(connection)) {}
  const std::filesystem::path& registry_dir() const;
  const std::filesystem::path& notes_dir() const;
  bool build_in_progress() const;
  bool needs_rebuild() const;
  registry::IndexConnection& connection() const { return *connection_; }

 private:
  std::shared_ptr<registry::IndexConnection> connection_;
};

namespace registry {

inline constexpr std::string_view kSchemaVersion = "20";
inline constexpr std::string_view kIndexFileName = vault_paths::kRegistryIndexFile;

/// Progress of a long pass: a whole percentage and a message. May be called
/// from several threads at once.
using ProgressSink = std::function<void(uint32_t percent, const std::string& message)>;

// ---- file, opening, schema ---------------------------------------------------

/// Process-wide SQLite settings, once at start before any database opens
/// (later calls change nothing): SQLite keeps no memory statistics, whose
/// lock every allocation of every connection takes (a rebuild writes on
/// several connections at once).
void configure_sqlite();

/// Opens (creating, upgrading or repairing) the index file. A file that cannot
/// be opened or initialised is moved to "<name>.sqlite.corrupt" and rebuilt.
Result<RegistryIndex> open(const std::filesystem::path& registry_dir,
                           const std::filesystem::path& index_path);
/// The configured vault's index in its per-vault cache folder.
Result<RegistryIndex> open_default(const std::filesystem::path& registry_dir);
/// Where open_default puts the index file: the per-vault cache folder (the
/// rule shared with the desktop application) / "registry_index.sqlite".
std::filesystem::path default_index_path();
/// Moves a broken index file aside; never fails.
void backup_corrupt_index(const std::filesystem::path& index_path);
/// True when the stored schema version is missing or not current.
bool needs_full_rebuild(const RegistryIndex& index);
/// True when the index holds no items.
Result<bool> is_empty(const RegistryIndex& index);

// ---- item writes and look-ups ------------------------------------------------

/// Writes one asset note's row and full-text row (also into the rebuild's
/// table while a full rebuild runs).
Status upsert_item(const RegistryIndex& index, const std::filesystem::path& note);
/// Writes the rows of several asset notes in one transaction, so that the
/// pages they share go to the log once instead of once per note. A note
/// that cannot be read or written is left out alone; answers each note's
/// own result, in order. Fails as a whole only when the transaction does.
Result<std::vector<Status>> upsert_items(const RegistryIndex& index,
                                         std::span<const std::filesystem::path> notes);
/// Removes a note's rows; a path without rows succeeds.
Status delete_item(const RegistryIndex& index, const std::filesystem::path& note);

struct ItemStats {
  int64_t photos = 0, videos = 0, voice_memos = 0, time_entries = 0;
};
Result<ItemStats> stats(const RegistryIndex& index);
Result<uint64_t> count_items(const RegistryIndex& index);

/// One timeline item read back from the index; serialised by the caller.
struct TimelineItem {
  std::string id, type, date;
  int64_t timestamp = 0;
  std::string title;
  std::optional<std::string> description, transcription, file_path;
  bool processed = false;
  std::string status;
  std::optional<std::string> photo_uuid, caption, caption_error, transcription_error, media_type,
      visual_status, audio_status, review_status, reviewed_at, detected_origin, original_filename,
      intent, intent_notes;
  std::optional<std::vector<std::string>> life_domains;
  std::optional<bool> is_favorite, is_hidden;
  std::optional<std::string> identity_id, identity_name;
  bool is_from_current_identity = true, is_accessible = true;
  std::optional<std::string> source_file, voice_source, source_file_xxhash;
  std::optional<bool> transcript_only;
  std::optional<std::string> why_captured, transcription_language, language_override;
  std::optional<double> transcription_elapsed_secs;
  std::optional<std::vector<std::string>> people;
  std::optional<std::string> location_name, locality;
  std::optional<std::vector<std::string>> albums;
};

// ---- entities, photo facts, devices --------------------------------------------

Status upsert_entity(const RegistryIndex& index, const std::filesystem::path& note);
Status delete_entity(const RegistryIndex& index, const std::filesystem::path& note);

struct PhotoFacts {
  std::string photo_uuid;
  std::optional<int64_t> utc_offset;
  std::optional<std::string> time_zone;
  bool live_photo = false;
  std::string origin;
  std::optional<std::string> origin_app;
  bool received = false;
  std::optional<std::string> location_name;
  bool no_location = false;
};
Result<uint64_t> upsert_photo_facts(const RegistryIndex& index,
                                    const std::vector<PhotoFacts>& facts);
/// photo identifier -> (camera make, camera model)
using DeviceMap =
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>;
Result<uint64_t> set_device(const RegistryIndex& index, const DeviceMap& devices,
                            std::string_view identity_id);

// ---- maintenance ---------------------------------------------------------------

/// "processing" back to "pending" in the three status columns.
Result<uint64_t> reset_stale_processing(const RegistryIndex& index);
/// Removes question entities whose notes are gone (not when their folder is).
Result<uint64_t> prune_orphaned_questions(const RegistryIndex& index);
/// A stable identifier for a photo the library does not know.
std::optional<std::string> derive_photo_uuid(std::string_view item_type,
                                             const std::optional<std::string>& source);

// ---- time logs -------------------------------------------------------------------

/// Replaces the rows of one time-log "data.json" in the live table (one row
/// per element of its "entries"); answers the rows written. Fails when the
/// file does not read or is not JSON, leaving its old rows in place.
Result<uint64_t> index_time_log_file(const RegistryIndex& index,
                                     const std::filesystem::path& data_json);

// ---- rebuild and update ----------------------------------------------------------

/// The note files below `dir` (an empty list when it does not exist);
/// links are followed only inside `within`, the Registry folder. What
/// cannot be read (a folder that cannot be listed, a note that is not a
/// regular file, a link that leads out of `within`) is logged as a warning
/// naming it and left out; the rest is collected.
std::vector<std::filesystem::path> collect_note_files(const std::filesystem::path& dir,
                                                      const std::filesystem::path& within);

/// Rebuilds the whole index into a new table and swaps it in. A second call
/// while one runs answers the current item count. Blocking: callers run it on
/// the blocking pool.
Result<uint64_t> build_full_index(const RegistryIndex& index, const ProgressSink& progress);
/// Builds the secondary indexes that a full rebuild leaves to be built after
/// it has answered (those an opened index has). Blocking; its callers run it
/// right after a rebuild.
Status complete_indexes(const RegistryIndex& index);
/// Re-indexes notes whose modification time differs from the indexed one.
/// Skipped (answers 0) while a full rebuild runs. Blocking.
Result<uint64_t> incremental_update(const RegistryIndex& index, const ProgressSink& progress);

/// The two progress sinks: a stderr line and "index-progress" on the
/// process's progress channel (app_events), or "index-rebuild-progress" on
/// the given emitter.
ProgressSink report_index_progress();
ProgressSink report_rebuild_progress(EventEmitter& emitter);

/// The index rebuild job behind POST /index/rebuild: events
/// "index-rebuild-started", "-progress", "-complete" or "-error". `index` is
/// the daemon's open index, or none before it is initialised.
void index_rebuild_job(const RegistryIndex* index, EventEmitter& emitter);

/// The identity that owns time entries and breadcrumbs: the first default
/// identity unless it is a demo dataset, else the first identity that is
/// not; none when every identity is a demo dataset.
const Identity* owner_identity(const AppConfig& config);

}  // namespace registry
}  // namespace qm
