#pragma once
// The small vault the fault and crash tests run the index's passes on: the
// registry fixture as first indexed, then changed (two notes edited, one
// added, one removed), so that an update or a batch has work to do.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "registry/index.hpp"

namespace qm::test {

struct FaultVault {
  std::filesystem::path vault, registry_dir;
  /// The index of the vault before it changed.
  std::filesystem::path before_index;
  /// The changed and added media notes.
  std::vector<std::filesystem::path> batch;
};

/// Makes the vault at `root`/vault and its index at `root`/before.sqlite.
FaultVault make_fault_vault(const std::filesystem::path& root);

/// The pass the daemon runs when it starts: a full rebuild when the index
/// needs one or is empty, else an update.
Status startup_pass(const RegistryIndex& index);

/// Removes an index file with its log, shared memory and set-aside copy.
void remove_index_file(const std::filesystem::path& db);

/// Copies a folder with the modification times of its files, which tell an
/// update pass what changed.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qm::test
