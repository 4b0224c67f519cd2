#pragma once
// Which edition a vault belongs to, by the hidden folder at its top, and the
// move of a vault's legacy hidden folder to this edition's name.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace qm::vault_edition {

/// Editions, by the hidden marker folder at the top of a vault, in the order
/// the markers are tested.
enum class Edition { Quillmere, Scribewell, Tallyhand, Tendwell, Coinwise, Leadloom, Salesmith };
/// The first marker folder (an existing directory) in the fixed order decides;
/// a vault without one is a life-archive vault.
Edition edition_of(const std::filesystem::path& vault);
/// This daemon's own hidden folder name.
inline constexpr std::string_view kEditionHiddenFolder = ".quillmere";

/// The hidden folder name of older versions.
inline constexpr std::string_view kLegacyHiddenFolder = ".quillmere";

enum class HiddenFolderMove { NothingToDo, Moved, BothExist };

struct HiddenFolderOutcome {
  HiddenFolderMove kind = HiddenFolderMove::NothingToDo;
  std::filesystem::path moved_to;  // set when kind is Moved
};

/// Moves folder / ".quillmere" to folder / `name` with one rename. Nothing to
/// do when `name` is the legacy name or the legacy folder is not a directory;
/// both exist when the target can be seen; an error when the rename fails.
Result<HiddenFolderOutcome> rename_legacy_hidden_folder(const std::filesystem::path& folder,
                                                        std::string_view name);

/// Moves a vault's legacy hidden folder to the edition's name at start-up;
/// failures are logged and start-up goes on. Empty or missing folders are
/// left alone.
void migrate_vault_config_dir(std::string_view folder);
/// One attempt of that move: the new folder when it moved, none when nothing
/// moved, or the rename's error.
Result<std::optional<std::filesystem::path>> rename_legacy_config_dir(
    const std::filesystem::path& folder, std::string_view edition_folder = kEditionHiddenFolder);

/// The vault's hidden product folder, where the daemon keeps its per-vault
/// state: ".quillmere" when that is a folder, else the first existing folder
/// of the other editions (".scribewell", ".tallyhandai", ".tendwell",
/// ".coinwise", ".leadloom", ".salesmith"), else ".quillmere" (which then
/// does not exist).
std::filesystem::path app_state_dir(const std::filesystem::path& vault);

}  // namespace qm::vault_edition
