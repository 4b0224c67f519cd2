#pragma once
// The vault's folder tree below the data folder: "Registry", "Media" and the
// "Notes" folder that Obsidian opens, with the folders and templates the
// enabled features need, and the agent files and skills when agents are on.
// Both operations can run any number of times: what exists is left as it is,
// a template the person edited is never rewritten, and nothing is removed
// when a feature is switched off.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "models/config_settings.hpp"

namespace qm::vault_layout {

/// At every daemon start: creates what is missing for the enabled features,
/// then brings the agent files and skills up to date when `claude_code` is
/// on. Stops at the first failure, keeping what it made.
Status create_vault(const std::filesystem::path& data_dir, const AppFeatures& features,
                    const std::vector<LifeDomain>& life_domains, bool notes_is_symlink);

/// Once, at the fresh-install bootstrap: the whole data folder, whatever the
/// feature switches say.
Status scaffold_data_folder(const std::filesystem::path& data_dir, bool mobile_sync);

/// The full Notes scaffold on a given "Notes" folder.
Status create_notes_folder(const std::filesystem::path& notes_dir);

/// A "Notes" folder meant to be a link to a phone-synced folder; this
/// platform makes a regular Notes folder instead.
Status create_mobile_sync_notes(const std::filesystem::path& data_dir);

/// Whether "Notes" in the data folder is a symbolic link (read without
/// following it); false when it does not exist.
bool notes_is_symlink(const std::filesystem::path& data_dir);

}  // namespace qm::vault_layout
