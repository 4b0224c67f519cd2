// The pull: adopting the remote branch, fast-forwarding, or merging and
// applying the merge; and moving the working tree, the index and the branch
// from one commit to another without ever overwriting a file changed since
// the last commit.

#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "services/vault/vault_repo.hpp"
#include "services/vault/vault_repo_git.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"

namespace qm::vault_repo {
namespace fs = std::filesystem;
namespace {

// pull() counts attempts from 0 and gives up once attempt + 1 reaches this number, so a blocked
// pull clears the way at most twice and a third blocked answer goes back to the caller as an
// error.
constexpr int kAttempts = 3;
// Tested before each put-back with a counter that starts at 0: nine put-backs can happen, and when
// the move is refused a tenth time the answer is Blocked. The counter starts again with each new
// attempt of pull().
constexpr int kPutBacks = 9;
// Must not be 0: a std::error_code with the value 0 means success, whatever its category.
constexpr int kBlockedCode = 1;

class PullCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vault pull"; }
  std::string message(int) const override { return "blocked by local changes"; }
};
// Error categories compare by address, so blocked_error and is_blocked_by_local_changes must both
// get the one object kept here. With a second PullCategory instance the comparison would be false
// and a blocked pull would look like any other error.
const std::error_category& pull_category() {
  static const PullCategory category;
  return category;
}

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_repo");
  return l;
}

// Files changed since the last commit stand in the way of a move.
struct Blocked {
  // In the form absolute(repo, path) takes. pull() sorts them by their attributes to decide which
  // are restored and which are committed, while `text` only ends up in the error message.
  std::vector<std::string> paths;
  std::string text;
};
using ApplyFailure = std::variant<Error, Blocked>;
using ApplyResult = std::expected<void, ApplyFailure>;

// The error code travels as the cause of the error, so a caller can tell this failure from others
// through is_blocked_by_local_changes without reading the message.
Error blocked_error(const Blocked& blocked) {
  return Error(
      fmt::format(
          "{} file(s) changed since the last commit are in the way of the pull; nothing was moved: {}",
          blocked.paths.size(), blocked.text),
      std::error_code(kBlockedCode, pull_category()));
}

// Keeps the order in which paths were first seen, because the log messages name the first two or
// three of them.
void add_unique(std::vector<std::string>& paths, std::string path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

// Reads the output of git commands run with -z, where paths come unquoted and each ends with a
// NUL, so a line break within a name does no harm. "a.md\0b.md\0" gives a.md and b.md; empty
// pieces are dropped, and a last piece without its NUL still counts.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The paths git's read-tree names in its refusal.
std::vector<std::string> paths_in_refusal(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line gives at most one path. "error: Entry 'notes/a.md' not uptodate. Cannot merge." gives
    // notes/a.md, the text between the marker and the next quote. An empty result tells
    // apply_with_program that the failure was not about local files.
    std::optional<std::string> path;
    for (std::string_view marker : {"Entry '", "working tree file '"}) {
      if (auto at = line.find(marker); at != std::string::npos) {
        auto from = at + marker.size();
        if (auto close = line.find('\'', from); close != std::string::npos) {
          path = line.substr(from, close - from);
          break;
        }
      }
    }
    // Some refusals print a heading and then one file per line, indented with a tab. This form is
    // tried only when the line held no quoted name.
    if (!path && line.starts_with("\t")) {
      auto trimmed = std::string(unicode::trim_white_space(line));
      if (!trimmed.empty()) path = trimmed;
    }
    if (path) add_unique(out, *path);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A local file about to be replaced by force is kept in the sync-conflicts
// folder first, unless it already holds what replaces it.
void keep_local_copy(const VaultRepo& repo, const std::string& path,
                     const std::optional<std::string>& replacement) {
  const fs::path file = absolute(repo, path);
  auto local = file_text::read_all(file);
  // Without a replacement, as when restore_from_head is about to delete the file, whatever could
  // be read is copied. With one, equal contents mean that nothing would be lost, so no copy is
  // made and none is reported.
  if (!local || (replacement && *local == *replacement)) return;
  const fs::path copy = repo.root() / kSyncConflictsFolder / fs::path(path);
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (auto written = atomic_write::write_file_atomic(copy, *local); !written) {
    logger()->warn("vault-sync: could not keep this Mac's copy of {} before replacing it: {}", path,
                   written.error().display());
    return;
  }
  logger()->warn(
      "vault-sync: {} was replaced by the committed copy; this Mac's edits are kept in {}", path,
      copy.string());
  // Noted on the handle because the callers have no way to return it; pull() empties this list
  // when it starts and adds what it finds there to the outcome.
  repo.handle().saved_copies.push_back(fmt::format("{}/{}", kSyncConflictsFolder, path));
}

std::optional<std::string> blob_text_at(const VaultRepo& repo, git_tree* tree,
                                        const std::string& path) {
  git_tree_entry* entry = nullptr;
  if (git_tree_entry_bypath(&entry, tree, path.c_str()) < 0) return std::nullopt;
  // The id is copied by value because the entry is freed on the next line, before the blob is
  // looked up.
  git_oid id = *git_tree_entry_id(entry);
  git_tree_entry_free(entry);
  git_blob* blob = nullptr;
  if (git_blob_lookup(&blob, repo.handle().repo.get(), &id) < 0) return std::nullopt;
  BlobPtr owned(blob);
  // Built from pointer and size, so contents with NUL bytes come through whole.
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob)),
                     static_cast<std::size_t>(git_blob_rawsize(blob)));
}

Result<TreePtr> head_tree(const VaultRepo& repo) {
  CommitPtr head = head_commit_object(repo);
  if (!head) return fail("HEAD does not lead to a commit");
  git_tree* tree = nullptr;
  QM_GIT(git_commit_tree(&tree, head.get()));
  return TreePtr(tree);
}

// ---- links the remote brings ------------------------------------------------
//
// A symbolic link in a pulled tree is checked out as a link; one whose target
// leaves the vault would let every later walk, serve and write reach the
// outside folder it names. Such a tree is refused before anything moves. The
// target is resolved through the tree's own links, component by component,
// as the file system would once they are checked out.

class TreeLinks {
 public:
  TreeLinks(const VaultRepo& repo, git_tree* tree) : repo_(repo), tree_(tree) {
    // The whole tree is walked before any link is judged, since the target of one link may pass
    // through another that comes later in the tree.
    git_tree_walk(tree, GIT_TREEWALK_PRE, &TreeLinks::collect, this);
  }

  // The first link whose target leaves the vault, as "path -> target".
  std::optional<std::string> first_leaving() const {
    for (const auto& [path, target] : links_)
      if (leaves(path)) return path + " -> " + target;
    return std::nullopt;
  }

 private:
  // Ends loops: with a -> b and b -> a the resolution would go round forever. The forty-first link
  // followed makes leaves() answer true, so a loop is refused like a link that leads outside.
  static constexpr int kMaxHops = 40;

  static int collect(const char* root, const git_tree_entry* entry, void* payload) {
    auto* self = static_cast<TreeLinks*>(payload);
    if (git_tree_entry_filemode(entry) != GIT_FILEMODE_LINK) return 0;
    // git_tree_walk gives the folder as an empty string at the top and with a trailing slash below
    // it, so plain joining makes the full path, the key that leaves() looks up.
    std::string path = std::string(root) + git_tree_entry_name(entry);
    auto target = blob_text_at(self->repo_, self->tree_, path);
    // A link whose target cannot be read is recorded with an empty target, which leaves() counts
    // as leading outside, so the tree is refused and the link is not passed over.
    self->links_.emplace(std::move(path), target.value_or(std::string()));
    return 0;
  }

  // Splits at both kinds of slash and keeps empty pieces: "a//b" gives "a", "" and "b". leaves()
  // skips the empty ones.
  static std::vector<std::string> components(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
      auto end = text.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = text.size();
      out.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // Whether following the link at `path` ends outside the vault (or nowhere
  // that can be told: a loop, an absolute or drive-rooted target).
  bool leaves(const std::string& path) const {
    // `at` is the folder reached so far, counted from the vault's root, and `pending` holds the
    // components still to follow. For a link notes/a/l with the target ../../x, `at` goes from
    // [notes, a] to [] and then [x], which stays inside; with ../../../x the third ".." finds `at`
    // empty and the answer is true.
    std::vector<std::string> at = components(path);
    at.pop_back();  // the link's own folder
    std::vector<std::string> pending;
    std::string first = links_.at(path);
    auto parts = components(first);
    // A stack whose last element is the next component, hence the reversed order here and where a
    // nested target is added.
    pending.assign(parts.rbegin(), parts.rend());
    if (first.empty() || first.front() == '/' || first.front() == '\\' ||
        (first.size() > 1 && first[1] == ':'))
      return true;
    int hops = 0;
    while (!pending.empty()) {
      std::string part = std::move(pending.back());
      pending.pop_back();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return true;
        at.pop_back();
        continue;
      }
      at.push_back(part);
      // After each step the path so far is looked up among the links, so a ".." that follows
      // applies to where the link leads and not to the link's name. Simplifying the target as text
      // beforehand would miss this.
      std::string joined;
      for (const auto& c : at) joined += (joined.empty() ? "" : "/") + c;
      auto link = links_.find(joined);
      if (link == links_.end()) continue;
      if (++hops > kMaxHops) return true;
      const std::string& target = link->second;
      if (target.empty() || target.front() == '/' || target.front() == '\\' ||
          (target.size() > 1 && target[1] == ':'))
        return true;
      // The link's own name gives way to its target, read from the folder that holds the link and
      // followed before the remaining components. For a/b/f with a/b -> ../e: `at` is [a, b],
      // drops to [a], then ".." and "e" make it [e], and f ends at e/f.
      at.pop_back();
      auto more = components(target);
      pending.insert(pending.end(), more.rbegin(), more.rend());
    }
    return false;
  }

  const VaultRepo& repo_;
  git_tree* tree_;
  std::map<std::string, std::string> links_;
};

Status refuse_links_leaving_vault(const VaultRepo& repo, git_tree* tree) {
  if (auto link = TreeLinks(repo, tree).first_leaving())
    return fail(fmt::format(
        "the remote's commit holds a symbolic link that leads out of the vault ({}); nothing was moved",
        *link));
  return {};
}

// For callers that hold only a commit id; the tree is freed after the check. adopt() already has
// the tree and uses the overload above.
Status refuse_links_leaving_vault(const VaultRepo& repo, const std::string& commit_id) {
  auto oid = QM_TRY(parse_oid(commit_id));
  auto commit = QM_TRY(lookup_commit(repo, oid));
  git_tree* tree = nullptr;
  QM_GIT(git_commit_tree(&tree, commit.get()));
  TreePtr owned(tree);
  return refuse_links_leaving_vault(repo, tree);
}

// Restores one path from HEAD by force, or deletes it when HEAD lacks it;
// local edits go to the sync-conflicts folder first.
Status restore_from_head(const VaultRepo& repo, git_tree* tree, const std::string& path) {
  auto committed = tree != nullptr ? blob_text_at(repo, tree, path) : std::nullopt;
  keep_local_copy(repo, path, committed);
  if (!committed) {
    std::error_code ec;
    fs::remove(absolute(repo, path), ec);
    return {};
  }
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  // With pattern matching off, a file whose name contains * or [ restores just itself and not
  // other files that the name would match as a pattern.
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  char* one = const_cast<char*>(path.c_str());
  options.paths = {&one, 1};
  QM_GIT(git_checkout_head(repo.handle().repo.get(), &options));
  return {};
}

// All or nothing: each path is checked before the first is restored, so one ordinary file in the
// list leaves every file untouched. False means that the caller has to report the paths as
// Blocked; an error means that a restore failed. Paths under the LFS filter are turned down
// because their committed blob is a pointer, not the file's content.
Result<bool> put_back_regenerated(const VaultRepo& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  for (const auto& path : paths)
    if (!attribute_is(repo, path, "merge", kRegeneratedDriver) ||
        attribute_is(repo, path, "filter", "lfs"))
      return false;
  auto tree = QM_TRY(head_tree(repo));
  for (const auto& path : paths)
    QM_TRY(restore_from_head(repo, tree.get(), path));
  std::vector<std::string> first(paths.begin(),
                                 paths.begin() + std::min<std::ptrdiff_t>(2, std::ssize(paths)));
  logger()->info(
      "vault-sync: {} regenerated file(s) rewritten during the pull put back ({}); the app writes them again",
      paths.size(), fmt::join(first, ", "));
  return true;
}

// After read-tree moved the files and the branch could not follow, the index
// and working tree go back to where the branch points, so that no later
// commit records the remote's tree over the branch.
void restore_branch_tree(const VaultRepo& repo, const std::string& branch_ref,
                         const std::string& moved_to) {
  // The branch is read again because update-ref refuses when the branch no longer points at the
  // expected commit; the place to go back to is then where it points now, not the old id the pull
  // started from.
  auto current = run_git(repo, {"rev-parse", "--verify", "-q", branch_ref});
  std::string target = current ? std::string(unicode::trim_white_space(*current)) : std::string();
  if (target.empty()) return;
  if (auto back = run_git(repo, {"read-tree", "-m", "-u", moved_to, target}); !back)
    logger()->error("vault-sync: could not put the working tree back to {} after a failed pull: {}",
                    target.substr(0, 8), back.error().display());
}

int record_conflict(git_checkout_notify_t, const char* path, const git_diff_file*,
                    const git_diff_file*, const git_diff_file*, void* payload) {
  // Returning 0 lets the checkout go on reporting; any other value would stop it at the first
  // conflict and leave the list incomplete.
  if (path != nullptr) add_unique(*static_cast<std::vector<std::string>*>(payload), path);
  return 0;
}

ApplyResult apply_with_program(const VaultRepo& repo, const std::string& branch_ref,
                               const std::string& old_id, const std::string& new_id,
                               const std::string& message) {
  for (int put_backs = 0;; ++put_backs) {
    // With two trees, read-tree updates the index and the files only where the commits differ, and
    // refuses the move when a local change is in the way. On a refusal the loop clears regenerated
    // files and tries again.
    auto moved = run_git(repo, {"read-tree", "-m", "-u", old_id, new_id});
    if (moved) {
      // The last argument is the value the branch must still have, so a commit made by another
      // process in the meantime is not dropped from the branch; the update fails and the files are
      // moved back.
      auto updated = run_git(repo, {"update-ref", "-m", message, branch_ref, new_id, old_id});
      if (updated) return {};
      restore_branch_tree(repo, branch_ref, new_id);
      return std::unexpected(ApplyFailure(std::move(updated.error())));
    }
    // Taken now because the error is moved away in the branch below, while the text is still
    // needed for Blocked.
    const std::string text = moved.error().display();
    auto paths = paths_in_refusal(text);
    if (paths.empty())
      return std::unexpected(ApplyFailure(
          std::move(moved.error()).context("the files could not be updated; nothing was moved")));
    // The refusal may name only some of the files in the way, so the rest are worked out here and
    // one round can deal with them together. If the commits differ in a, b and c, b has local
    // edits and c is untracked but on disk, then b and c are added and a is not. Without rename
    // detection a moved file shows up under both its names.
    if (auto diff = run_git(repo, {"diff", "--name-only", "-z", "--no-renames", old_id, new_id})) {
      auto changed = split_nul(*diff);
      if (!changed.empty()) {
        (void)run_git(repo, {"update-index", "-q", "--refresh"});
        // The refresh just before matters: diff-files goes by the file times and sizes stored in
        // the index, so a file that was only touched would otherwise be listed as changed.
        auto dirty = run_git(repo, {"diff-files", "--name-only", "-z"});
        auto index = fresh_index(repo);
        if (dirty && index) {
          auto dirty_paths = split_nul(*dirty);
          for (const auto& path : changed) {
            bool blocks =
                std::find(dirty_paths.begin(), dirty_paths.end(), path) != dirty_paths.end();
            std::error_code ec;
            // An untracked file is not in the output of diff-files, yet the move would write over
            // it, so a path that is on disk but not in the index also blocks.
            if (!blocks && git_index_get_bypath(index->get(), path.c_str(), 0) == nullptr &&
                fs::exists(absolute(repo, path), ec))
              blocks = true;
            if (blocks) add_unique(paths, path);
          }
        }
      }
    }
    if (put_backs >= kPutBacks)
      return std::unexpected(ApplyFailure(Blocked{std::move(paths), text}));
    auto put = put_back_regenerated(repo, paths);
    if (!put) return std::unexpected(ApplyFailure(std::move(put.error())));
    // A list with any ordinary file in it goes back to pull(), which handles the two kinds
    // separately.
    if (!*put) return std::unexpected(ApplyFailure(Blocked{std::move(paths), text}));
  }
}

ApplyResult apply_with_library(const VaultRepo& repo, const std::string& branch_ref,
                               const std::string& old_id, const std::string& new_id,
                               const std::string& message) {
  git_repository* r = repo.handle().repo.get();
  auto as_failure = [](Error e) { return std::unexpected(ApplyFailure(std::move(e))); };
  for (int put_backs = 0;; ++put_backs) {
    CommitPtr head = head_commit_object(repo);
    // Checked again in every round, since time passes while files are put back. It does the work
    // that the expected old value does for update-ref in apply_with_program.
    if (!head || oid_text(*git_commit_id(head.get())) != old_id)
      return as_failure(Error("HEAD moved during the sync; nothing was moved"));
    auto new_oid = parse_oid(new_id);
    if (!new_oid) return as_failure(std::move(new_oid.error()));
    auto commit = lookup_commit(repo, *new_oid);
    if (!commit) return as_failure(std::move(commit.error()));
    git_tree* tree = nullptr;
    if (int rc = git_commit_tree(&tree, commit->get()); rc < 0)
      return as_failure(library_error(rc));
    TreePtr owned_tree(tree);
    std::vector<std::string> refused;
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    // This strategy compares the files with the commit at HEAD and refuses to replace those that
    // differ from it. The checkout must therefore come before the branch moves: with HEAD already
    // at the new commit, each file still to be updated would look like a local edit.
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = record_conflict;
    options.notify_payload = &refused;
    int rc = git_checkout_tree(r, reinterpret_cast<const git_object*>(tree), &options);
    if (rc == 0) {
      git_reference* branch = nullptr;
      if (int made =
              git_reference_create(&branch, r, branch_ref.c_str(), &*new_oid, 1, message.c_str());
          made < 0)
        return as_failure(library_error(made));
      git_reference_free(branch);
      if (int set = git_repository_set_head(r, branch_ref.c_str()); set < 0)
        return as_failure(library_error(set));
      return {};
    }
    Error failure = library_error(rc);
    // Without a recorded path the failure has some other cause that putting files back cannot
    // cure, so it is returned as an Error, which pull() does not retry.
    if (refused.empty())
      return as_failure(
          std::move(failure).context("the files could not be updated; nothing was moved"));
    if (put_backs >= kPutBacks)
      return std::unexpected(ApplyFailure(Blocked{std::move(refused), failure.display()}));
    auto put = put_back_regenerated(repo, refused);
    if (!put) return as_failure(std::move(put.error()));
    if (!*put) return std::unexpected(ApplyFailure(Blocked{std::move(refused), failure.display()}));
  }
}

// The way both fast-forwards and merges reach the working tree, so the check of the links comes
// first here, whichever of the two ways of applying follows.
ApplyResult apply_commit(const VaultRepo& repo, const std::string& branch_ref,
                         const std::string& old_id, const std::string& new_id,
                         const std::string& message) {
  if (auto safe = refuse_links_leaving_vault(repo, new_id); !safe)
    return std::unexpected(ApplyFailure(std::move(safe.error())));
  return repo.git() ? apply_with_program(repo, branch_ref, old_id, new_id, message)
                    : apply_with_library(repo, branch_ref, old_id, new_id, message);
}

using AttemptResult = std::expected<PullOutcome, ApplyFailure>;

AttemptResult failure_of(Error e) {
  return std::unexpected(ApplyFailure(std::move(e)));
}

AttemptResult merge_and_apply(const VaultRepo& repo, git_commit* ours, git_commit* theirs,
                              const std::string& branch_ref) {
  git_repository* r = repo.handle().repo.get();
  auto merged = merge_commits(repo, ours, theirs);
  if (!merged) return failure_of(std::move(merged.error()));
  const auto& entries = merged->preview.entries;
  // Conflicts are an answer and not an error: they are returned before a commit is made or a file
  // is moved, and pull() does not try again.
  if (merged->preview.conflicts > 0) {
    PullConflicts conflicts;
    for (const auto& e : entries)
      if (e.action == PlanAction::Conflict) conflicts.entries.emplace_back(e.path, e.detail);
    return conflicts;
  }
  std::vector<std::string> rewritten;
  for (const auto& e : entries)
    if (e.action == PlanAction::ResolvedByRule || e.action == PlanAction::KeptChange)
      rewritten.push_back(e.path);
  const std::string message =
      fmt::format("vault-sync: merge — {} file(s) resolved by rule", rewritten.size());
  git_oid tree_id;
  if (int rc = git_index_write_tree_to(&tree_id, merged->index.get(), r); rc < 0)
    return failure_of(library_error(rc));
  git_tree* tree = nullptr;
  if (int rc = git_tree_lookup(&tree, r, &tree_id); rc < 0) return failure_of(library_error(rc));
  TreePtr owned_tree(tree);
  auto signature = committer(repo);
  if (!signature) return failure_of(std::move(signature.error()));
  const git_commit* parents[] = {ours, theirs};
  git_oid commit_id;
  // No reference is named, so the merge commit is only an object in the store until apply_commit
  // moves the branch to it. If that is blocked, the branch stays where it was and the next attempt
  // merges anew. The local commit is the first parent, which keeps the branch's own history on the
  // first-parent line.
  if (int rc = git_commit_create(&commit_id, r, nullptr, signature->get(), signature->get(),
                                 nullptr, message.c_str(), tree, 2, parents);
      rc < 0)
    return failure_of(library_error(rc));
  const std::string commit = oid_text(commit_id);
  auto applied = apply_commit(repo, branch_ref, oid_text(*git_commit_id(ours)), commit, message);
  if (!applied) return std::unexpected(std::move(applied.error()));
  PullMerged done{commit, std::move(rewritten), {}};
  for (const auto& e : entries) {
    // Only entries whose path is a sync-conflict copy are reported as such; the others kept in
    // both versions are just logged with their detail.
    if (e.action != PlanAction::KeptBothCopies) continue;
    if (vault_walk::is_sync_conflict_copy(e.path))
      done.conflict_copies.push_back(e.path);
    else
      logger()->warn("vault-sync: {} — {}", e.path, e.detail);
  }
  return done;
}

// Used when HEAD has no commit yet, so there is no earlier state to tell local edits from. Each
// existing file that differs from the remote's is copied aside, then the branch and HEAD are set,
// and last the files are written by force. The checkout reads HEAD, so it cannot come earlier.
AttemptResult adopt(const VaultRepo& repo, const RemoteTarget& target,
                    const std::string& branch_ref) {
  git_repository* r = repo.handle().repo.get();
  auto commit = lookup_commit(repo, target.id);
  if (!commit) return failure_of(std::move(commit.error()));
  git_tree* tree = nullptr;
  if (int rc = git_commit_tree(&tree, commit->get()); rc < 0) return failure_of(library_error(rc));
  TreePtr owned_tree(tree);
  if (auto safe = refuse_links_leaving_vault(repo, tree); !safe)
    return failure_of(std::move(safe.error()));
  // Local files that the remote's copy replaces are kept first.
  std::pair<const VaultRepo*, git_tree*> walk_state{&repo, tree};
  git_tree_walk(
      tree, GIT_TREEWALK_PRE,
      [](const char* root, const git_tree_entry* entry, void* payload) -> int {
        // Folders are passed over but still walked into, because 0 means go on. Entries that are
        // commits, such as submodules, have no content to compare.
        if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
        auto& [repo_ptr, tree_ptr] = *static_cast<std::pair<const VaultRepo*, git_tree*>*>(payload);
        std::string path = std::string(root) + git_tree_entry_name(entry);
        std::error_code ec;
        if (fs::exists(absolute(*repo_ptr, path), ec))
          keep_local_copy(*repo_ptr, path, blob_text_at(*repo_ptr, tree_ptr, path));
        return 0;
      },
      &walk_state);
  git_reference* branch = nullptr;
  if (int rc = git_reference_create(&branch, r, branch_ref.c_str(), &target.id, 1,
                                    "vault-sync: adopt remote branch");
      rc < 0)
    return failure_of(library_error(rc));
  git_reference_free(branch);
  if (int rc = git_repository_set_head(r, branch_ref.c_str()); rc < 0)
    return failure_of(library_error(rc));
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  if (int rc = git_checkout_head(r, &options); rc < 0) return failure_of(library_error(rc));
  return PullUpdated{oid_text(target.id), {}};
}

AttemptResult pull_attempt(const VaultRepo& repo) {
  auto target = remote_target(repo);
  if (!target) return PullNoUpstream{};
  const std::string branch_ref = fmt::format("refs/heads/{}", target->name);
  git_repository* r = repo.handle().repo.get();
  git_reference* head_ref = nullptr;
  // Only the success of the call matters here, and the reference is freed at once. In a new
  // repository HEAD names a branch without commits, the call fails, and the remote branch is taken
  // over as it is.
  if (git_repository_head(&head_ref, r) < 0) return adopt(repo, *target, branch_ref);
  git_reference_free(head_ref);
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  const git_annotated_commit* heads[] = {target->commit.get()};
  if (int rc = git_merge_analysis(&analysis, &preference, r, heads, 1); rc < 0)
    return failure_of(library_error(rc));
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return PullUpToDate{};
  CommitPtr head = head_commit_object(repo);
  if (!head) return failure_of(Error("HEAD does not lead to a commit"));
  const std::string old_id = oid_text(*git_commit_id(head.get()));
  // The analysis is a set of flags, and a history that can be fast-forwarded is also marked as one
  // that can be merged. This test must stay ahead of the merge, or needless merge commits would be
  // made.
  if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
    const std::string new_id = oid_text(target->id);
    auto applied = apply_commit(repo, branch_ref, old_id, new_id, "vault-sync: fast-forward");
    if (!applied) return std::unexpected(std::move(applied.error()));
    return PullUpdated{new_id, {}};
  }
  auto theirs = lookup_commit(repo, target->id);
  if (!theirs) return failure_of(std::move(theirs.error()));
  return merge_and_apply(repo, head.get(), theirs->get(), branch_ref);
}

// Commits the files written during the pull that stand in its way.
Status commit_written(const VaultRepo& repo, const std::vector<std::string>& written) {
  git_repository* r = repo.handle().repo.get();
  auto index = QM_TRY(fresh_index(repo));
  for (const auto& path : written) {
    std::error_code ec;
    // A file that is gone is staged as a deletion, so the commit records the working tree as it
    // now stands for each of these paths.
    if (fs::exists(absolute(repo, path), ec))
      QM_GIT(git_index_add_bypath(index.get(), path.c_str()));
    else
      (void)git_index_remove_bypath(index.get(), path.c_str());
  }
  QM_GIT(git_index_write(index.get()));
  git_oid tree_id;
  QM_GIT(git_index_write_tree(&tree_id, index.get()));
  CommitPtr head = head_commit_object(repo);
  // When the staged tree equals that of HEAD, for example because a file was changed back, no
  // empty commit is made; the index has been written all the same.
  if (head && git_oid_equal(git_commit_tree_id(head.get()), &tree_id)) return {};
  git_tree* tree = nullptr;
  QM_GIT(git_tree_lookup(&tree, r, &tree_id));
  TreePtr owned(tree);
  auto signature = QM_TRY(committer(repo));
  const git_commit* parents[] = {head.get()};
  git_oid id;
  const std::string message =
      fmt::format("vault-sync: {} file(s) written during a pull", written.size());
  // In a repository without commits this becomes the first one, with no parents.
  QM_GIT(git_commit_create(&id, r, "HEAD", signature.get(), signature.get(), nullptr,
                           message.c_str(), tree, head ? 1 : 0, head ? parents : nullptr));
  return {};
}

}  // namespace

bool is_blocked_by_local_changes(const Error& error) {
  auto cause = error.cause();
  return cause && cause->category() == pull_category() && cause->value() == kBlockedCode;
}

Result<PullOutcome> pull(const VaultRepo& repo, CommitBlocking commit_blocking) {
  auto& saved = repo.handle().saved_copies;
  saved.clear();
  for (int attempt = 0;; ++attempt) {
    auto answer = pull_attempt(repo);
    if (answer) {
      // Copies saved while files were put back are reported with the rest.
      auto report = [&](std::vector<std::string>& copies) {
        // A copy the merge has already listed is not reported twice.
        for (auto& copy : saved)
          if (std::find(copies.begin(), copies.end(), copy) == copies.end())
            copies.push_back(std::move(copy));
      };
      if (auto* updated = std::get_if<PullUpdated>(&*answer)) report(updated->conflict_copies);
      if (auto* merged = std::get_if<PullMerged>(&*answer)) report(merged->conflict_copies);
      saved.clear();
      return std::move(*answer);
    }
    // Only Blocked is worth another attempt; any other error ends the pull here.
    if (auto* error = std::get_if<Error>(&answer.error())) return fail(std::move(*error));
    auto& blocked = std::get<Blocked>(answer.error());
    if (attempt + 1 >= kAttempts) return fail(blocked_error(blocked));
    std::vector<std::string> regenerated, written;
    for (const auto& path : blocked.paths) {
      // LFS files go into neither list. If they alone are in the way, both lists stay empty and
      // the pull ends as blocked below; next to other files they are simply met again in the next
      // attempt.
      if (attribute_is(repo, path, "filter", "lfs")) continue;
      (attribute_is(repo, path, "merge", kRegeneratedDriver) ? regenerated : written)
          .push_back(path);
    }
    // Asked before anything is restored or committed in this round, so a refusal leaves the
    // regenerated files as they are too.
    if (!written.empty() && commit_blocking == CommitBlocking::Refused)
      return fail(blocked_error(blocked).context(fmt::format(
          "{} file(s) written during the pull are in the way and committing is off (vault_sync_commit), so they are not committed",
          written.size())));
    if (regenerated.empty() && written.empty()) return fail(blocked_error(blocked));
    if (!regenerated.empty()) {
      auto tree = head_tree(repo);
      for (const auto& path : regenerated)
        QM_TRY(restore_from_head(repo, tree ? tree->get() : nullptr, path));
    }
    // A commit made here moves HEAD, and the next attempt starts again from the analysis: what was
    // a fast-forward before is now a merge of this commit with the remote's.
    if (!written.empty()) QM_TRY(commit_written(repo, written));
    std::vector<std::string> first(
        blocked.paths.begin(),
        blocked.paths.begin() + std::min<std::ptrdiff_t>(3, std::ssize(blocked.paths)));
    logger()->info(
        "vault-sync: {} file(s) were written during the pull ({}); cleared, trying again",
        blocked.paths.size(), fmt::join(first, ", "));
  }
}

}  // namespace qm::vault_repo
