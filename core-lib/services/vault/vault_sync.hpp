#pragma once
// The vault sync worker: commits what the workers and agents wrote once the
// vault has been quiet for a while, pushes, pulls what other machines pushed
// (when the person switched pushing on), indexes the notes a pull brought
// in, and stays out of the way while the person runs a git operation of
// their own. Other parts of the daemon meet it at three process-wide points:
// the published snapshot, the pull request, and the sync-now requests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "records/vault_sync_records.hpp"
#include "records/vault_sync_snapshot.hpp"
#include "services/vault/vault_repo.hpp"
#include "utils/task_pool.hpp"

namespace qm {
class EventEmitter;
class RegistryIndex;
}  // namespace qm

namespace qm::vault_sync {

/// The worker's cadence.
struct Timings {
  std::chrono::milliseconds fast_tick{5'000};
  std::chrono::milliseconds slow_tick{300'000};
  std::chrono::milliseconds quiet{10'000};
  std::chrono::milliseconds push_back_off{120'000};
  std::chrono::milliseconds lock_back_off{600'000};
  std::chrono::milliseconds pause_warning{600'000};
  std::uint32_t refresh_every_ticks = 12;
  /// Pause between batches of pulled notes being indexed.
  std::chrono::milliseconds index_pause{50};
};

/// Runs `use` with the daemon's open index (null while there is none),
/// holding the index for the call.
using WithIndex = std::function<void(const std::function<void(const RegistryIndex*)>& use)>;

struct WorkerInputs {
  std::filesystem::path vault_root;
  std::shared_ptr<EventEmitter> events;
  WithIndex with_index;
  GitProgram git_program = GitProgram::WhenInstalled;
  Timings timings;
};

/// The worker: returns only with an error from its start-up, or when `stop`
/// fires.
Status run(WorkerInputs inputs, std::stop_token stop);

// ---- the process-wide meeting points --------------------------------------------

/// The last published snapshot; none before the first one or while one is
/// being published (never waits).
std::optional<VaultSyncSnapshot> status_snapshot();
void publish_snapshot(const VaultSyncSnapshot& snapshot);
/// Asks the worker to pull at once; does not wait.
void request_sync_now();

/// The answer of POST /vault-sync/now: 200 with the report, or 503 with an
/// outcome text alone.
struct SyncNowResult {
  int status = 200;
  vault_sync_records::SyncNowReport body;
};
inline constexpr std::chrono::seconds kSyncNowWait{280};
SyncNowResult sync_now(std::chrono::milliseconds wait = kSyncNowWait);
/// The one-line account of a sync-now request; the conflict copies the
/// snapshot lists (saved and not yet removed) are named at its end.
std::string sync_now_outcome(bool push_enabled, const VaultSyncSnapshot& snapshot);

// ---- steps --------------------------------------------------------------------------

/// "vault-sync: {} file(s) — {} in Registry, {} in Notes, {} elsewhere".
std::string commit_message(const std::vector<std::string>& paths);
/// A note under "Registry/<identity>/<people|places|events|groups|sources>/".
bool is_entity_note_path(const std::filesystem::path& path);
/// The ".gitignore" a vault without one gets.
std::string default_gitignore_text();
void write_default_gitignore(const std::filesystem::path& vault_root);
/// The phone documents each machine writes for its own phone.
const std::vector<std::string>& phone_documents();
/// Keeps the phone documents and this computer's round-permission ledger and
/// queue out of git (the managed .gitignore block), unless the vault's own
/// rules already do.
void keep_app_files_out_of_git(const VaultRepo& repo);

/// Indexes the Markdown notes among pulled paths on a task of its own (and
/// removes the rows of notes the pull deleted); "timeline-updated" after
/// each batch, "vault-sync-pulled" at the end. Answers the task so that
/// callers may wait; dropping it lets it run.
struct PulledIndexing {
  std::uint64_t changed = 0, indexed = 0, removed = 0, failed = 0;
};
task_pool::JoinHandle<PulledIndexing> spawn_index_pulled(
    std::vector<std::string> paths, const std::filesystem::path& vault_root, WithIndex with_index,
    std::shared_ptr<EventEmitter> events, std::chrono::milliseconds pause = Timings{}.index_pause);

}  // namespace qm::vault_sync
