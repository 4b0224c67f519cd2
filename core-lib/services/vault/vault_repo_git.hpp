#pragma once
// Private to the vault_repo sources: the libgit2 objects behind a VaultRepo,
// owners that free each libgit2 object once, and libgit2 failures as Errors
// whose cause carries libgit2's error code.

#include <git2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "services/vault/vault_repo.hpp"

namespace qm::vault_repo {

/// An owner of one libgit2 object, freed with its library function.
template <class T, void (*Free)(T*)>
struct GitOwner {
  struct Deleter {
    void operator()(T* p) const {
      if (p != nullptr) Free(p);
    }
  };
  using Ptr = std::unique_ptr<T, Deleter>;
};

using RepositoryPtr = GitOwner<git_repository, git_repository_free>::Ptr;
using IndexPtr = GitOwner<git_index, git_index_free>::Ptr;
using ReferencePtr = GitOwner<git_reference, git_reference_free>::Ptr;
using CommitPtr = GitOwner<git_commit, git_commit_free>::Ptr;
using TreePtr = GitOwner<git_tree, git_tree_free>::Ptr;
using ObjectPtr = GitOwner<git_object, git_object_free>::Ptr;
using StatusListPtr = GitOwner<git_status_list, git_status_list_free>::Ptr;
using DiffPtr = GitOwner<git_diff, git_diff_free>::Ptr;
using RemotePtr = GitOwner<git_remote, git_remote_free>::Ptr;
using ConfigPtr = GitOwner<git_config, git_config_free>::Ptr;
using SignaturePtr = GitOwner<git_signature, git_signature_free>::Ptr;
using AnnotatedPtr = GitOwner<git_annotated_commit, git_annotated_commit_free>::Ptr;
using BlobPtr = GitOwner<git_blob, git_blob_free>::Ptr;
using ConflictIteratorPtr =
    GitOwner<git_index_conflict_iterator, git_index_conflict_iterator_free>::Ptr;
using ReferenceIteratorPtr = GitOwner<git_reference_iterator, git_reference_iterator_free>::Ptr;

struct MergeResultFree {
  void operator()(git_merge_file_result* r) const {
    git_merge_file_result_free(r);
    delete r;
  }
};
using MergeFileResultPtr = std::unique_ptr<git_merge_file_result, MergeResultFree>;

/// What HEAD's tree and the index differ in (path, git_status_t flags),
/// kept while neither changes: a status then compares only the working tree.
struct StagedPaths {
  git_oid tree{};  // zero while HEAD has no commit
  git_oid index_checksum{};
  std::vector<std::pair<std::string, unsigned>> entries;
};

struct Handle {
  std::filesystem::path root;
  std::optional<std::filesystem::path> git;
  RepositoryPtr repo;
  std::mutex unreadable_mutex;
  std::set<std::string> unreadable;
  /// The copies the pull under way saved in the sync conflicts folder
  /// (vault-relative, "/"); handed to its outcome.
  std::vector<std::string> saved_copies;
  std::optional<StagedPaths> staged;
};

/// The category of libgit2's error codes (GIT_ELOCKED, GIT_ENONFASTFORWARD...).
const std::error_category& git_category();

/// libgit2's last error for a failed call: its message, with the code as cause.
Error library_error(int code);

/// Fails with libgit2's error when rc is negative.
#define QM_GIT(call)                                                  \
  do {                                                                \
    if (int qm_git_rc_ = (call); qm_git_rc_ < 0)                      \
      return std::unexpected<::qm::Error>(library_error(qm_git_rc_)); \
  } while (0)

/// A 40-digit text of an object id.
std::string oid_text(const git_oid& oid);
Result<git_oid> parse_oid(const std::string& text);

/// The attribute value of a path ("filter", "merge"); none when unset or
/// not a plain value; an error when the lookup fails.
Result<std::optional<std::string>> attribute(const VaultRepo& repo, const std::string& path,
                                             const char* name);
/// Whether the attribute is exactly `value` (a failed lookup: false).
bool attribute_is(const VaultRepo& repo, const std::string& path, const char* name,
                  std::string_view value);

Result<CommitPtr> lookup_commit(const VaultRepo& repo, const git_oid& id);
/// HEAD peeled to its commit; none when HEAD does not lead to one.
CommitPtr head_commit_object(const VaultRepo& repo);
/// The committer signature of the daemon, now.
Result<SignaturePtr> committer(const VaultRepo& repo);
/// The repository's index re-read from disk (without force).
Result<IndexPtr> fresh_index(const VaultRepo& repo);

/// attribute_is for many paths at once (a long list on several threads).
std::vector<bool> attribute_is_many(const VaultRepo& repo, const std::vector<const char*>& paths,
                                    const char* name, std::string_view value);
/// Stages exactly these working-tree changes into `index`: removes the gone
/// ones and adds the written ones as git add would (many of them on several
/// threads). A file that cannot be read is left out with a warning.
Status stage_entries(const VaultRepo& repo, git_index* index,
                     const std::vector<StagingEntry>& entries);
/// Packs the loose objects once there are more than git's "gc.auto" (an
/// estimate from one fan-out folder, as git makes it); a failure is logged.
void pack_when_many_loose(const VaultRepo& repo);

/// The paths of the working tree that may differ from `index` (the
/// repository's own, read): tracked files whose recorded details no longer
/// hold and files the index does not know outside ignored folders, sorted.
/// None when only a full status can tell (an empty index, a repository
/// inside the vault, a folder that cannot be listed).
std::optional<std::vector<std::string>> working_tree_candidates(const VaultRepo& repo,
                                                                git_index* index);

/// A path under the vault root for a vault-relative "/" path.
std::filesystem::path absolute(const VaultRepo& repo, const std::string& relative);

}  // namespace qm::vault_repo

namespace qm::vault_repo {

/// The remote branch a pull or plan works against.
struct RemoteTarget {
  std::string name;
  AnnotatedPtr commit;
  git_oid id;
};
/// None when no remote-tracking branch fits.
std::optional<RemoteTarget> remote_target(const VaultRepo& repo);

/// The merged index and outcomes of two commits; nothing is written.
struct MergeOutcome {
  IndexPtr index;
  MergePreview preview;
};
Result<MergeOutcome> merge_commits(const VaultRepo& repo, const git_commit* ours,
                                   const git_commit* theirs);

}  // namespace qm::vault_repo
