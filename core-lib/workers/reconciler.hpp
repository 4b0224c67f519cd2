#pragma once
// The reconciler: a sweep every 300 s that repairs what other workers left
// behind. It releases asset notes whose lock holder is gone (statuses stuck
// at processing go back to pending), queues again a voice memo whose
// recording changed and a photo edited in the library since its caption,
// releases rollup notes claimed more than 600 s ago, and once an hour lets
// the story-photo repair replace photos deleted from the library. Every
// rewrite holds the note's lock, reads the note again and keeps what others
// changed meanwhile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "utils/app_events.hpp"
#include "workers/worker_types.hpp"

namespace qm::reconciler {

/// The counters of one sweep.
struct ReconcileStats {
  std::uint64_t checked = 0, skipped_unchanged = 0, stale_found = 0, reset = 0, source_changed = 0,
                photo_hash_changed = 0, deleted_marked = 0, story_photos_swapped = 0, fetch_retried = 0;
};

/// Asset note path -> its modification time when it was last examined.
using NoteModifiedCache = std::unordered_map<std::string, std::filesystem::file_time_type>;

/// How the photo step asks the library about a photo: its modification date
/// (none: the library records none).
using PhotoModificationDate = std::function<Result<std::optional<std::string>>(std::string_view photo_uuid)>;

/// Whether two modification dates name moments a second or more apart (an
/// unreadable one differs from any other text).
bool modification_dates_differ(std::string_view stored, std::string_view current);

/// The voice-memo recordings folder below the home folder (empty without one).
std::filesystem::path voice_memo_recordings_dir();

/// Examines one asset note: source and photo checks on finished notes, the
/// stale-lock release, the cache upkeep. `recordings` is given for voice
/// folders, `photos` for photo folders.
Status reset_stuck_statuses(const std::filesystem::path& note, ReconcileStats& stats, EventEmitter& events,
                            const std::optional<std::filesystem::path>& recordings,
                            const PhotoModificationDate* photos, bool full_sweep, NoteModifiedCache& cache);

/// Walks one voice or photo folder: the notes one to three folders below it.
/// A note that fails is logged ("Failed to reconcile asset {}: {}") and the
/// walk goes on; a folder that cannot be listed ends it.
Status reconcile_folder(const std::filesystem::path& folder, ReconcileStats& stats, EventEmitter& events,
                        const std::optional<std::filesystem::path>& recordings,
                        const PhotoModificationDate* photos, bool full_sweep, NoteModifiedCache& cache);

/// Whether a rollup lock may be broken: malformed, in the future, or older
/// than `max_age_seconds`.
bool rollup_lock_is_stale(std::string_view lock, std::int64_t max_age_seconds);

/// Releases the stale rollup locks below one rollup folder: the note goes
/// back to "pending" without a lock, its other keys and body kept, and
/// "rollup-updated" names it.
Status repair_rollup_lock(const std::filesystem::path& folder, ReconcileStats& stats, EventEmitter& events);

/// What a sweep works with.
struct SweepInputs {
  std::filesystem::path registry_dir;
  EventEmitter* events = nullptr;
  /// Whether the photo library may be read; none: never (photo notes are
  /// then not examined).
  std::function<bool()> photos_granted;
  PhotoModificationDate photo_modification_date;
  /// The daemon's index, which the full sweep's story photo swap reads;
  /// none: no swap.
  std::shared_ptr<RegistrySlot> registry;
};

/// One sweep (see the top of this file); the error that ended it, if any.
Result<ReconcileStats> sweep(const SweepInputs& inputs, bool full_sweep, NoteModifiedCache& cache);

/// The worker "reconciler": a sweep every 300 s, the first at once; every
/// twelfth, the first included, is a full sweep.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::reconciler
