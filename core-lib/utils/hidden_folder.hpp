#pragma once
// The move of a vault's legacy hidden product folder to the edition's name.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qm::decisions {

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

}  // namespace qm::decisions
