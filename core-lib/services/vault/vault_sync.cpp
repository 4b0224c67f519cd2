/*
 * Keeps a vault that is a git repository committed and, when pushing is switched on, in step with
 * its remote. One worker loop does the git work. It sleeps on a shared inbox, filled by the file
 * watcher, pull wake-ups and sync-now requests, and does one job per turn: a request, a wake-up,
 * the slow tick (pull) or the fast tick (commit and push). A status is reused while the watcher
 * reports no change. The worker's private snapshot is copied to a process-wide slot for readers,
 * and pulled paths go to a task that updates the note index.
 */
#include "services/vault/vault_sync.hpp"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "registry/index.hpp"
#include "services/agents/round_permissions.hpp"
#include "utils/app_events.hpp"
#include "utils/blocking.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/file_watch.hpp"
#include "utils/vault_edition.hpp"
#include "utils/vault_walk.hpp"

namespace qm::vault_sync {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Report = vault_sync_records::SyncNowReport;
namespace {

// Notes handled in one blocking call. Between batches the indexing task emits an update and
// pauses, so 450 notes go as 200, 200 and 50.
constexpr std::size_t kIndexBatch = 200;
// The most conflict copies the snapshot lists (the newest).
constexpr std::size_t kConflictCopiesListed = 50;
// A status read while the watcher saw nothing change in the vault is used
// again for this long at most: a change the system did not report (a
// network share, a folder created after start-up) shows within this time.
constexpr std::chrono::hours kStatusAnywayEvery{1};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_sync");
  return l;
}

std::string short_id(std::string_view id) {
  return std::string(id.substr(0, 8));
}

// ---- the process-wide meeting points ----------------------------------------------

struct SnapshotSlot {
  std::shared_mutex mutex;
  // Empty until the worker first publishes.
  std::optional<VaultSyncSnapshot> snapshot;
};
SnapshotSlot& snapshot_slot() {
  static SnapshotSlot slot;
  return slot;
}

// The worker's inbox: file changes, pull wake-ups and sync-now requests.
struct Inbox {
  // Guards the fields below. A flag set without it could fall between the worker's check and its
  // sleep, and go unnoticed until the next tick.
  std::mutex mutex;
  std::condition_variable wake;
  // A flag and not a count: any number of file changes between two turns of the loop restart the
  // quiet period once.
  bool changed = false;
  bool pull_wakeup = false;
  // Oldest first, one taken per turn. Once sync_now lets go of its own reference, dropping an
  // entry destroys the promise and so ends the caller's wait.
  std::deque<std::shared_ptr<std::promise<Report>>> requests;
  bool registered = false;  // a worker took the request channel once
  bool open = false;        // that worker still reads it
};
Inbox& inbox() {
  static Inbox box;
  return box;
}
// Set beside the inbox's pull_wakeup. A wake-up turn clears it before pulling; a fast tick that
// finds it still set pulls instead of doing its usual work.
std::atomic<bool> pull_requested{false};

// What the vault's watcher tells the worker: whether anything in the working
// tree or in the repository's own files (HEAD, the index, the branches,
// also when a git command of the person's own moves them) changed since the
// worker last read the status. Without a watcher, or with a folder it could
// not watch, every status is read afresh.
struct VaultChanges {
  // The watcher's thread sets it; the worker swaps it to false just before it reads a status.
  std::atomic<bool> since_status{true};
  std::optional<file_watch::Watcher> watcher;
  std::atomic<bool> complete{false};  // every folder that counts is watched
  // The folders at the vault root watched so far (the watcher's thread
  // keeps it once that runs).
  std::set<fs::path> top_folders;

  bool seen_all() const { return complete && watcher && watcher->unwatched() == 0; }
};

// Closes the request channel when the worker ends: waiting requests see
// their reply dropped.
struct ChannelHold {
  // Stays false in a run that found the channel already registered, so that its end does not close
  // the channel for the run that owns it.
  bool owner = false;
  ~ChannelHold() {
    if (!owner) return;
    // Lives outside the locked scope, so the promises are destroyed, and their waiters woken, only
    // after the mutex is free.
    std::deque<std::shared_ptr<std::promise<Report>>> dropped;
    {
      std::lock_guard lock(inbox().mutex);
      // Closing and emptying share one lock with sync_now: a request either got in before and is
      // dropped here, or finds the channel closed.
      inbox().open = false;
      dropped.swap(inbox().requests);
    }
  }
};

struct Switches {
  bool commit = true;
  bool push = false;
};
// Called again for each pull, refresh and fast tick rather than kept from start-up. A config that
// fails to load gives the defaults: commit on, push off.
Switches load_switches() {
  auto config = config_service::load_config();
  if (!config) return {};
  return {config->vault_sync_commit, config->vault_sync_push};
}

// The daemon program's own path, for the hook; its process name without one.
std::string hook_program() {
  auto exe = bundled_programs::current_executable();
  if (exe && !exe->empty()) return exe->string();
  return "quillmere_daemon";
}

// ---- indexing pulled notes ------------------------------------------------------------

struct BatchResult {
  // Each note handled adds one to exactly one of these, so after a batch they sum to its size.
  std::uint64_t indexed = 0, removed = 0, failed = 0;
  std::optional<std::string> first_failure;
};

BatchResult index_pulled_files(const std::vector<fs::path>& notes, const RegistryIndex& index) {
  BatchResult out;
  for (const auto& note : notes) {
    std::error_code ec;
    // Decided by the path alone, which also works for a note that is no longer on disk.
    const bool entity = is_entity_note_path(note);
    Status done;
    if (!fs::exists(note, ec)) {
      // The pull deleted or moved the note: its rows go with it.
      done = entity ? registry::delete_entity(index, note)
                    : registry::delete_item(index, note);
      if (done) {
        ++out.removed;
        continue;
      }
    } else {
      done = entity ? registry::upsert_entity(index, note)
                    : registry::upsert_item(index, note);
      if (done) {
        ++out.indexed;
        continue;
      }
    }
    // Both success branches continue, so only a failed registry call gets here. The notes after it
    // are still handled.
    ++out.failed;
    if (!out.first_failure)
      out.first_failure = fmt::format("{}: {}", note.string(), done.error().message());
  }
  return out;
}

// A change below the vault. Any makes the last status stale; one outside the
// repository's own files also starts the quiet period again. A folder made
// at the vault root is watched from then on, unless hidden (those are
// mostly ignored; changes in one git tracks show at the hourly status).
void on_watch_event(VaultChanges& changes, const fs::path& root, const file_watch::Event& event) {
  // Set before the .git check below, so a commit or checkout made by hand also makes the last
  // status stale.
  changes.since_status = true;
  // One .git component in any path ends the handling here. The worker's own commits touch the
  // repository's files, and counting those as changes would start a new quiet period after each
  // commit.
  for (const auto& path : event.paths)
    for (const auto& part : path)
      if (part == ".git") return;
  if (event.folder && event.paths.size() == 1 && event.paths.front().parent_path() == root) {
    const fs::path& folder = event.paths.front();
    std::error_code ec;
    // Links are not followed, so a link to a folder is treated as no folder, as in watch_vault. A
    // folder that is gone leaves the set, so making it again adds a new watch; one already in the
    // set is not watched twice.
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
      changes.top_folders.erase(folder.filename());
    else if (!folder.filename().string().starts_with('.') &&
             changes.top_folders.insert(folder.filename()).second)
      (void)changes.watcher->watch(folder, file_watch::Depth::Recursive);
  }
  std::lock_guard lock(inbox().mutex);
  inbox().changed = true;
  inbox().wake.notify_all();
}

// Watches what a status would show: the folders at the vault root that git
// does not ignore (with "Registry" and "Notes", which are always watched),
// the root itself, and the repository's HEAD, index and branches.
void watch_vault(VaultChanges& changes, const VaultRepo& repo) {
  fs::path root = repo.root().lexically_normal();
  // A root given as "/v/" keeps its slash when normalized and so has no filename. parent_path
  // turns it into "/v", which equals the parent path of "/v/Notes" in the comparisons here and in
  // on_watch_event.
  if (!root.has_filename()) root = root.parent_path();
  // The callback copies root but refers to changes, so changes must outlive the thread that runs
  // the watcher.
  auto watcher = file_watch::Watcher::create(
      [&changes, root](const file_watch::Event& e) { on_watch_event(changes, root, e); });
  if (!watcher) {
    logger()->error(
        "vault-sync: cannot create a file watcher: {} — commits will only follow the slow tick",
        watcher.error().display());
    return;
  }
  bool complete = true;
  auto watch = [&](const fs::path& dir, file_watch::Depth depth, std::string_view what) {
    if (depth == file_watch::Depth::Recursive && dir.parent_path() == root)
      changes.top_folders.insert(dir.filename());
    if (auto watched = watcher->watch(dir, depth); !watched) {
      logger()->warn("vault-sync: cannot watch {}{}: {}", what, dir.string(),
                     watched.error().display());
      // A folder made later is watched then.
      std::error_code ec;
      // A folder that does not exist leaves the coverage complete. One that exists, or whose
      // existence cannot be told, does not, and from then on each status is read afresh.
      if (fs::exists(dir, ec) || ec) complete = false;
    }
  };
  for (const char* folder : {"Registry", "Notes"})
    watch(root / folder, file_watch::Depth::Recursive, "");
  std::error_code ec;
  // The error-code forms keep an unreadable root from throwing: the loop ends and the coverage
  // counts as incomplete.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // is_directory alone would accept a link to a folder, so links are ruled out separately. The
    // .git folder gets its own watches further down.
    if (name == ".git" || it->is_symlink(kind) || !it->is_directory(kind)) continue;
    // Ignored folders enter the set as well, without a watch. A later event on one that is still
    // there then does not make on_watch_event watch it.
    changes.top_folders.insert(name);
    // The slash marks the name as a folder, so that a pattern such as "Media/", which git applies
    // to folders only, can match.
    if (name != "Registry" && name != "Notes" && !vault_repo::is_ignored(repo, name + "/"))
      watch(it->path(), file_watch::Depth::Recursive, "");
  }
  if (ec) complete = false;
  watch(root, file_watch::Depth::Folder, "the vault root ");
  const fs::path git_dir = vault_repo::git_dir(repo);
  // Git replaces HEAD and the index by renaming a lock file over them, so the folder is watched
  // and not the single files.
  watch(git_dir, file_watch::Depth::Folder, "the repository folder ");
  watch(git_dir / "refs", file_watch::Depth::Recursive, "the repository's branches ");
  changes.watcher = std::move(*watcher);
  changes.complete = complete;
  // What changed before the watches were set is not known.
  changes.since_status = true;
}

// ---- the worker -----------------------------------------------------------------------------

class Worker {
 public:
  Worker(WorkerInputs inputs, VaultRepo repo, VaultChanges& changes)
      : in_(std::move(inputs)),
        repo_(std::move(repo)),
        changes_(changes),
        hook_program_(hook_program()) {}

  Status start();
  void loop(std::stop_token stop);

 private:
  void fast_tick();
  void slow_tick();
  void pull_wakeup();
  void serve(std::promise<Report>& reply);
  std::vector<std::string> pull_once();
  // Read afresh, or (`Reuse::IfUnchanged`) the last status again while the
  // watcher saw nothing change since it was read.
  enum class Reuse { No, IfUnchanged };
  Result<VaultRepoStatus> repo_status(Reuse reuse = Reuse::No);
  void refresh(Reuse reuse = Reuse::No);
  // Gives back what the repository's caches and the freed heap hold after
  // a pass that read the vault.
  void release_memory();
  void publish() { publish_snapshot(snapshot_); }
  void record_conflict_copies(const std::vector<std::string>& copies);
  void emit(std::string_view event, nlohmann::json payload) {
    if (in_.events) in_.events->emit(event, std::move(payload));
  }
  void index(std::vector<std::string> paths) {
    if (!paths.empty())
      (void)spawn_index_pulled(std::move(paths), in_.vault_root, in_.with_index, in_.events,
                               in_.timings.index_pause);
  }
  // Refused makes push_with_retry pull and try once more. Only Failed fills the failure argument
  // of push_once.
  enum class PushOutcome { Pushed, NoRemote, Refused, Failed };
  PushOutcome push_once(std::optional<Error>& failure);
  void push_with_retry();
  // No time at all counts as long ago, so a first warning or a first push is not held back. With a
  // span of 60 s, a time exactly 60 s ago is old enough.
  static bool older_than(const std::optional<Clock::time_point>& at,
                         std::chrono::milliseconds span) {
    return !at || Clock::now() - *at >= span;
  }

  WorkerInputs in_;
  VaultRepo repo_;
  VaultChanges& changes_;
  std::string hook_program_;
  // The last reading of the repository: its status, and what a commit of
  // it stages, so that a cycle walks the working tree once.
  std::optional<vault_repo::WorkingChanges> last_reading_;
  std::optional<Clock::time_point> last_status_at_;
  // Set by repo_status when it really reads, so that release_memory has work to do at the end of
  // that turn.
  bool read_vault_ = false;
  // The worker's own copy, changed without a lock. Other threads see it only through publish.
  VaultSyncSnapshot snapshot_;
  Switches switches_;
  bool sync_now_push_ = false;
  // Empty until the hook was set once. Empty differs from both switch values, so the first tick
  // that gets as far as the hook sets it.
  std::optional<bool> applied_hook_switch_;
  // Empty means that it has not happened or no longer matters. last_change_ starts the quiet
  // period and is cleared by a commit or by a status that shows nothing to commit or resolve.
  std::optional<Clock::time_point> last_change_, paused_since_, last_pause_warning_,
      last_lock_warning_, last_push_failure_;
  std::uint32_t tick_count_ = 0;
};

Result<VaultRepoStatus> Worker::repo_status(Reuse reuse) {
  // Cleared before the reading and not after it: a change that lands while the status is being
  // read sets the flag again, and the next call reads afresh.
  const bool changed = changes_.since_status.exchange(false);
  if (reuse == Reuse::IfUnchanged && !changed && changes_.seen_all() && last_reading_ &&
      !older_than(last_status_at_, kStatusAnywayEvery))
    return last_reading_->status;
  read_vault_ = true;
  auto reading = vault_repo::read_changes(repo_);
  if (!reading) {
    // The old reading must go too. The flag above is already cleared, so a kept reading could be
    // handed out next time as if it were current.
    last_reading_.reset();
    return std::unexpected(std::move(reading.error()));
  }
  last_reading_ = std::move(*reading);
  last_status_at_ = Clock::now();
  return last_reading_->status;
}

void Worker::refresh(Reuse reuse) {
  auto s = load_switches();
  snapshot_.commit_enabled = s.commit;
  snapshot_.push_enabled = s.push;
  // When the status cannot be read, the snapshot keeps its previous repository numbers.
  if (auto status = repo_status(reuse)) snapshot_.repo = std::move(*status);
  // A copy the person has dealt with (removed) is no longer reported.
  std::erase_if(snapshot_.conflict_copies, [&](const SavedConflictCopy& saved) {
    return file_text::is_missing(in_.vault_root / fs::path(saved.copy));
  });
}

void Worker::record_conflict_copies(const std::vector<std::string>& copies) {
  const std::string at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
  auto& listed = snapshot_.conflict_copies;
  // The folder's name and its slash. Cutting them off a copy's path leaves the path of the note
  // inside the vault.
  const std::size_t prefix = vault_walk::kSyncConflictsFolder.size() + 1;
  for (const auto& copy : copies) {
    // A path no longer than the prefix would leave an empty note name.
    if (!vault_walk::is_sync_conflict_copy(copy) || copy.size() <= prefix) continue;
    SavedConflictCopy saved{copy.substr(prefix), copy, at};
    logger()->warn("vault-sync: a conflict copy of {} was saved as {} — compare it with the note",
                   saved.note, (in_.vault_root / fs::path(copy)).string());
    // A copy saved again under the same path moves to the end with a new time instead of being
    // listed twice.
    std::erase_if(listed, [&](const SavedConflictCopy& old) { return old.copy == copy; });
    listed.push_back(std::move(saved));
  }
  // New entries go at the end, so the oldest are cut from the front: with 53 listed, the first 3
  // go.
  if (listed.size() > kConflictCopiesListed)
    listed.erase(listed.begin(),
                 listed.begin() + static_cast<std::ptrdiff_t>(listed.size() - kConflictCopiesListed));
}

void Worker::release_memory() {
  if (!std::exchange(read_vault_, false)) return;
  // The caches are dropped before the trim, so that the memory they free can go back to the system
  // with the rest.
  vault_repo::drop_caches(repo_);
  ::malloc_trim(0);
}

Status Worker::start() {
  // Written before the watches and the first status, because both go by what git ignores: an
  // ignored folder such as Media gets no watch.
  write_default_gitignore(in_.vault_root);
  if (auto rule = vault_repo::ensure_merge_rule(repo_); !rule)
    logger()->warn("vault-sync: could not set the merge rule for files the app regenerates: {}",
                   rule.error().display());
  keep_app_files_out_of_git(repo_);
  // Watched before the first status: what that status reads stays good
  // until the watcher sees a change.
  watch_vault(changes_, repo_);
  // Only this step can fail the start. Trouble with the ignore file, the merge rule or the watches
  // is logged, and the worker goes on.
  snapshot_.repo = QM_TRY(repo_status());
  snapshot_.commit_enabled = true;
  snapshot_.push_enabled = false;
  refresh();
  publish();
  return {};
}

Worker::PushOutcome Worker::push_once(std::optional<Error>& failure) {
  auto pushed = vault_repo::push(repo_);
  if (!pushed) {
    if (vault_repo::is_push_refused(pushed.error())) return PushOutcome::Refused;
    failure = std::move(pushed.error());
    return PushOutcome::Failed;
  }
  // Success holding false means there was no remote to push to. It is not recorded as an error and
  // starts no back-off.
  if (!*pushed) return PushOutcome::NoRemote;
  const std::string at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
  logger()->info("vault-sync: pushed (remote caught up)");
  snapshot_.last_push_at = at;
  snapshot_.last_error.reset();
  emit("vault-sync-pushed", {{"pushed_at", at}});
  return PushOutcome::Pushed;
}

// Pushes once and, after a refusal, pulls and pushes once more. A second refusal is recorded and
// left for later, so a remote that keeps moving cannot hold the worker in a loop.
void Worker::push_with_retry() {
  std::optional<Error> failure;
  PushOutcome outcome = push_once(failure);
  // Indexed at the end whatever the push came to, because these changes are already on disk.
  std::vector<std::string> pulled;
  if (outcome == PushOutcome::Refused) {
    logger()->info("vault-sync: push refused (remote moved) — pulling first");
    pulled = pull_once();
    // pull_once returns only paths, so whether it left conflicts has to be asked of the
    // repository.
    auto status = repo_status();
    if (status && status->conflicts > 0) {
      outcome = PushOutcome::Failed;
      failure = Error("pull before push left conflicts; not pushing");
    } else {
      outcome = push_once(failure);
    }
  }
  switch (outcome) {
    case PushOutcome::Pushed:
      last_push_failure_.reset();
      break;
    case PushOutcome::NoRemote:
      break;
    case PushOutcome::Refused:
      snapshot_.last_error = "push: refused twice — remote still ahead";
      // The push checks in the fast tick wait out push_back_off from this moment. A push directly
      // after a new commit does not wait for it.
      last_push_failure_ = Clock::now();
      break;
    case PushOutcome::Failed:
      snapshot_.last_error = fmt::format("push: {}", failure ? failure->display() : std::string());
      last_push_failure_ = Clock::now();
      break;
  }
  index(std::move(pulled));
}

// Commits local edits if allowed, fetches, merges, and returns the changed paths for the caller to
// index. An empty list can mean paused, failed or nothing new; when something went wrong, the
// reason is in the snapshot's last_error.
std::vector<std::string> Worker::pull_once() {
  if (auto op = vault_repo::operation_in_progress(repo_)) {
    snapshot_.last_error = fmt::format("paused: {} in progress in the vault", *op);
    return {};
  }
  // Comes before the changes are read below, so that the app's own files are out of git by the
  // time a commit is made.
  keep_app_files_out_of_git(repo_);
  const Switches s = load_switches();
  if (s.commit) {
    // Local edits go into a commit first, so that the pull can merge them as history. If the
    // commit fails, the pull is still tried.
    auto reading = vault_repo::read_changes(repo_);
    // A reading that failed gives an empty list, and the commit is skipped as if nothing had
    // changed.
    const std::vector<std::string> paths = reading ? reading->paths : std::vector<std::string>{};
    if (!paths.empty()) {
      auto committed = vault_repo::commit_changes(repo_, *reading, commit_message(paths));
      if (!committed) {
        logger()->warn("vault-sync: could not commit before pulling: {}",
                       committed.error().display());
      } else if (*committed) {
        logger()->info("vault-sync: committed {} ({} file(s)) before pulling",
                       short_id(**committed), paths.size());
        snapshot_.last_commit_at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
      }
    }
  }
  std::optional<std::string> head_before;
  // Read after the commit above, so that the local commit is not itself counted among the pulled
  // paths.
  if (auto status = repo_status()) head_before = status->head;
  auto fetched = vault_repo::fetch(repo_);
  if (!fetched) {
    snapshot_.last_error = fmt::format("fetch: {}", fetched.error().display());
    refresh();
    return {};
  }
  // Ends the pull without a merge and leaves last_error and last_pull_at as they were.
  if (!*fetched) {
    refresh();
    return {};
  }
  std::vector<std::string> pulled;
  auto outcome = vault_repo::pull(
      repo_, s.commit ? vault_repo::CommitBlocking::Allowed : vault_repo::CommitBlocking::Refused);
  auto paths_to = [&](const std::string& head) {
    // Without the earlier head there is nothing to compare with: the pull stands, but no paths are
    // reported and so none are indexed. A failed comparison has the same effect.
    if (!head_before) return std::vector<std::string>{};
    return vault_repo::changed_between(repo_, *head_before, head)
        .value_or(std::vector<std::string>{});
  };
  if (!outcome) {
    logger()->warn("vault-sync: pull not done — {}", outcome.error().display());
    snapshot_.last_error = fmt::format("merge: {}", outcome.error().display());
  } else if (auto* updated = std::get_if<vault_repo::PullUpdated>(&*outcome)) {
    snapshot_.last_pull_at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    snapshot_.last_error.reset();
    pulled = paths_to(updated->head);
    logger()->info("vault-sync: fast-forwarded to {} — {} path(s) changed", short_id(updated->head),
                   pulled.size());
    record_conflict_copies(updated->conflict_copies);
  } else if (auto* merged = std::get_if<vault_repo::PullMerged>(&*outcome)) {
    snapshot_.last_pull_at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    snapshot_.last_error.reset();
    pulled = paths_to(merged->commit);
    logger()->info("vault-sync: merged {} — {} file(s) resolved by rule, {} path(s) changed",
                   short_id(merged->commit), merged->rewritten.size(), pulled.size());
    record_conflict_copies(merged->conflict_copies);
  } else if (auto* conflicts = std::get_if<vault_repo::PullConflicts>(&*outcome)) {
    // Conflicts still move last_pull_at, but last_error is set as well, and no paths are returned
    // for indexing.
    snapshot_.last_pull_at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    std::vector<std::string> parts;
    for (const auto& [path, reason] : conflicts->entries) {
      logger()->warn("vault-sync: {} needs a person — {}", path, reason);
      parts.push_back(fmt::format("{} ({})", path, reason));
    }
    snapshot_.last_error =
        fmt::format("{} file(s) need a person: {}", parts.size(), fmt::join(parts, "; "));
  } else {
    // The remaining outcome only moves the time. An earlier last_error stays in the snapshot.
    snapshot_.last_pull_at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
  }
  refresh();
  return pulled;
}

void Worker::pull_wakeup() {
  // Cleared before the pull, so that a request arriving during it sets the flag again and is not
  // lost.
  pull_requested.store(false);
  index(pull_once());
  publish();
}

void Worker::slow_tick() {
  // Goes by the switch as last stored in the snapshot. With pushing off there is no periodic pull,
  // though a wake-up still pulls.
  if (!snapshot_.push_enabled) return;
  index(pull_once());
  publish();
}

// Stands aside while a git operation is open, then takes a waiting pull, then applies the
// switches, and only after these commits and pushes. The early returns keep that order: a later
// step runs only when no earlier one claimed the tick.
void Worker::fast_tick() {
  const auto now = Clock::now();
  if (auto op = vault_repo::operation_in_progress(repo_)) {
    // Keeps the moment the pause was first seen, from which each later warning counts its minutes.
    if (!paused_since_) paused_since_ = now;
    // Empty at the first paused tick, so the first warning comes at once and later ones are
    // pause_warning apart.
    if (older_than(last_pause_warning_, in_.timings.pause_warning)) {
      const auto minutes =
          std::chrono::duration_cast<std::chrono::minutes>(now - *paused_since_).count();
      logger()->warn(
          "vault-sync: paused — {} is in progress in {} ({} min). Nothing is committed, pulled or pushed until it is finished or aborted; the app's own edits wait in the working tree.",
          *op, in_.vault_root.string(), minutes);
      snapshot_.last_error =
          fmt::format("paused: {} in progress in the vault for {} min", *op, minutes);
      last_pause_warning_ = now;
      publish();
    }
    return;
  }
  if (paused_since_) {
    paused_since_.reset();
    last_pause_warning_.reset();
    logger()->info("vault-sync: the vault's git operation ended — resuming");
    snapshot_.last_error.reset();
    // The end of the operation counts as a change, so the files it left get a full quiet period
    // before they are committed.
    last_change_ = now;
  }
  // The pull takes the rest of this tick. It makes its own commit first when commits are switched
  // on, without waiting for the quiet period.
  if (pull_requested.exchange(false)) {
    index(pull_once());
    publish();
    return;
  }
  switches_ = load_switches();
  // Compares with the value last applied, not last seen: a failed attempt leaves them unequal, and
  // the next tick that gets here tries again.
  if (applied_hook_switch_ != switches_.push) {
    if (auto hook = vault_repo::ensure_pre_rebase_hook(repo_, switches_.push, hook_program_); hook)
      applied_hook_switch_ = switches_.push;
    else
      logger()->warn("vault-sync: could not set the vault's pre-rebase hook: {}",
                     hook.error().display());
  }
  std::optional<Clock::duration> quiet;
  if (last_change_) quiet = now - *last_change_;
  // False when no change is waiting. With a quiet time of 30 s, a change 12 s ago gives false, and
  // each further change starts the 30 s again.
  const bool quiet_passed = quiet && *quiet >= in_.timings.quiet;
  // With refresh_every_ticks at 5, the counter reaches 5 on the fifth tick, 5 > 4 holds, and it
  // starts again at 0. A changed switch refreshes at once.
  if (snapshot_.commit_enabled != switches_.commit || snapshot_.push_enabled != switches_.push ||
      ++tick_count_ > in_.timings.refresh_every_ticks - 1) {
    tick_count_ = 0;
    refresh(Reuse::IfUnchanged);
    publish();
  }
  // After a held index lock, both committing and pushing wait out lock_back_off. The refreshes
  // above go on.
  if (last_lock_warning_ && !older_than(last_lock_warning_, in_.timings.lock_back_off)) return;
  const bool push_due = switches_.push && snapshot_.repo.ahead > 0 &&
                        snapshot_.repo.conflicts == 0 &&
                        older_than(last_push_failure_, in_.timings.push_back_off);
  // Decided from the snapshot and the clock, so an idle tick ends here without asking for a
  // status.
  if (!(snapshot_.repo.conflicts > 0 || push_due || quiet_passed)) return;

  auto status = repo_status(Reuse::IfUnchanged);
  if (!status) {
    snapshot_.last_error = fmt::format("status: {}", status.error().message());
    refresh();
    publish();
    return;
  }
  // With nothing to commit or resolve the quiet period is over, and later ticks do not ask for a
  // status on its account until a file changes.
  if (status->dirty == 0 && status->conflicts == 0) last_change_.reset();
  if (status->conflicts > 0) {
    // An error already shown stays. This also keeps each later tick from refreshing and publishing
    // for the same conflict.
    if (!snapshot_.last_error) {
      snapshot_.last_error =
          fmt::format("{} conflicted file(s) — not committing until resolved", status->conflicts);
      refresh();
      publish();
    }
  } else if (status->dirty > 0 && switches_.commit && quiet_passed) {
    // The status above came with what to stage: nothing is walked again.
    // The commit makes that reading stale.
    vault_repo::WorkingChanges reading = std::move(*last_reading_);
    // An optional that was moved from still counts as filled. Without the reset, the next status
    // could be served from the emptied reading.
    last_reading_.reset();
    const std::vector<std::string>& paths = reading.paths;
    auto committed = vault_repo::commit_changes(repo_, reading, commit_message(paths));
    if (!committed) {
      const std::string text = committed.error().display();
      if (vault_repo::is_index_locked(committed.error())) {
        logger()->warn(
            "vault-sync: cannot commit — {} is held. {} file(s) are waiting and nothing will be recorded until it goes. If no git command is running in this folder and no second daemon is serving it, remove that file. Retrying in {}s.",
            (in_.vault_root / ".git/index.lock").string(), status->dirty,
            std::chrono::duration_cast<std::chrono::seconds>(in_.timings.lock_back_off).count());
        last_lock_warning_ = Clock::now();
      }
      // last_change_ is kept after a failure, so the quiet period still counts as passed and the
      // commit is tried again: at the next tick, or after lock_back_off when the lock was held.
      snapshot_.last_error = fmt::format("commit: {}", text);
    } else if (!*committed) {
      // Success without a commit id means there was nothing to record, so the change is done with.
      last_change_.reset();
    } else {
      logger()->info("vault-sync: committed {} ({} file(s))", short_id(**committed), paths.size());
      snapshot_.last_commit_at = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
      last_lock_warning_.reset();
      snapshot_.last_error.reset();
      last_change_.reset();
      emit("vault-sync-committed", {{"files", paths.size()}});
      if (switches_.push) push_with_retry();
    }
    tick_count_ = 0;
    refresh();
    publish();
  }
  if (!switches_.push) return;
  // The commit and push above may have changed the counts. If this status fails, the one from
  // before them is used.
  auto again = repo_status(Reuse::IfUnchanged);
  const VaultRepoStatus& current = again ? *again : *status;
  // Covers commits this tick did not make, such as the person's own, or those left by a failed
  // push once its back-off has passed.
  if (current.ahead > 0 && current.conflicts == 0 &&
      older_than(last_push_failure_, in_.timings.push_back_off)) {
    push_with_retry();
    refresh();
    publish();
  }
}

// Does a whole sync for one sync_now caller: pull, push, then the report. With pushing off it
// neither pulls nor pushes; it refreshes the status, and the report says that pushing is off.
void Worker::serve(std::promise<Report>& reply) {
  const Switches s = load_switches();
  snapshot_.commit_enabled = s.commit;
  snapshot_.push_enabled = s.push;
  sync_now_push_ = s.push;
  if (auto op = vault_repo::operation_in_progress(repo_)) {
    snapshot_.last_error = fmt::format("paused: {} in progress in the vault", *op);
  } else if (s.push) {
    // Cleared first, so that an error found after the pull belongs to this request. Any such error
    // keeps the push from running.
    snapshot_.last_error.reset();
    auto first = pull_once();
    if (!snapshot_.last_error) push_with_retry();
    index(std::move(first));
  }
  refresh();
  publish();
  // A caller whose wait ran out does not make set_value throw, as the promise still holds the
  // shared state. A promise that was already answered would.
  try {
    reply.set_value(Report{sync_now_outcome(sync_now_push_, snapshot_), snapshot_});
  } catch (const std::future_error&) {
  }
}

void Worker::loop(std::stop_token stop) {
  auto& box = inbox();
  // The wait below does not watch the stop token, so a stop has to wake it. Taking the lock keeps
  // the notice from falling between the check and the sleep.
  std::stop_callback wake_on_stop(stop, [&box] {
    std::lock_guard lock(box.mutex);
    box.wake.notify_all();
  });
  // Start-up counts as a change, so edits made while the daemon was not running are committed
  // after one quiet period.
  last_change_ = Clock::now();
  auto next_fast = Clock::now();
  // Both ticks are due at once and the slow one is tested first, so without a request or wake-up
  // the first turn is a slow tick.
  auto next_slow = Clock::now();
  while (!stop.stop_requested()) {
    bool changed = false, wakeup = false;
    std::shared_ptr<std::promise<Report>> request;
    {
      std::unique_lock lock(box.mutex);
      box.wake.wait_until(lock, std::min(next_fast, next_slow), [&] {
        return stop.stop_requested() || box.changed || box.pull_wakeup || !box.requests.empty();
      });
      changed = std::exchange(box.changed, false);
      // A request leaves a waiting wake-up in its flag and further requests in the queue. The
      // wait's condition then holds at once, and the next turn starts without sleeping.
      if (!box.requests.empty()) {
        request = std::move(box.requests.front());
        box.requests.pop_front();
      } else {
        wakeup = std::exchange(box.pull_wakeup, false);
      }
    }
    if (stop.stop_requested()) break;
    // A change does no work by itself; it moves the start of the quiet period, and a later fast
    // tick commits.
    if (changed) last_change_ = Clock::now();
    const auto now = Clock::now();
    if (request) {
      serve(*request);
    } else if (wakeup) {
      pull_wakeup();
    } else if (now >= next_slow) {
      // Counted from now and not from the missed time, so ticks held up by a long pull do not pile
      // up.
      next_slow = now + in_.timings.slow_tick;
      slow_tick();
    } else if (now >= next_fast) {
      next_fast = now + in_.timings.fast_tick;
      fast_tick();
    }
    release_memory();
  }
}

}  // namespace

// ---- meeting points -------------------------------------------------------------------------

std::optional<VaultSyncSnapshot> status_snapshot() {
  auto& slot = snapshot_slot();
  // Does not wait: while a publish holds the slot the caller gets nothing, the same answer as
  // before the first publish.
  std::shared_lock lock(slot.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return slot.snapshot;
}

void publish_snapshot(const VaultSyncSnapshot& snapshot) {
  auto& slot = snapshot_slot();
  std::unique_lock lock(slot.mutex);
  slot.snapshot = snapshot;
}

// Only asks, and returns at once without a result. With no worker running, the flags stay set and
// a worker started later finds them.
void request_sync_now() {
  pull_requested.store(true);
  std::lock_guard lock(inbox().mutex);
  inbox().pull_wakeup = true;
  inbox().wake.notify_all();
}

// Queues a request and waits for the worker's report. Gives 200 with the report, or 503 with a
// reason when there is no open channel, the wait ran out or the request was dropped.
SyncNowResult sync_now(std::chrono::milliseconds wait) {
  auto failure = [](std::string outcome) {
    return SyncNowResult{503, {std::move(outcome), std::nullopt}};
  };
  auto reply = std::make_shared<std::promise<Report>>();
  auto answer = reply->get_future();
  {
    std::lock_guard lock(inbox().mutex);
    if (!inbox().registered) return failure("vault sync is not running in this daemon");
    if (!inbox().open) return failure("vault sync has stopped");
    inbox().requests.push_back(reply);
    inbox().wake.notify_all();
  }
  // From here on the queue, or the worker, must hold the only reference. If the worker ends, the
  // promise is then destroyed and the wait below stops early instead of running its full time.
  reply.reset();
  std::future_status ready;
  {
    task_pool::BlockingSection blocked;
    ready = answer.wait_for(wait);
  }
  if (ready != std::future_status::ready)
    return failure(
        fmt::format("no answer within {}s; the sync may still finish, see /status.vault_sync",
                    std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
  // A dropped promise makes the future ready too, and get then throws instead of returning a
  // report.
  try {
    return SyncNowResult{200, answer.get()};
  } catch (const std::future_error&) {
    return failure("vault sync dropped the request");
  }
}

// An error wins over the counts, and the counts over "Synced": 2 ahead and 0 behind reads as 2 not
// pushed, 0 not pulled. Conflict copies are added to whichever sentence won, but not when pushing
// is off.
std::string sync_now_outcome(bool push_enabled, const VaultSyncSnapshot& snapshot) {
  if (!push_enabled) return std::string(vault_sync_records::kPushOffOutcome);
  std::string outcome;
  if (snapshot.last_error)
    outcome = fmt::format("Not synced: {}", *snapshot.last_error);
  else if (snapshot.repo.ahead > 0 || snapshot.repo.behind > 0)
    outcome = fmt::format("Partly synced: {} commit(s) not pushed, {} not pulled.",
                          snapshot.repo.ahead, snapshot.repo.behind);
  else
    outcome = fmt::format(
        "Synced: this vault and the remote are at the same commit; {} file(s) left uncommitted.",
        snapshot.repo.dirty);
  if (snapshot.conflict_copies.empty()) return outcome;
  std::vector<std::string> copies;
  for (const auto& copy : snapshot.conflict_copies)
    copies.push_back(fmt::format("{} (of {})", copy.copy, copy.note));
  return fmt::format("{} Conflict copies saved, to compare with their notes: {}.", outcome,
                     fmt::join(copies, ", "));
}

// ---- steps ----------------------------------------------------------------------------------

std::string commit_message(const std::vector<std::string>& paths) {
  if (paths.empty()) return "vault-sync: no files";
  // Counted by top folder: Registry/x/a.md, Notes/b.md and c.txt give "3 file(s) — 1 in Registry,
  // 1 in Notes, 1 elsewhere".
  std::size_t registry = 0, notes = 0, elsewhere = 0;
  for (const auto& path : paths) {
    auto slash = path.find('/');
    std::string_view first = std::string_view(path).substr(0, slash);
    // Without a slash, first is the whole path. Testing this case first counts a plain file named
    // Registry at the root as elsewhere.
    if (slash == std::string::npos) {
      ++elsewhere;
    } else if (first == "Registry") {
      ++registry;
    } else if (first == "Notes") {
      ++notes;
    } else {
      ++elsewhere;
    }
  }
  std::vector<std::string> parts;
  if (registry > 0) parts.push_back(fmt::format("{} in Registry", registry));
  if (notes > 0) parts.push_back(fmt::format("{} in Notes", notes));
  if (elsewhere > 0) parts.push_back(fmt::format("{} elsewhere", elsewhere));
  return fmt::format("vault-sync: {} file(s) — {}", paths.size(), fmt::join(parts, ", "));
}


// Needs exactly three parts after Registry, with a known kind just before the file name:
// Registry/x/people/a.md passes, Registry/people/a.md has only two and does not.
bool is_entity_note_path(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    parts.push_back(part.string());
  // Searched from the end, so a vault that itself lies below a folder named Registry is judged by
  // the innermost one.
  auto last = std::find(parts.rbegin(), parts.rend(), "Registry");
  if (last == parts.rend()) return false;
  const auto after = static_cast<std::size_t>(std::distance(parts.rbegin(), last));
  if (after != 3) return false;
  // Registry and the three parts after it make at least four, so this index exists.
  const std::string& kind = parts[parts.size() - 2];
  return kind == "people" || kind == "places" || kind == "events" || kind == "groups" ||
         kind == "sources";
}

// Feeds both the default .gitignore and the ignore block set by keep_app_files_out_of_git. The
// entry ending in a slash stands for a folder.
const std::vector<std::string>& phone_documents() {
  static const std::vector<std::string> documents = {
      "Notes/transcriptions/inbox.md", "Notes/questions/inbox.md", "Notes/status/vault.md",
      "Notes/questions/reviews/"};
  return documents;
}

std::string default_gitignore_text() {
  std::string text =
      "# Managed by the app. Media stays on the Mac that made it; transcripts travel.\n"
      "Media/\n.DS_Store\n.obsidian/\n.tmp/\n.private/\n.claude/settings.local.json\n"
      "# Phone documents: regenerated on each Mac, carried to the phone by CloudKit.\n";
  for (const auto& doc : phone_documents())
    text += doc + "\n";
  text +=
      "# The vault's own config directory is per-Mac — except its CloudKit zone scope,\n"
      "# which IS the vault's identity and must be the same on every Mac.\n";
  // The edition's folder and the older versions' folder; once when both
  // carry one name.
  std::vector<std::string_view> hidden_folders = {vault_edition::kEditionHiddenFolder};
  if (vault_edition::kLegacyHiddenFolder != vault_edition::kEditionHiddenFolder)
    hidden_folders.push_back(vault_edition::kLegacyHiddenFolder);
  // Ignores the folder's contents and not the folder itself: git does not look inside an ignored
  // folder, and the exception for sync-zone would then have no effect.
  for (std::string_view hidden : hidden_folders)
    text += fmt::format("{0}/*\n!{0}/sync-zone\n", hidden);
  return text;
}

void write_default_gitignore(const fs::path& vault_root) {
  const fs::path path = vault_root / ".gitignore";
  if (!file_text::is_missing(path)) return;
  const std::string text = default_gitignore_text();
  // The x makes the open fail if the file appeared after the check above, so an existing file is
  // not overwritten.
  FILE* file = std::fopen(path.c_str(), "wx");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed after a short write too. A failure while
  // closing also counts as not written.
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (ok)
    logger()->info("vault-sync: wrote a default .gitignore into {}", vault_root.string());
  else
    logger()->warn("vault-sync: could not write {}: {}", path.string(), std::strerror(errno));
}

void keep_app_files_out_of_git(const VaultRepo& repo) {
  // A copy, because phone_documents returns one shared list and more patterns are added here.
  std::vector<std::string> patterns = phone_documents();
  for (auto& pattern : round_permissions::git_ignore_patterns(repo.root())) patterns.push_back(std::move(pattern));
  auto removed = vault_repo::ensure_ignore_block(repo, patterns);
  if (!removed)
    logger()->warn("vault-sync: could not keep the phone documents out of git: {}",
                   removed.error().display());
  else if (*removed > 0)
    logger()->info(
        "vault-sync: {} phone document(s) taken out of git (kept on disk; each app writes its own)",
        *removed);
}

task_pool::JoinHandle<PulledIndexing> spawn_index_pulled(std::vector<std::string> paths,
                                                         const fs::path& vault_root,
                                                         WithIndex with_index,
                                                         std::shared_ptr<EventEmitter> events,
                                                         std::chrono::milliseconds pause) {
  std::vector<fs::path> notes;
  for (const auto& path : paths)
    if (fs::path(path).extension() == ".md" && !vault_walk::is_sync_conflict_copy(path))
      notes.push_back(vault_root / fs::path(path));
  // Counts all paths, not just the notes kept above: 10 paths with 3 images among them give 10
  // changed and at most 7 indexed.
  const std::uint64_t changed = paths.size();
  // The task owns what it uses, as it may run after the caller's arguments are gone. vault_root is
  // not needed any more, being already part of each path in notes.
  return task_pool::spawn([notes = std::move(notes), changed, with_index = std::move(with_index),
                           events = std::move(events), pause]() -> PulledIndexing {
    PulledIndexing total{changed, 0, 0, 0};
    std::optional<std::string> first_failure;
    for (std::size_t start = 0; start < notes.size(); start += kIndexBatch) {
      std::vector<fs::path> batch(
          notes.begin() + static_cast<std::ptrdiff_t>(start),
          notes.begin() + static_cast<std::ptrdiff_t>(std::min(notes.size(), start + kIndexBatch)));
      auto done = blocking::await_blocking_task([batch = std::move(batch), &with_index]() {
        BatchResult result;
        // Without an index the counters stay at zero, so the batch shows up neither as indexed nor
        // as failed.
        if (with_index)
          with_index([&](const RegistryIndex* index) {
            if (index != nullptr) result = index_pulled_files(batch, *index);
          });
        return result;
      });
      if (done) {
        total.indexed += done->indexed;
        total.removed += done->removed;
        total.failed += done->failed;
        if (!first_failure) first_failure = done->first_failure;
      }
      if (events) events->emit("timeline-updated", nlohmann::json::object());
      std::this_thread::sleep_for(pause);
    }
    logger()->info("vault-sync: {} path(s) pulled, {} indexed", total.changed, total.indexed);
    if (total.removed > 0)
      logger()->info("vault-sync: {} note(s) the pull deleted left the index", total.removed);
    if (first_failure)
      logger()->warn("vault-sync: {} pulled file(s) could not be indexed, the first: {}",
                     total.failed, *first_failure);
    // Sent once at the end, also when none of the paths was a note; indexed is then 0.
    if (events)
      events->emit("vault-sync-pulled", {{"changed", total.changed}, {"indexed", total.indexed}});
    return total;
  });
}

// Blocks until a stop is requested. Returns early, with the error, if the repository cannot be
// opened or the worker's start fails.
Status run(WorkerInputs inputs, std::stop_token stop) {
  logger()->info("vault-sync: starting for {}", inputs.vault_root.string());
  auto repo = QM_TRY(vault_repo::open(inputs.vault_root, inputs.git_program));
  // Made before the worker starts, so that each way out from here on, a failed start included,
  // closes the channel if this run owns it.
  ChannelHold hold;
  {
    std::lock_guard lock(inbox().mutex);
    if (!inbox().registered) {
      inbox().registered = true;
      inbox().open = true;
      hold.owner = true;
    }
  }
  // Declared before the worker and the watcher's thread because both refer to it. At the end they
  // go in reverse order: the thread is stopped and joined first, then the worker, then this.
  VaultChanges changes;
  Worker worker(inputs, std::move(repo), changes);
  QM_TRY(worker.start());
  std::jthread watcher;
  // The thread starts only after start has filled top_folders. From then on that thread alone uses
  // the set, which is why it has no lock.
  if (changes.watcher) {
    watcher = std::jthread([&changes](std::stop_token s) { changes.watcher->run(s); });
    pthread_setname_np(watcher.native_handle(), "vault-sync-watch");
  }
  worker.loop(stop);
  return {};
}

}  // namespace qm::vault_sync
