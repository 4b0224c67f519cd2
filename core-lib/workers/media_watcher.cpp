/*
 * Watches the Media folder and the configured media folders and turns new audio, image and video
 * files into pending notes. The worker loop asks the scanner for a scan at a steady period or when
 * signalled. A scan walks the folders, filters the paths and hands the remaining files on in
 * batches. For each batch the metadata is read in parallel, the notes are written one after
 * another, and then the index, the listeners and the transcription side are told. A set of hashed
 * paths, guarded by a mutex, keeps handled files out of later scans.
 */
#include "workers/media_watcher.hpp"

#include <algorithm>
#include <chrono>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/media_folders.hpp"
#include "utils/media_claims.hpp"
#include "integrations/media_notes.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/path_guard.hpp"
#include "utils/vault_paths.hpp"

namespace qm::media_watcher {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kScanPeriod{60};
/// New files archived together: their notes reach the index in one
/// transaction, within a second or so of the first of them being found.
constexpr std::size_t kBatchFiles = 256;
/// Threads that read new files' metadata at once, the scan's own included.
constexpr int kReaderThreads = 4;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("media_watcher");
  return l;
}

// Whether a walk entry may be visited: hidden names and library packages not.
bool passes(const fs::path& entry) {
  const std::string name = entry.filename().string();
  // A name that is not UTF-8 skips the prefix and suffix tests and is let through. For files,
  // candidate_of turns it down later.
  if (!unicode::is_valid_utf8(name)) return true;
  return !name.starts_with('.') && !is_library_bundle(name);
}

tbb::task_arena& reader_arena() {
  // Made on first use and kept, so batches share one limit on reader threads instead of spreading
  // over the default pool.
  static tbb::task_arena arena(kReaderThreads);
  return arena;
}

// The handled set's entry for a key.
std::uint64_t key_hash(std::string_view key) {
  // The set keeps eight bytes for a handled path instead of its text.
  return XXH3_64bits(key.data(), key.size());
}

}  // namespace

// Expects the extension without its dot, in upper or lower case: "MOV" gives Video, while ".mov"
// gives nothing.
std::optional<MediaKind> media_kind_for_extension(std::string_view extension) {
  const std::string ext = ascii::to_lower(extension);
  for (std::string_view e : {"m4a", "qta", "wav", "mp3", "ogg", "webm"})
    if (ext == e) return MediaKind::Audio;
  for (std::string_view e : {"jpg", "jpeg", "png", "gif", "bmp", "heic", "webp", "tiff"})
    if (ext == e) return MediaKind::Image;
  for (std::string_view e : {"mp4", "mov", "avi", "mkv"})
    if (ext == e) return MediaKind::Video;
  return std::nullopt;
}

// Compares the lower-cased ending, so "Family.PhotosLibrary" matches. The folder walk uses this to
// stay out of such packages.
bool is_library_bundle(std::string_view name) {
  const std::string lower = ascii::to_lower(name);
  for (std::string_view suffix : {".photoslibrary", ".musiclibrary", ".lrlibrary", ".lrdata",
                                  ".aplibrary", ".migratedphotolibrary"})
    if (lower.ends_with(suffix)) return true;
  return false;
}

// Looks beside the movie for a still of the same stem: IMG_1.mov next to IMG_1.HEIC counts. Both
// cases are listed because a case-sensitive file system tells them apart.
bool is_live_photo_video(const fs::path& movie) {
  const std::string stem = movie.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return false;
  for (std::string_view ext : {"HEIC", "heic", "JPG", "jpg", "JPEG", "jpeg"}) {
    std::error_code ec;
    if (fs::is_regular_file(movie.parent_path() / (stem + "." + std::string(ext)), ec)) return true;
  }
  return false;
}

void for_each_candidate_path(const fs::path& media_dir, const std::vector<fs::path>& folders,
                             const std::function<void(const fs::path&)>& visit) {
  // The Media folder is read one level deep, and links in it are passed on for candidate_of to
  // judge. A folder that does not exist is passed over without a warning.
  std::error_code ec;
  // A Media folder that is a link out of its vault holds someone else's files.
  if (path_guard::resolve_within(media_dir, media_dir.parent_path()))
    for (fs::directory_iterator it(media_dir, ec), end; !ec && it != end; it.increment(ec))
      visit(it->path());
  else if (fs::exists(fs::symlink_status(media_dir, ec)))
    logger()->warn("Media watcher: {} leads out of the vault through a link; not read",
                   media_dir.string());
  // These folders are walked to their full depth. Links met inside are neither visited nor
  // entered, which keeps the walk from looping or leaving the tree.
  for (const auto& folder : folders) {
    if (!passes(folder)) continue;
    std::error_code walk_ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        walk_ec),
        end;
    for (; !walk_ec && it != end; it.increment(walk_ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      const bool link = entry.is_symlink(type_ec);
      const bool dir = !link && entry.is_directory(type_ec);
      if (!passes(entry.path())) {
        // Skipping the entry is not enough: the iterator would still descend into the directory at
        // its next increment.
        if (dir) it.disable_recursion_pending();
        continue;
      }
      if (!dir && !link) visit(entry.path());
    }
  }
}

std::vector<fs::path> candidate_paths(const fs::path& media_dir,
                                      const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for_each_candidate_path(media_dir, folders, [&](const fs::path& p) { out.push_back(p); });
  return out;
}

Scanner::Scanner(fs::path media_dir, fs::path registry_dir, std::string identity_folder,
                 std::optional<std::string> identity, std::shared_ptr<EventEmitter> events,
                 std::shared_ptr<RegistrySlot> registry, std::shared_ptr<Notify> transcription_wake)
    : media_dir_(std::move(media_dir)),
      registry_dir_(std::move(registry_dir)),
      identity_folder_(std::move(identity_folder)),
      identity_(std::move(identity)),
      events_(std::move(events)),
      registry_(std::move(registry)),
      transcription_wake_(std::move(transcription_wake)) {}

// Decides whether a path is a media file still to be archived. It reads the handled set without
// locking, so the caller must hold handled_mutex_, as both walks in scan do.
std::optional<Scanner::Candidate> Scanner::candidate_of(const fs::path& path) const {
  std::error_code ec;
  // This test follows links, so a broken link or a link to a folder ends here.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    // A link in the Media folder counts as its file only while that file
    // lies in the Media folder itself.
    auto target = fs::canonical(path, ec);
    auto media = fs::canonical(media_dir_, ec);
    if (ec || !path_guard::is_within(target, media)) return std::nullopt;
  }
  const std::string name = path.filename().string();
  if (!unicode::is_valid_utf8(name) || name.starts_with('.')) return std::nullopt;
  std::string ext = path.extension().string();
  // A size under 2 means no extension or a bare dot, as in "clip.", so substr(1) below has at
  // least one character.
  if (ext.size() < 2 || !unicode::is_valid_utf8(ext)) return std::nullopt;
  auto kind = media_kind_for_extension(std::string_view(ext).substr(1));
  if (!kind) return std::nullopt;
  if (*kind == MediaKind::Video && ascii::to_lower(ext) == ".mov" && is_live_photo_video(path))
    return std::nullopt;
  std::string key = unicode::path_to_utf8_lossy(path);
  if (handled_.contains(key_hash(key))) return std::nullopt;
  // A recording or import that a route files as a voice memo itself.
  if (media_claims::is_claimed(path)) return std::nullopt;
  return Candidate{std::move(key), path, *kind};
}

// Takes handled_mutex_ itself, so it must not be called while that lock is held.
void Scanner::mark_handled(const std::string& key) {
  std::lock_guard lock(handled_mutex_);
  handled_.insert(key_hash(key));
}

// Looks for a note made from this file that is still on disk. Without a registry, an open index or
// a successful query the answer is no, and written_now from write_pending_note then tells a new
// note from an existing one.
bool Scanner::already_archived(const std::string& key) {
  if (!registry_) return false;
  return registry_->with_index([&](const RegistryIndex* index) {
    if (!index) return false;
    auto notes = registry::find_by_source_file(*index, key);
    if (!notes) return false;
    bool exists = false;
    // The loop goes on after a note is found, so stale rows of the same file are dropped too: with
    // two rows and one note left, one row goes and the answer is still true.
    for (const auto& note : *notes) {
      std::error_code ec;
      if (fs::exists(fs::path(note), ec)) {
        exists = true;
        continue;
      }
      logger()->info("Media watcher: dropping an index row whose note is gone: {}", note);
      (void)registry::delete_item(*index, note);
    }
    return exists;
  });
}

void Scanner::archive_batch(const std::vector<Candidate>& batch, ScanCounts& counts) {
  // Points into the caller's batch, which must stay unchanged until this returns. scan clears it
  // afterwards.
  std::vector<const Candidate*> fresh;
  for (const auto& c : batch) {
    if (already_archived(c.key)) {
      mark_handled(c.key);
      ++counts.skipped;
      continue;
    }
    fresh.push_back(&c);
  }
  // Sized before the parallel loop, so each task writes its own slot without a lock and the
  // results keep the order of the files.
  std::vector<Result<media_notes::MediaReading>> readings(fresh.size());
  reader_arena().execute([&] {
    tbb::parallel_for(std::size_t{0}, fresh.size(), [&](std::size_t i) {
      readings[i] = media_notes::read_media(fresh[i]->path, fresh[i]->kind);
    });
  });

  // The notes are written in walk order: which of two files of one name and
  // day gets "-2" does not depend on which was read first.
  std::vector<const Candidate*> created;
  std::vector<fs::path> notes;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const Candidate& c = *fresh[i];
    auto note = readings[i] ? media_notes::write_pending_note(*readings[i], registry_dir_,
                                                              identity_folder_, identity_)
                            : Result<media_notes::PendingNote>(fail(readings[i].error()));
    // A file that failed is not marked as handled, so a later scan tries it again.
    if (!note) {
      logger()->error("Failed to create pending media asset {}: {}", c.key,
                      note.error().display());
      ++counts.failed;
      continue;
    }
    // Marked as soon as a note exists, whether new or already there. A failed index write further
    // down therefore does not bring the file back for archiving.
    mark_handled(c.key);
    if (!note->written_now) {
      ++counts.skipped;
      continue;
    }
    // The two lists grow together: position i names the same file in both, and in the index's
    // answers below.
    created.push_back(&c);
    notes.push_back(std::move(note->path));
  }
  if (created.empty()) return;

  // The new notes reach the index together, then the timeline's listeners.
  std::vector<bool> indexed(created.size(), false);
  if (registry_)
    registry_->with_index([&](const RegistryIndex* index) {
      if (!index) return;
      auto written = registry::upsert_items(*index, notes);
      if (!written) {
        logger()->warn("Media watcher: the new notes were not indexed: {}",
                       written.error().display());
        return;
      }
      for (std::size_t i = 0; i < created.size(); ++i)
        indexed[i] = (*written)[i].has_value();
    });
  for (std::size_t i = 0; i < created.size(); ++i) {
    const Candidate& c = *created[i];
    if (indexed[i] && events_) events_->emit("timeline-updated", nlohmann::json::object());
    if (c.kind != MediaKind::Image && transcription_wake_) transcription_wake_->notify_one();
    if (events_)
      events_->emit("media-detected", {{"filename", c.key},
                                       {"media_kind", media_notes::kind_name(c.kind)},
                                       {"asset_path", unicode::path_to_utf8_lossy(notes[i])}});
    ++counts.created;
  }
}

// Walks the folders twice: the first walk counts, so a scan with nothing new ends early, and the
// second collects and archives.
ScanCounts Scanner::scan(const std::vector<fs::path>& media_folders) {
  ScanCounts counts;
  std::size_t found = 0;
  {
    // Can be held through the whole counting walk, because nothing called there takes the mutex.
    std::lock_guard lock(handled_mutex_);
    for_each_candidate_path(media_dir_, media_folders, [&](const fs::path& path) {
      if (candidate_of(path)) ++found;
    });
  }
  if (found == 0) {
    logger()->debug("Media watcher: No new media files found");
    return counts;
  }
  // This counts paths met, so a file reached through two folders is counted twice here.
  logger()->info("Media watcher: Found {} new media file(s) to process", found);
  std::vector<Candidate> batch;
  batch.reserve(kBatchFiles);
  for_each_candidate_path(media_dir_, media_folders, [&](const fs::path& path) {
    std::optional<Candidate> c;
    {
      // Taken per path and released before archive_batch runs, since mark_handled locks the same
      // mutex.
      std::lock_guard lock(handled_mutex_);
      c = candidate_of(path);
    }
    // A file reached twice (the Media folder among the media folders) is
    // archived once, as when it is handled before the second visit.
    if (!c || std::any_of(batch.begin(), batch.end(),
                          [&](const Candidate& held) { return held.key == c->key; }))
      return;
    batch.push_back(std::move(*c));
    // Full batches are archived during the walk, so no more than 256 files are held at once: 600
    // new files go as 256, 256 and 88.
    if (batch.size() < kBatchFiles) return;
    archive_batch(batch, counts);
    batch.clear();
  });
  // Archives the remainder. An empty batch passes through without writing a note or sending an
  // event.
  archive_batch(batch, counts);
  if (counts.created > 0 || counts.skipped > 0)
    logger()->info("Media watcher: created {} new, skipped {} existing, {} failed", counts.created,
                   counts.skipped, counts.failed);
  return counts;
}

// Ends before the first scan when the configuration cannot be read or no identity is active. After
// that it scans until a stop is requested.
void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting media watcher...");
  auto config = config_service::load_config();
  if (!config) {
    logger()->error("Media watcher: {}", config.error().display());
    return;
  }
  const fs::path media_dir = fs::path(config->quillmere_path) / "Media";
  std::error_code ec;
  if (!fs::exists(media_dir, ec)) {
    logger()->info("Media folder does not exist: {}, creating it", media_dir.string());
    // A failure is logged and the worker carries on, since the configured media folders can still
    // be scanned.
    if (fs::create_directories(media_dir, ec); ec)
      logger()->warn("Failed to create Media folder: {}: {}", media_dir.string(), ec.message());
  }
  logger()->info("Watching Media folder: {}", media_dir.string());
  auto identity_folder = vault_paths::get_current_identity_folder();
  if (!identity_folder) {
    logger()->warn("Media watcher: No active identity configured, cannot create media assets");
    return;
  }
  // The Media folder and the identity are fixed here for the life of the worker, so a change to
  // either needs a new run.
  Scanner scanner(media_dir, inputs.registry_dir, *identity_folder, config->active_identity_id,
                  inputs.events, inputs.registry, inputs.scan_signal);
  auto rescan = worker_types::media_rescan_signal();
  logger()->info("Media watcher: Entering main loop, will scan every 60 seconds");
  auto next_tick = std::chrono::steady_clock::now();
  bool first = true;
  while (!stop.stop_requested()) {
    if (!first) {
      bool asked = false;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < next_tick) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next_tick - std::chrono::steady_clock::now());
        // Waits in slices of at most 500 ms, so a stop request is noticed without sitting out the
        // whole period. A rescan signal ends the wait at once.
        if (rescan->wait_for(std::min(left, std::chrono::milliseconds(500)))) {
          asked = true;
          break;
        }
      }
      if (stop.stop_requested()) return;
      // A scan that was asked for leaves next_tick alone, so the regular schedule holds: asked for
      // 20 seconds before a tick, it does not put that tick off.
      if (asked)
        logger()->info("Media watcher: scanning now (asked for)");
      else
        next_tick += kScanPeriod;
    }
    first = false;
    // Read anew before each scan, so a changed folder list takes effect without a restart. If it
    // cannot be read, the Media folder alone is scanned.
    auto folders = config_service::load_config();
    scanner.scan(folders ? media_folders::normalized_list(*folders) : std::vector<fs::path>{});
  }
}

}  // namespace qm::media_watcher
