#pragma once
// The vault repository's state as the vault-sync worker reports it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm {

struct VaultRepoStatus {
  std::optional<std::string> branch;
  std::optional<std::string> remote_url;
  std::uint64_t dirty = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  std::uint64_t conflicts = 0;
  std::optional<std::string> head;
  friend bool operator==(const VaultRepoStatus&, const VaultRepoStatus&) = default;
};

/// A copy the sync saved in the sync conflicts folder: the other machine's
/// version of a note no merge rule could settle, or this machine's version
/// of a file a pull replaced. Paths are vault-relative.
struct SavedConflictCopy {
  std::string note;
  std::string copy;
  std::string saved_at;
  friend bool operator==(const SavedConflictCopy&, const SavedConflictCopy&) = default;
};

struct VaultSyncSnapshot {
  bool commit_enabled = false;
  bool push_enabled = false;
  VaultRepoStatus repo;
  std::optional<std::string> last_commit_at;
  std::optional<std::string> last_push_at;
  std::optional<std::string> last_pull_at;
  std::optional<std::string> last_error;
  /// The copies saved by this daemon's pulls that are still on disk, oldest
  /// first; left out when there is none.
  std::vector<SavedConflictCopy> conflict_copies;
  friend bool operator==(const VaultSyncSnapshot&, const VaultSyncSnapshot&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<VaultRepoStatus> {
  static constexpr std::string_view name = "VaultRepoStatus";
  static constexpr auto fields = std::make_tuple(
      field("branch", &VaultRepoStatus::branch), field("remote_url", &VaultRepoStatus::remote_url),
      field("dirty", &VaultRepoStatus::dirty).with<AsUsize>(),
      field("ahead", &VaultRepoStatus::ahead).with<AsUsize>(),
      field("behind", &VaultRepoStatus::behind).with<AsUsize>(),
      field("conflicts", &VaultRepoStatus::conflicts).with<AsUsize>(),
      field("head", &VaultRepoStatus::head));
};

template <>
struct Describe<SavedConflictCopy> {
  static constexpr std::string_view name = "SavedConflictCopy";
  static constexpr auto fields = std::make_tuple(field("note", &SavedConflictCopy::note),
                                                 field("copy", &SavedConflictCopy::copy),
                                                 field("saved_at", &SavedConflictCopy::saved_at));
};

template <>
struct Describe<VaultSyncSnapshot> {
  static constexpr std::string_view name = "VaultSyncSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("commit_enabled", &VaultSyncSnapshot::commit_enabled),
                      field("push_enabled", &VaultSyncSnapshot::push_enabled),
                      field("repo", &VaultSyncSnapshot::repo),
                      field("last_commit_at", &VaultSyncSnapshot::last_commit_at),
                      field("last_push_at", &VaultSyncSnapshot::last_push_at),
                      field("last_pull_at", &VaultSyncSnapshot::last_pull_at),
                      field("last_error", &VaultSyncSnapshot::last_error),
                      field("conflict_copies", &VaultSyncSnapshot::conflict_copies)
                          .default_value()
                          .skip_if_empty());
};

}  // namespace qm::codec
