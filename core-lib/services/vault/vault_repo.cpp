/*
 * Reads the state of a git repository through libgit2 and commits its working tree. read_changes
 * does the main work: status and changed_paths each take one part of its result, while commit_all
 * passes the whole to commit_changes, which stages it, writes the index, then the tree, then the
 * commit. The functions share the Handle made by open, which holds the repository, its root, the
 * git program if one was found, and a cache of the staged paths. Errors from libgit2 keep their
 * code in a category of their own, by which callers can tell a locked index or a refused push from
 * other failures.
 */
#include "services/vault/vault_repo.hpp"

#include <cstring>

#include <fmt/format.h>
#include <git2/sys/repository.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "services/vault/git_runner.hpp"
#include "services/vault/vault_repo_git.hpp"

namespace qm {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_repo");
  return l;
}

}  // namespace

VaultRepo::VaultRepo(std::unique_ptr<vault_repo::Handle> handle) : handle_(std::move(handle)) {}
// Defaulted here, where Handle is a complete type, because unique_ptr needs that to delete it.
VaultRepo::VaultRepo(VaultRepo&&) noexcept = default;
VaultRepo& VaultRepo::operator=(VaultRepo&&) noexcept = default;
VaultRepo::~VaultRepo() = default;
const std::filesystem::path& VaultRepo::root() const {
  return handle_->root;
}
const std::optional<std::filesystem::path>& VaultRepo::git() const {
  return handle_->git;
}

namespace vault_repo {
namespace fs = std::filesystem;
namespace {

// Codes without a case keep their number in the text, so -1 reads "code=-1".
class GitCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "libgit2"; }
  std::string message(int code) const override {
    switch (code) {
      case GIT_ELOCKED:
        return "code=Locked";
      case GIT_ENONFASTFORWARD:
        return "code=NotFastForward";
      case GIT_ENOTFOUND:
        return "code=NotFound";
      case GIT_ECONFLICT:
        return "code=Conflict";
      case GIT_EAUTH:
        return "code=Auth";
      default:
        return fmt::format("code={}", code);
    }
  }
};

// The initialiser of a local static runs once, even when threads race to it, so repeated calls of
// open initialise libgit2 a single time.
void init_library() {
  static const bool done = [] {
    git_libgit2_init();
    return true;
  }();
  (void)done;
}

// Null and invalid UTF-8 both give none; git paths are plain bytes and need not be text.
std::optional<std::string> utf8(const char* text) {
  if (text == nullptr || !unicode::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

// A status list as status and changed_paths read it: untracked files
// included and searched through, ignored files left out.
// With `only`, the list holds those paths alone.
Result<StatusListPtr> status_list(const VaultRepo& repo, git_status_show_t show,
                                  const std::vector<std::string>* only = nullptr) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = show;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  std::vector<char*> paths;
  if (only != nullptr) {
    for (const std::string& path : *only)
      paths.push_back(const_cast<char*>(path.c_str()));
    // The pathspec borrows the strings of `only`, so both must stay alive through
    // git_status_list_new. An empty list would mean no restriction at all, not an empty result;
    // read_changes makes no call in that case.
    options.pathspec.strings = paths.data();
    options.pathspec.count = paths.size();
    // Takes the paths literally; otherwise a name such as "a[1].md" would be read as a pattern.
    options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  }
  git_status_list* list = nullptr;
  QM_GIT(git_status_list_new(&list, repo.handle().repo.get(), &options));
  return StatusListPtr(list);
}

// What HEAD's tree and the index differ in; read again only when either
// changed since the last time. None when paths compare without case (the
// whole status is then read at once).
Result<const StagedPaths*> staged_paths(const VaultRepo& repo) {
  git_repository* r = repo.handle().repo.get();
  git_index* raw = nullptr;
  QM_GIT(git_repository_index(&raw, r));
  IndexPtr index(raw);
  // Without force, the index is read from disk only when the file has changed, which keeps the
  // cached case cheap.
  QM_GIT(git_index_read(raw, 0));
  if ((git_index_caps(raw) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0)
    return static_cast<const StagedPaths*>(nullptr);
  // The key is HEAD's tree plus the index checksum; the entries are filled in only after a cache
  // miss.
  StagedPaths key;
  if (const git_oid* checksum = git_index_checksum(raw)) key.index_checksum = *checksum;
  if (CommitPtr head = head_commit_object(repo)) key.tree = *git_commit_tree_id(head.get());
  auto& cached = repo.handle().staged;
  // A zero checksum identifies no index content, so it never counts as a match, even against
  // another zero.
  if (cached && git_oid_equal(&cached->tree, &key.tree) &&
      git_oid_equal(&cached->index_checksum, &key.index_checksum) &&
      !git_oid_is_zero(&key.index_checksum))
    return &*cached;
  // Cleared before the read, so a failure below leaves no outdated entries. The returned pointer
  // leads into the Handle and is good only until a later call refills the cache.
  cached.reset();
  auto list = QM_TRY(status_list(repo, GIT_STATUS_SHOW_INDEX_ONLY));
  for (std::size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    const git_diff_delta* delta = entry->head_to_index;
    if (entry->status == GIT_STATUS_CURRENT || delta == nullptr) continue;
    const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (path != nullptr) key.entries.emplace_back(path, entry->status);
  }
  cached = std::move(key);
  return &*cached;
}

// The working tree's side is asked first, then the staged one, and within each the new path before
// the old. Null means that the entry names no path.
const char* entry_path(const git_status_entry* entry) {
  if (entry->index_to_workdir != nullptr) {
    if (entry->index_to_workdir->new_file.path != nullptr)
      return entry->index_to_workdir->new_file.path;
    return entry->index_to_workdir->old_file.path;
  }
  if (entry->head_to_index != nullptr) {
    if (entry->head_to_index->new_file.path != nullptr) return entry->head_to_index->new_file.path;
    return entry->head_to_index->old_file.path;
  }
  return nullptr;
}

}  // namespace

// Error categories compare by address, so the tests in is_index_locked and is_push_refused need
// this one shared instance.
const std::error_category& git_category() {
  static const GitCategory category;
  return category;
}

// Must run right after the failing call: libgit2 keeps one last error per thread, and a later
// failure replaces its message.
Error library_error(int code) {
  const git_error* last = git_error_last();
  std::string message = last != nullptr && last->message != nullptr
                            ? last->message
                            : fmt::format("libgit2 error {}", code);
  return Error(std::move(message), std::error_code(code, git_category()));
}

std::string oid_text(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

Result<git_oid> parse_oid(const std::string& text) {
  git_oid oid;
  QM_GIT(git_oid_fromstrn(&oid, text.data(), text.size()));
  // git_oid_fromstrn also accepts a shortened id and fills the rest with zeros, so "abc123" would
  // become a different, full id. The length check refuses it.
  if (text.size() != GIT_OID_HEXSZ) return fail("not a commit id: {}", text);
  return oid;
}

Result<std::optional<std::string>> attribute(const VaultRepo& repo, const std::string& path,
                                             const char* name) {
  const char* value = nullptr;
  QM_GIT(git_attr_get(&value, repo.handle().repo.get(), GIT_ATTR_CHECK_FILE_THEN_INDEX,
                      path.c_str(), name));
  // Only an attribute with a text value counts: "filter=lfs" gives "lfs", while a bare "filter",
  // "-filter" or no rule at all gives none.
  if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return std::optional<std::string>();
  return std::optional<std::string>(value);
}

// A failed lookup counts as no match, so the caller can't tell it from a different value.
bool attribute_is(const VaultRepo& repo, const std::string& path, const char* name,
                  std::string_view value) {
  auto found = attribute(repo, path, name);
  return found && *found && **found == value;
}

Result<CommitPtr> lookup_commit(const VaultRepo& repo, const git_oid& id) {
  git_commit* commit = nullptr;
  QM_GIT(git_commit_lookup(&commit, repo.handle().repo.get(), &id));
  return CommitPtr(commit);
}

// Null when HEAD leads to no commit, as in a new repository; commit_changes then creates a commit
// without a parent.
CommitPtr head_commit_object(const VaultRepo& repo) {
  git_object* object = nullptr;
  if (git_revparse_single(&object, repo.handle().repo.get(), "HEAD^{commit}") < 0) return nullptr;
  return CommitPtr(reinterpret_cast<git_commit*>(object));
}

Result<SignaturePtr> committer(const VaultRepo&) {
  git_signature* signature = nullptr;
  QM_GIT(git_signature_now(&signature, std::string(kCommitterName).c_str(),
                           std::string(kCommitterEmail).c_str()));
  return SignaturePtr(signature);
}

Result<IndexPtr> fresh_index(const VaultRepo& repo) {
  git_index* index = nullptr;
  QM_GIT(git_repository_index(&index, repo.handle().repo.get()));
  IndexPtr owned(index);
  // The repository hands out one shared index object. If the file changed on disk, this read
  // replaces what is in memory, including changes not yet written.
  QM_GIT(git_index_read(index, 0));
  return owned;
}

// `relative` must not be absolute: the path operator would then drop the root and return it alone.
fs::path absolute(const VaultRepo& repo, const std::string& relative) {
  return repo.root() / fs::path(relative);
}

Result<VaultRepo> open(const fs::path& root, GitProgram program) {
  init_library();
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, root.c_str()) < 0) {
    // Any failure to open leads here, so a plain folder becomes a repository with a working tree
    // (the 0 means not bare).
    if (int rc = git_repository_init(&raw, root.c_str(), 0); rc < 0)
      return fail(
          library_error(rc).context(fmt::format("cannot init a repository at {}", root.string())));
  }
  auto handle = std::make_unique<Handle>();
  handle->root = root;
  handle->repo.reset(raw);
  if (program == GitProgram::WhenInstalled) handle->git = git_runner::installed_git();
  return VaultRepo(std::move(handle));
}

// On a branch with commits the first lookup answers. Before the first commit git_repository_head
// fails, and the name is taken from what HEAD points to: "refs/heads/main" gives "main".
std::optional<std::string> current_branch(const VaultRepo& repo) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo.handle().repo.get()) == 0) {
    ReferencePtr owned(head);
    return utf8(git_reference_shorthand(head));
  }
  git_reference* symbolic = nullptr;
  if (git_reference_lookup(&symbolic, repo.handle().repo.get(), "HEAD") < 0) return std::nullopt;
  ReferencePtr owned(symbolic);
  if (git_reference_type(symbolic) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  auto target = utf8(git_reference_symbolic_target(symbolic));
  if (!target) return std::nullopt;
  std::string_view name = *target;
  while (name.starts_with("refs/heads/"))
    name.remove_prefix(11);
  return std::string(name);
}

// Joins two lists, the staged paths from the cache and the working tree's changes from libgit2,
// into one entry per path. Each entry is then counted, listed or queued for staging, and last the
// branch is compared with its remote counterpart.
Result<WorkingChanges> read_changes(const VaultRepo& repo) {
  git_repository* r = repo.handle().repo.get();
  WorkingChanges out;
  VaultRepoStatus& state = out.status;
  state.branch = current_branch(repo);
  git_remote* remote = nullptr;
  if (git_remote_lookup(&remote, r, std::string(kRemoteName).c_str()) == 0) {
    RemotePtr owned(remote);
    state.remote_url = utf8(git_remote_url(remote));
  }
  // The changed paths in the order a status lists them; what git would hand
  // to LFS is found for all of them at once.
  struct Changed {
    // Borrowed from the status list or the staged cache, so neither may be released while
    // `changed` is in use.
    const char* path;
    unsigned flags;
    const git_diff_delta* in_work_tree;
  };
  std::vector<Changed> changed;
  auto consider = [&](const char* path, unsigned flags, const git_diff_delta* in_work_tree) {
    if (flags != GIT_STATUS_CURRENT) changed.push_back({path, flags, in_work_tree});
  };
  const StagedPaths* staged = QM_TRY(staged_paths(repo));
  // The working tree: libgit2 compares only what a quick look finds may
  // differ, unless that is much of the vault.
  std::optional<std::vector<std::string>> candidates;
  if (staged != nullptr) {
    git_index* raw = nullptr;
    QM_GIT(git_repository_index(&raw, r));
    IndexPtr index(raw);
    candidates = working_tree_candidates(repo, raw);
    // With 400 files in the index, up to 100 candidates are compared by name; 101 drop the list in
    // favour of a full look at the working tree.
    if (candidates && candidates->size() > git_index_entrycount(raw) / 4) candidates.reset();
  }
  StatusListPtr list;
  // When there are no candidates, `list` stays null and only staged paths remain to be reported.
  if (staged == nullptr)
    list = QM_TRY(status_list(repo, GIT_STATUS_SHOW_INDEX_AND_WORKDIR));
  else if (!candidates)
    list = QM_TRY(status_list(repo, GIT_STATUS_SHOW_WORKDIR_ONLY));
  else if (!candidates->empty())
    list = QM_TRY(status_list(repo, GIT_STATUS_SHOW_WORKDIR_ONLY, &*candidates));
  // The working tree's changes and the staged ones, path by path in the
  // list's order, as one status of both would pair them.
  std::size_t next_staged = 0;
  // Tells whether the next staged path comes before `path` in byte order; null stands for the end
  // of the list and lets the rest through. With a and c staged and b and c listed, a goes out
  // alone, then b, then c once with both sets of flags. Both lists must be in this order, or a
  // path would be reported twice.
  auto staged_before = [&](const char* path) {
    return staged != nullptr && next_staged < staged->entries.size() &&
           (path == nullptr || std::strcmp(staged->entries[next_staged].first.c_str(), path) < 0);
  };
  const std::size_t listed = list ? git_status_list_entrycount(list.get()) : 0;
  for (std::size_t i = 0; i < listed; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    const char* path = entry_path(entry);
    while (path != nullptr && staged_before(path)) {
      const auto& [staged_path, flags] = staged->entries[next_staged++];
      consider(staged_path.c_str(), flags, nullptr);
    }
    unsigned flags = entry->status;
    if (staged != nullptr && path != nullptr && next_staged < staged->entries.size() &&
        staged->entries[next_staged].first == path)
      flags |= staged->entries[next_staged++].second;
    consider(path, flags, entry->index_to_workdir);
  }
  while (staged_before(nullptr)) {
    const auto& [staged_path, flags] = staged->entries[next_staged++];
    consider(staged_path.c_str(), flags, nullptr);
  }
  std::vector<const char*> named;
  for (const Changed& c : changed)
    if (c.path != nullptr) named.push_back(c.path);
  // The answers match `named` by position, not `changed`, since entries without a path are not
  // asked about.
  const std::vector<bool> lfs_of_named = attribute_is_many(repo, named, "filter", "lfs");
  std::size_t next_named = 0;
  for (const Changed& c : changed) {
    if (c.flags & GIT_STATUS_CONFLICTED) ++state.conflicts;
    if (c.path == nullptr) {
      ++state.dirty;
      continue;
    }
    // Advances only for entries with a path, so the skip above has to come first to keep the
    // answers aligned.
    const bool lfs = lfs_of_named[next_named++];
    auto text = utf8(c.path);
    // An LFS path is neither dirty nor listed. A path that is not UTF-8 is always dirty but cannot
    // be listed; without LFS it can still be staged below, where the raw path is used.
    if (!text || !lfs) ++state.dirty;
    if (text && !lfs) out.paths.push_back(std::move(*text));
    if (c.in_work_tree == nullptr) continue;  // staged already, nothing to read
    if (lfs) {
      ++out.lfs_left_alone;
      continue;
    }
    // Without this flag the working tree has no such file, so the old path is queued as gone.
    if ((c.in_work_tree->new_file.flags & GIT_DIFF_FLAG_EXISTS) == 0)
      out.staging.push_back({c.in_work_tree->old_file.path, WorkTreeChange::Gone});
    else
      out.staging.push_back({c.in_work_tree->new_file.path, WorkTreeChange::Written});
  }
  // From here on the paths in `changed` may dangle; what is still needed was copied into `out`.
  list.reset();
  git_reference* head = nullptr;
  if (git_repository_head(&head, r) == 0) {
    ReferencePtr owned(head);
    if (git_reference_type(head) == GIT_REFERENCE_DIRECT && git_reference_target(head) != nullptr) {
      const git_oid head_id = *git_reference_target(head);
      state.head = oid_text(head_id);
      if (state.branch) {
        git_reference* upstream = nullptr;
        // Compared with the remote branch of the same name, not with a configured upstream. This
        // reads the local tracking reference, so the counts are as of the last fetch or push;
        // without that reference they are left unset.
        auto name = fmt::format("refs/remotes/{}/{}", kRemoteName, *state.branch);
        if (git_reference_lookup(&upstream, r, name.c_str()) == 0) {
          ReferencePtr owned_upstream(upstream);
          if (const git_oid* target = git_reference_target(upstream)) {
            std::size_t ahead = 0, behind = 0;
            QM_GIT(git_graph_ahead_behind(&ahead, &behind, r, &head_id, target));
            state.ahead = ahead;
            state.behind = behind;
          }
        }
      }
    }
  }
  return out;
}

Result<VaultRepoStatus> status(const VaultRepo& repo) {
  auto changes = QM_TRY(read_changes(repo));
  return std::move(changes.status);
}

Result<std::vector<std::string>> changed_paths(const VaultRepo& repo) {
  auto changes = QM_TRY(read_changes(repo));
  return std::move(changes.paths);
}

// Both ids must be written in full. The two trees are compared directly, whatever commits lie
// between, and renames are not searched for, so a moved file appears under its old and its new
// path.
Result<std::vector<std::string>> changed_between(const VaultRepo& repo, const std::string& from,
                                                 const std::string& to) {
  auto from_id = QM_TRY(parse_oid(from));
  auto to_id = QM_TRY(parse_oid(to));
  auto from_commit = QM_TRY(lookup_commit(repo, from_id));
  auto to_commit = QM_TRY(lookup_commit(repo, to_id));
  git_tree *from_tree = nullptr, *to_tree = nullptr;
  QM_GIT(git_commit_tree(&from_tree, from_commit.get()));
  TreePtr owned_from(from_tree);
  QM_GIT(git_commit_tree(&to_tree, to_commit.get()));
  TreePtr owned_to(to_tree);
  git_diff* diff = nullptr;
  QM_GIT(git_diff_tree_to_tree(&diff, repo.handle().repo.get(), from_tree, to_tree, nullptr));
  DiffPtr owned_diff(diff);
  std::vector<std::string> out;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    auto path = utf8(delta->new_file.path);
    if (!path) path = utf8(delta->old_file.path);
    if (path) out.push_back(std::move(*path));
  }
  return out;
}

Result<std::optional<std::string>> commit_all(const VaultRepo& repo, const std::string& message) {
  auto changes = QM_TRY(read_changes(repo));
  return commit_changes(repo, changes, message);
}

Result<std::optional<std::string>> commit_changes(const VaultRepo& repo,
                                                  const WorkingChanges& changes,
                                                  const std::string& message) {
  git_repository* r = repo.handle().repo.get();
  auto index = QM_TRY(fresh_index(repo));
  // Adds to what the index holds already, so changes staged earlier enter the same commit.
  QM_TRY(stage_entries(repo, index.get(), changes.staging));
  if (changes.lfs_left_alone > 0)
    logger()->info("vault-sync: left {} LFS-tracked file(s) alone — the daemon runs no LFS filter",
                   changes.lfs_left_alone);
  // Saved before the comparison with HEAD, so the staging stays on disk even when no commit
  // follows.
  QM_GIT(git_index_write(index.get()));
  git_oid tree_id;
  QM_GIT(git_index_write_tree(&tree_id, index.get()));
  CommitPtr parent = head_commit_object(repo);
  // The same tree as HEAD's means nothing to commit, and none is returned. Without a parent a
  // commit is made even of an empty tree.
  if (parent && git_oid_equal(git_commit_tree_id(parent.get()), &tree_id))
    return std::optional<std::string>();
  git_tree* tree = nullptr;
  QM_GIT(git_tree_lookup(&tree, r, &tree_id));
  TreePtr owned_tree(tree);
  auto signature = QM_TRY(committer(repo));
  const git_commit* parents[] = {parent.get()};
  git_oid commit_id;
  // Naming "HEAD" moves the current branch to the new commit, or creates the branch on the first
  // one. libgit2 refuses if the first parent is no longer the branch's tip.
  QM_GIT(git_commit_create(&commit_id, r, "HEAD", signature.get(), signature.get(), nullptr,
                           message.c_str(), tree, parent ? 1 : 0, parent ? parents : nullptr));
  pack_when_many_loose(repo);
  return std::optional<std::string>(oid_text(commit_id));
}

std::optional<std::string> head_commit(const VaultRepo& repo) {
  CommitPtr commit = head_commit_object(repo);
  if (!commit) return std::nullopt;
  return oid_text(*git_commit_id(commit.get()));
}

fs::path git_dir(const VaultRepo& repo) {
  return fs::path(git_repository_path(repo.handle().repo.get()));
}

// A failed check reads as not ignored.
bool is_ignored(const VaultRepo& repo, const std::string& relative) {
  int ignored = 0;
  return git_ignore_path_is_ignored(&ignored, repo.handle().repo.get(), relative.c_str()) == 0 &&
         ignored == 1;
}

// Releases what libgit2 holds in memory for the repository. The staged paths in the Handle remain,
// still guarded by their key.
void drop_caches(const VaultRepo& repo) {
  (void)git_repository__cleanup(repo.handle().repo.get());
}

// The category is compared first, because the same number means something else in another one.
bool is_index_locked(const Error& error) {
  auto cause = error.cause();
  return cause && cause->category() == git_category() && cause->value() == GIT_ELOCKED;
}

// A push can fail through libgit2, which leaves a code, or through the git program, which leaves
// only text such as "[rejected] main -> main (fetch first)". Either form counts.
bool is_push_refused(const Error& error) {
  auto cause = error.cause();
  if (cause && cause->category() == git_category() && cause->value() == GIT_ENONFASTFORWARD)
    return true;
  // The git program's refusals (its messages are read in English).
  const std::string text = error.display();
  for (std::string_view hint : {"(fetch first)", "(non-fast-forward)", "not present locally"})
    if (text.find(hint) != std::string::npos) return true;
  return false;
}

std::optional<std::string> operation_in_progress(const VaultRepo& repo) {
  switch (git_repository_state(repo.handle().repo.get())) {
    case GIT_REPOSITORY_STATE_NONE:
      return std::nullopt;
    case GIT_REPOSITORY_STATE_MERGE:
      return "a merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      return "a revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      return "a cherry-pick";
    case GIT_REPOSITORY_STATE_BISECT:
      return "a bisect";
    // Takes in the several rebase states and also those of applying mailed patches.
    default:
      return "a rebase";
  }
}

// The program is none if open was told not to look for it or found none; it is passed on as it is.
Result<std::string> run_git(const VaultRepo& repo, const std::vector<std::string>& args) {
  return git_runner::run(repo.git(), repo.root(), args);
}

}  // namespace vault_repo
}  // namespace qm
