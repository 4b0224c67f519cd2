#pragma once
// The media watcher: every 60 seconds, and at once when a rescan is asked
// for, it looks through the data folder's Media folder and the configured
// media folders and writes a pending asset note for each photo, video and
// recording it has not handled yet.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "integrations/capture_time.hpp"
#include "workers/worker_types.hpp"

namespace qm::media_watcher {

using capture_time::MediaKind;

/// The media kind of a file extension (any letter case); none for others.
std::optional<MediaKind> media_kind_for_extension(std::string_view extension);
/// Photo, music and photo-editing library packages, never entered.
bool is_library_bundle(std::string_view name);
/// A ".mov" beside a HEIC or JPEG of the same stem: the movie half of a live photo.
bool is_live_photo_video(const std::filesystem::path& movie);

struct ScanCounts {
  int created = 0, skipped = 0, failed = 0;
};

/// What one watcher keeps between scans.
class Scanner {
 public:
  Scanner(std::filesystem::path media_dir, std::filesystem::path registry_dir,
          std::string identity_folder, std::optional<std::string> identity,
          std::shared_ptr<EventEmitter> events, std::shared_ptr<RegistrySlot> registry,
          std::shared_ptr<Notify> transcription_wake);

  /// One pass over the Media folder and `media_folders` (the normalised
  /// list). The folders are walked twice, once to count the new files and
  /// once to archive them a batch at a time, so that nothing held grows
  /// with the folders but the handled set.
  ScanCounts scan(const std::vector<std::filesystem::path>& media_folders);

 private:
  struct Candidate {
    std::string key;
    std::filesystem::path path;
    MediaKind kind;
  };
  /// The path as a new media file, or none; the caller holds handled_mutex_.
  std::optional<Candidate> candidate_of(const std::filesystem::path& path) const;
  /// Archives new files in their walk order: their metadata read on a few
  /// threads at once, their notes written one after another, then indexed
  /// in one transaction, and each new note announced.
  void archive_batch(const std::vector<Candidate>& batch, ScanCounts& counts);
  /// True when the index knows a note of this file that still exists;
  /// rows whose notes are gone are dropped on the way.
  bool already_archived(const std::string& key);
  void mark_handled(const std::string& key);

  std::filesystem::path media_dir_, registry_dir_;
  std::string identity_folder_;
  std::optional<std::string> identity_;
  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<RegistrySlot> registry_;
  std::shared_ptr<Notify> transcription_wake_;
  mutable std::mutex handled_mutex_;
  /// The files handled since the watcher started, by the 64-bit hash of
  /// their path text (a tenth of the memory of the paths themselves).
  std::unordered_set<std::uint64_t> handled_;
};

/// Calls `visit` with each file a scan looks at: the Media folder's own
/// entries (none when the Media folder leads out of its vault, the folder
/// above it, through a link), then every file below each media folder
/// (hidden entries and library packages left out, links never followed).
void for_each_candidate_path(const std::filesystem::path& media_dir,
                             const std::vector<std::filesystem::path>& folders,
                             const std::function<void(const std::filesystem::path&)>& visit);
/// The same files as a list.
std::vector<std::filesystem::path> candidate_paths(
    const std::filesystem::path& media_dir, const std::vector<std::filesystem::path>& folders);

/// The worker's body: start, then scan until `stop`.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::media_watcher
