// The merge of diverged histories into an index in memory, file by file by
// fixed rules (never a conflict left for a person), and the sync plan that
// previews a pull.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "services/vault/note_merge.hpp"
#include "services/vault/vault_repo.hpp"
#include "services/vault/vault_repo_git.hpp"

namespace qm::vault_repo {
namespace {

// One side's version of a conflicted file. The path lives in its own string and `entry.path` stays
// null, so a Side remains valid after the index it came from has changed.
struct Side {
  bool present = false;
  git_index_entry entry{};
  std::string path;
};

// Which sides are present tells what happened: without `ours` the file was deleted here, without
// `theirs` it was deleted on the other machine, and without `ancestor` both sides added it.
struct Conflicted {
  Side ancestor, ours, theirs;
};

Side side_of(const git_index_entry* entry) {
  Side side;
  if (entry == nullptr) return side;
  side.present = true;
  side.entry = *entry;
  side.path = entry->path != nullptr ? entry->path : "";
  // The copied pointer belongs to the index and would dangle once `resolve_conflict` removes the
  // entry.
  side.entry.path = nullptr;
  return side;
}

// None means that the side has no such file; an empty file gives an empty string.
// `resolve_conflict` depends on the difference to tell a deletion from a file that was emptied.
Result<std::optional<std::string>> blob_of_entry(const VaultRepo& repo, const Side& side) {
  if (!side.present) return std::optional<std::string>();
  git_blob* blob = nullptr;
  QM_GIT(git_blob_lookup(&blob, repo.handle().repo.get(), &side.entry.id));
  BlobPtr owned(blob);
  const char* data = static_cast<const char*>(git_blob_rawcontent(blob));
  return std::optional<std::string>(
      std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob))));
}

Status add_content(const VaultRepo& repo, git_index* index, const std::string& path,
                   std::uint32_t mode, const std::string& content) {
  git_oid blob_id;
  // An index entry holds just an id, so the content has to be in the object database first. This
  // happens for a preview as well; no branch or working file changes.
  QM_GIT(git_blob_create_from_buffer(&blob_id, repo.handle().repo.get(), content.data(),
                                     content.size()));
  git_index_entry entry{};
  entry.path = path.c_str();
  entry.mode = mode;
  entry.id = blob_id;
  entry.file_size = static_cast<std::uint32_t>(content.size());
  QM_GIT(git_index_add(index, &entry));
  return {};
}

// libgit2's three-way merge of the lines; none when it leaves conflicts.
Result<std::optional<std::string>> merge_lines(const std::string& path,
                                               const std::optional<std::string>& ancestor,
                                               const std::string& ours, const std::string& theirs) {
  git_merge_file_input base_in = GIT_MERGE_FILE_INPUT_INIT, ours_in = GIT_MERGE_FILE_INPUT_INIT,
                       theirs_in = GIT_MERGE_FILE_INPUT_INIT;
  const std::string empty;
  // A file added on both sides has no ancestor and is merged from an empty base. "a\n" against
  // "b\n" then collides at the same place and the function answers none.
  const std::string& base_text = ancestor ? *ancestor : empty;
  base_in.ptr = base_text.data();
  base_in.size = base_text.size();
  base_in.path = path.c_str();
  ours_in.ptr = ours.data();
  ours_in.size = ours.size();
  ours_in.path = path.c_str();
  theirs_in.ptr = theirs.data();
  theirs_in.size = theirs.size();
  theirs_in.path = path.c_str();
  // Starts zeroed, so the deleter can free it even when the merge fails before filling it in.
  MergeFileResultPtr result(new git_merge_file_result{});
  QM_GIT(git_merge_file(result.get(), &base_in, &ours_in, &theirs_in, nullptr));
  if (!result->automergeable) return std::optional<std::string>();
  // Built with the length, because the result is a buffer with a size and not a C string.
  return std::optional<std::string>(std::string(result->ptr, result->len));
}

std::string reasons_text(const std::vector<note_merge::MergeReason>& reasons) {
  std::vector<std::string> parts;
  for (const auto& r : reasons)
    parts.push_back(fmt::format("{}: {}", r.subject, r.reason));
  return fmt::format("{}", fmt::join(parts, "; "));
}

// The other Mac's copy of a note that no rule could merge, saved beside it.
struct KeptCopy {
  std::string path, content;
  std::uint32_t mode;
};

// The conflicted entries git's merge left in the index.
Result<std::vector<Conflicted>> conflicts_of(git_index* index) {
  std::vector<Conflicted> conflicts;
  git_index_conflict_iterator* iterator = nullptr;
  QM_GIT(git_index_conflict_iterator_new(&iterator, index));
  ConflictIteratorPtr owned_iterator(iterator);
  const git_index_entry *a = nullptr, *o = nullptr, *t = nullptr;
  int rc = 0;
  while ((rc = git_index_conflict_next(&a, &o, &t, iterator)) == 0)
    conflicts.push_back({side_of(a), side_of(o), side_of(t)});
  // GIT_ITEROVER is the normal end of the walk; another code means the list is incomplete, and
  // merging on would leave conflicts behind.
  if (rc != GIT_ITEROVER) return fail(library_error(rc));
  return conflicts;
}

// Resolves one conflicted file in the index: a deletion loses to a change,
// then git's merge of the lines, then the note rules; a note they cannot
// merge keeps this Mac's copy, and the other Mac's goes to `kept`.
Status resolve_conflict(const VaultRepo& repo, git_index* index, const Conflicted& conflict,
                        std::vector<PlanEntry>& entries, std::vector<KeptCopy>& kept) {
  // Supplies the path and file mode of the result: this Mac's when it has the file, else the
  // other's. The ancestor alone is left when neither side has the file under this path.
  const Side& chosen = conflict.ours.present     ? conflict.ours
                       : conflict.theirs.present ? conflict.theirs
                                                 : conflict.ancestor;
  if (!chosen.present) return fail("a merge conflict with no entry at all");
  // The cleaned-up path is for messages, the plan and the copy's name. The index calls below use
  // `chosen.path`, the bytes git stored, or a name that is not UTF-8 would not be found.
  const std::string path = unicode::to_utf8_lossy(chosen.path);
  const std::uint32_t mode = chosen.entry.mode;
  auto base_text = QM_TRY(blob_of_entry(repo, conflict.ancestor));
  auto ours_text = QM_TRY(blob_of_entry(repo, conflict.ours));
  auto theirs_text = QM_TRY(blob_of_entry(repo, conflict.theirs));

  std::optional<std::string> content;
  std::string detail;
  PlanAction action = PlanAction::KeptChange;
  if (!ours_text && theirs_text) {
    content = theirs_text;
    detail = "deleted here, changed on the other Mac — kept";
  } else if (ours_text && !theirs_text) {
    content = ours_text;
    detail = "deleted on the other Mac, changed here — kept";
  } else if (!ours_text && !theirs_text) {
    // `content` stays empty here, so the path is removed from the index below and nothing is put
    // back.
    detail = "deleted on both Macs";
  } else if (auto lines = QM_TRY(merge_lines(path, base_text, *ours_text, *theirs_text))) {
    content = std::move(lines);
    detail = "both changed different lines — merged by git";
    action = PlanAction::MergedByLines;
  } else {
    // The note rules are tried on regenerated files as well; the attribute decides only what
    // happens when they refuse. This Mac's version then wins without a second copy.
    const bool regenerated = attribute_is(repo, path, "merge", kRegeneratedDriver);
    // The rules work on valid UTF-8, so stray bytes are replaced in what they are given. The kept
    // copies further down come from the raw texts and stay byte for byte.
    auto resolution = note_merge::merge_note(
        path, base_text ? std::optional(unicode::to_utf8_lossy(*base_text)) : std::nullopt,
        unicode::to_utf8_lossy(*ours_text), unicode::to_utf8_lossy(*theirs_text));
    if (auto* merged = std::get_if<note_merge::Merged>(&resolution)) {
      content = std::move(merged->text);
      detail = regenerated ? fmt::format("a file the app regenerates, merged by rule: {}",
                                         reasons_text(merged->reasons))
                           : reasons_text(merged->reasons);
      action = PlanAction::ResolvedByRule;
    } else if (regenerated) {
      content = ours_text;
      detail = "a file the app regenerates — this Mac's copy kept; the next pass writes it again";
      action = PlanAction::ResolvedByRule;
    } else {
      const auto& refused = std::get<note_merge::Conflict>(resolution);
      // The full path is repeated under the conflicts folder, so "Notes/a.md" and "Work/a.md" do
      // not share one copy.
      const std::string copy = fmt::format("{}/{}", kSyncConflictsFolder, path);
      content = ours_text;
      detail = fmt::format("{} — this Mac's copy kept here; the other Mac's saved as {}",
                           refused.message, copy);
      action = PlanAction::KeptBothCopies;
      // Only noted here; `merge_commits` puts the copies into the index once every conflict is
      // resolved.
      kept.push_back({copy, *theirs_text, mode});
    }
  }
  // Takes out the ancestor, ours and theirs entries together. Any left over would keep the index
  // from being written as a tree.
  QM_GIT(git_index_remove_bypath(index, chosen.path.c_str()));
  if (content) QM_TRY(add_content(repo, index, chosen.path, mode, *content));
  entries.push_back({path, action, std::move(detail)});
  return {};
}

// The plan entries of the files the merge takes from the other Mac as they
// are: what differs from our tree and was neither resolved nor kept.
Status add_taken_from_theirs(git_repository* r, const git_commit* ours, git_index* index,
                             const std::vector<KeptCopy>& kept, std::vector<PlanEntry>& entries) {
  git_tree* our_tree = nullptr;
  QM_GIT(git_commit_tree(&our_tree, ours));
  TreePtr owned_tree(our_tree);
  git_diff* diff = nullptr;
  // Compares this Mac's commit with the merged index, so it lists just what the merge changes
  // here. A file that only this Mac changed is the same in both and does not show up.
  QM_GIT(git_diff_tree_to_index(&diff, r, our_tree, index, nullptr));
  DiffPtr owned_diff(diff);
  // The loop appends to `entries`, so the search below is limited to those that were there before
  // it; each path appears once in the diff and needs no check against the new ones.
  const std::size_t resolved = entries.size();
  for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    const char* raw_path =
        delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (raw_path == nullptr || !unicode::is_valid_utf8(raw_path)) continue;
    std::string path = raw_path;
    if (std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(resolved),
                    [&](const PlanEntry& e) { return e.path == path; }) ||
        std::any_of(kept.begin(), kept.end(), [&](const auto& c) { return c.path == path; }))
      continue;
    // The wording follows from the direction of the diff: a file missing from our tree but in the
    // merged index was added by the other side, and the reverse was deleted there.
    const char* detail = delta->status == GIT_DELTA_ADDED     ? "added on the other Mac"
                         : delta->status == GIT_DELTA_DELETED ? "deleted on the other Mac"
                                                              : "changed on the other Mac only";
    entries.push_back({std::move(path), PlanAction::TakenFromTheirs, detail});
  }
  return {};
}

}  // namespace

Result<MergeOutcome> merge_commits(const VaultRepo& repo, const git_commit* ours,
                                   const git_commit* theirs) {
  git_repository* r = repo.handle().repo.get();
  git_index* raw = nullptr;
  // Differences that git can settle by whole files or lines are already merged in this index; only
  // the rest arrive as conflicts. The index lives in memory, apart from the repository's own.
  QM_GIT(git_merge_commits(&raw, r, ours, theirs, nullptr));
  MergeOutcome outcome{IndexPtr(raw), {}};
  git_index* index = raw;
  auto& entries = outcome.preview.entries;

  std::vector<KeptCopy> kept;
  if (git_index_has_conflicts(index)) {
    for (const auto& conflict : QM_TRY(conflicts_of(index)))
      QM_TRY(resolve_conflict(repo, index, conflict, entries, kept));
  }
  // Each copy becomes an ordinary file of the merge, and is listed in the plan beside the entry of
  // the note it belongs to.
  for (const auto& copy : kept) {
    QM_TRY(add_content(repo, index, copy.path, copy.mode, copy.content));
    entries.push_back(
        {copy.path, PlanAction::KeptBothCopies, "the other Mac's copy, kept beside this Mac's"});
  }
  // Has to come last: it skips the paths already in `entries`, so running it earlier would list
  // resolved files a second time as taken from the other Mac.
  QM_TRY(add_taken_from_theirs(r, ours, index, kept, entries));

  // Notes kept in both copies have their own action and do not count as conflicts.
  outcome.preview.conflicts = static_cast<std::uint64_t>(
      std::count_if(entries.begin(), entries.end(),
                    [](const PlanEntry& e) { return e.action == PlanAction::Conflict; }));
  outcome.preview.ours = oid_text(*git_commit_id(ours));
  outcome.preview.theirs = oid_text(*git_commit_id(theirs));
  return outcome;
}

Result<MergePreview> preview_merge(const VaultRepo& repo, const std::string& ours,
                                   const std::string& theirs) {
  auto ours_commit = QM_TRY(lookup_commit(repo, QM_TRY(parse_oid(ours))));
  auto theirs_commit = QM_TRY(lookup_commit(repo, QM_TRY(parse_oid(theirs))));
  auto outcome = QM_TRY(merge_commits(repo, ours_commit.get(), theirs_commit.get()));
  return std::move(outcome.preview);
}

Result<SyncPlan> plan_sync(const VaultRepo& repo) {
  SyncPlan plan;
  // A fetch that fails ends the plan, but a false answer does not: a remote-tracking branch from
  // earlier can still be planned against.
  plan.fetched = QM_TRY(fetch(repo));
  auto target = remote_target(repo);
  if (!target) {
    vault_sync_records::settle_plan_counts(plan);
    return plan;
  }
  plan.theirs = oid_text(target->id);
  CommitPtr head = head_commit_object(repo);
  git_reference* head_ref = nullptr;
  // This fails on a branch without a first commit, which is the case planned as an adoption.
  // `head` alone could not tell it from a HEAD that names something other than a commit; that one
  // is refused after the analysis.
  const bool head_resolves = git_repository_head(&head_ref, repo.handle().repo.get()) == 0;
  ReferencePtr owned_head(head_ref);
  if (!head_resolves) {
    plan.kind = vault_sync_records::SyncPlanKind::Adopt;
    // A single line stands for the whole branch instead of a list of its files.
    plan.files.push_back({fmt::format("(branch {})", target->name), PlanAction::TakenFromTheirs,
                          "this Mac has never committed; it would adopt the remote branch whole"});
    vault_sync_records::settle_plan_counts(plan);
    return plan;
  }
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  const git_annotated_commit* heads[] = {target->commit.get()};
  QM_GIT(git_merge_analysis(&analysis, &preference, repo.handle().repo.get(), heads, 1));
  if (!head) return fail("HEAD does not lead to a commit");
  plan.ours = oid_text(*git_commit_id(head.get()));
  // The analysis is a set of flags, and a possible fast-forward also carries the flag for a normal
  // merge. Each is therefore tested by its bit, with the real merge left for last.
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) {
    plan.kind = vault_sync_records::SyncPlanKind::UpToDate;
  } else if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
    plan.kind = vault_sync_records::SyncPlanKind::FastForward;
    // When the paths cannot be listed, the plan is still a fast-forward, with no files named.
    if (auto paths = changed_between(repo, *plan.ours, *plan.theirs))
      for (auto& path : *paths)
        plan.files.push_back({std::move(path), PlanAction::TakenFromTheirs, "fast-forward"});
  } else {
    auto theirs = QM_TRY(lookup_commit(repo, target->id));
    // Runs the full merge in memory, so the plan names the rule that settled each file and not
    // just the paths that differ.
    auto outcome = QM_TRY(merge_commits(repo, head.get(), theirs.get()));
    plan.kind = vault_sync_records::SyncPlanKind::Merge;
    plan.ours = outcome.preview.ours;
    plan.theirs = outcome.preview.theirs;
    plan.files = std::move(outcome.preview.entries);
  }
  // Runs after `files` is complete, as on the earlier returns, so that the counts match the list.
  vault_sync_records::settle_plan_counts(plan);
  return plan;
}

}  // namespace qm::vault_repo
