#pragma once
// The vault's git repository: the daemon's handle on it and every operation
// the vault sync runs on it (status, commit, fetch and push, the merge of
// diverged histories, the sync plan, the pull, the managed ignore and
// attributes blocks and the pre-rebase hook). Local work goes through
// libgit2; fetch, push and moving the working tree during a pull go through
// the git program when one is installed (libgit2 otherwise).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "records/vault_sync_records.hpp"
#include "records/vault_sync_snapshot.hpp"
#include "utils/vault_walk.hpp"

namespace qm {

namespace vault_repo {
struct Handle;  // the libgit2 objects (vault_repo_git.hpp)
}

/// Whether the handle may run the git program.
enum class GitProgram {
  WhenInstalled,  // the program found in PATH at open, libgit2 without one
  Never,          // libgit2 alone
};

/// The daemon's handle on the vault repository. One caller at a time.
class VaultRepo {
 public:
  explicit VaultRepo(std::unique_ptr<vault_repo::Handle> handle);
  VaultRepo(VaultRepo&&) noexcept;
  VaultRepo& operator=(VaultRepo&&) noexcept;
  ~VaultRepo();

  /// The vault folder the handle was opened on.
  const std::filesystem::path& root() const;
  /// The git program, none when the handle works through libgit2 alone.
  const std::optional<std::filesystem::path>& git() const;
  vault_repo::Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<vault_repo::Handle> handle_;
};

namespace vault_repo {

using vault_sync_records::PlanAction;
using vault_sync_records::PlanEntry;
using vault_sync_records::SyncPlan;

/// The committer name of every commit the daemon makes.
inline constexpr std::string_view kCommitterName = "quillmere daemon";
inline constexpr std::string_view kCommitterEmail = "vault-sync@quillmere.local";
/// The folder at the vault root that holds the other machine's copy of a note
/// both machines changed beyond what the merge rules decide (and this
/// machine's copy of a file a pull replaced by force).
using vault_walk::kSyncConflictsFolder;
/// The merge driver of files the app regenerates.
inline constexpr std::string_view kRegeneratedDriver = "app-regenerated";

/// Opens the repository at `root`, creating one when there is none.
Result<VaultRepo> open(const std::filesystem::path& root,
                       GitProgram program = GitProgram::WhenInstalled);

/// A path of the working tree that differs from the index: staged by
/// reading the file again, or taken out of the index when the file is gone.
enum class WorkTreeChange { Written, Gone };
struct StagingEntry {
  std::string path;  // vault-relative, as git stores it (not always UTF-8)
  WorkTreeChange change = WorkTreeChange::Written;
};
/// One reading of the repository: its state, the changed paths a commit
/// message counts, and what a commit stages. Read with one walk of the
/// working tree; a commit of it walks nothing again.
struct WorkingChanges {
  VaultRepoStatus status;
  std::vector<std::string> paths;  // as changed_paths answers
  std::vector<StagingEntry> staging;
  std::size_t lfs_left_alone = 0;  // changed files git would hand to LFS
};
Result<WorkingChanges> read_changes(const VaultRepo& repo);

/// The repository's state (branch, remote, dirty, ahead/behind, conflicts, head).
Result<VaultRepoStatus> status(const VaultRepo& repo);
/// The checked-out branch's name; none when HEAD names none.
std::optional<std::string> current_branch(const VaultRepo& repo);
/// Changed and untracked paths (not ignored, not LFS), vault-relative with "/".
Result<std::vector<std::string>> changed_paths(const VaultRepo& repo);
/// Paths that differ between two commits (40-digit ids).
Result<std::vector<std::string>> changed_between(const VaultRepo& repo, const std::string& from,
                                                 const std::string& to);
/// Stages every change and commits it on HEAD; the new commit's id, none when
/// nothing differs from HEAD. An index held by another writer fails with a
/// cause for which `is_index_locked` holds.
Result<std::optional<std::string>> commit_all(const VaultRepo& repo, const std::string& message);
/// Stages exactly what a reading found (nothing else is looked at) and
/// commits like commit_all. Objects of a large commit go into a pack, and
/// loose objects are packed once there are many, as git does.
Result<std::optional<std::string>> commit_changes(const VaultRepo& repo,
                                                  const WorkingChanges& changes,
                                                  const std::string& message);
/// HEAD's commit id; none when HEAD does not lead to a commit.
std::optional<std::string> head_commit(const VaultRepo& repo);

/// The repository's own folder (".git" in the vault).
std::filesystem::path git_dir(const VaultRepo& repo);
/// Whether git ignores a vault-relative path ("Media/" for a folder).
bool is_ignored(const VaultRepo& repo, const std::string& relative);
/// Frees what the handle keeps between operations (the index read into
/// memory, cached objects, configuration); read again when next needed.
void drop_caches(const VaultRepo& repo);

/// Whether an error comes from an index or reference file held by another writer.
bool is_index_locked(const Error& error);
/// Whether an error is a push the remote refused because it moved on.
bool is_push_refused(const Error& error);

/// The git operation of the person's own that is in progress in the vault,
/// named for messages ("a merge", "a revert", "a cherry-pick", "a bisect",
/// "a rebase"); none when there is none.
std::optional<std::string> operation_in_progress(const VaultRepo& repo);

// ---- the git program ----------------------------------------------------------

/// Runs the git program on the vault (see git_runner); its standard output.
Result<std::string> run_git(const VaultRepo& repo, const std::vector<std::string>& args);

// ---- the remote ---------------------------------------------------------------

inline constexpr std::string_view kRemoteName = "origin";

/// Fetches the current branch from "origin"; false when there is no current
/// branch or no remote "origin".
Result<bool> fetch(const VaultRepo& repo);
/// Pushes the current branch to "origin" (never forced); false when there is
/// nothing to push to.
Result<bool> push(const VaultRepo& repo);

// ---- merge, plan, pull ----------------------------------------------------------

/// What the merge of this machine's commit with the other's gives, file by
/// file; nothing is written to the working tree or to a branch.
struct MergePreview {
  std::string ours, theirs;
  std::vector<PlanEntry> entries;
  std::uint64_t conflicts = 0;
};
Result<MergePreview> preview_merge(const VaultRepo& repo, const std::string& ours,
                                   const std::string& theirs);

/// What a pull would do now (fetches first).
Result<SyncPlan> plan_sync(const VaultRepo& repo);

struct PullUpToDate {};
struct PullNoUpstream {};
struct PullUpdated {
  std::string head;
  /// This machine's copies of files the pull replaced, saved in the sync
  /// conflicts folder (vault-relative).
  std::vector<std::string> conflict_copies;
};
struct PullMerged {
  std::string commit;
  std::vector<std::string> rewritten;  // paths resolved by rule or kept
  /// The other machine's copies of notes no rule could merge, and this
  /// machine's copies of files the pull replaced, saved in the sync
  /// conflicts folder (vault-relative).
  std::vector<std::string> conflict_copies;
};
struct PullConflicts {
  std::vector<std::pair<std::string, std::string>> entries;  // path, detail
};
using PullOutcome =
    std::variant<PullUpToDate, PullUpdated, PullMerged, PullConflicts, PullNoUpstream>;

/// Brings the fetched remote branch in: adopts it, fast-forwards or merges
/// and applies the merge. Does not fetch. `commit_blocking` says whether
/// files written during the pull that stand in its way may be committed.
enum class CommitBlocking { Allowed, Refused };
Result<PullOutcome> pull(const VaultRepo& repo, CommitBlocking commit_blocking);

/// Whether an error is the pull's "files in the way" refusal.
bool is_blocked_by_local_changes(const Error& error);

// ---- managed files ----------------------------------------------------------------

/// Keeps the patterns in the managed block of ".gitignore" and takes matching
/// entries out of the index (the files stay on disk); answers how many.
Result<std::size_t> ensure_ignore_block(const VaultRepo& repo,
                                        const std::vector<std::string>& patterns);
/// The merge driver for regenerated files and the ".gitattributes" block.
Status ensure_merge_rule(const VaultRepo& repo);
/// Installs (enabled) or removes (disabled) the daemon's pre-rebase hook.
/// `program` is the daemon program's path; the hook quotes it for sh.
Status ensure_pre_rebase_hook(const VaultRepo& repo, bool enabled, const std::string& program);
/// The hook's text for a program path.
std::string pre_rebase_hook_text(const std::string& program);
/// A text quoted for sh: single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace vault_repo
}  // namespace qm
