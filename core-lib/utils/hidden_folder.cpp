/*
 * Renames a vault's legacy hidden folder once the names are known to differ, the legacy folder
 * exists and the target is free. A repeated call after a move finds nothing to do.
 */
#include "utils/hidden_folder.hpp"

namespace qm::decisions {
namespace fs = std::filesystem;

Result<HiddenFolderOutcome> rename_legacy_hidden_folder(const fs::path& folder,
                                                        std::string_view name) {
  if (name == kLegacyHiddenFolder) return HiddenFolderOutcome{};
  const auto legacy = folder / kLegacyHiddenFolder;
  // A failed directory lookup counts as no legacy folder; just the rename's error is reported.
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return HiddenFolderOutcome{};
  const auto target = folder / name;
  // Anything standing at the target, even a dangling link, is left alone.
  if (fs::exists(fs::symlink_status(target, ec))) {
    return HiddenFolderOutcome{HiddenFolderMove::BothExist, {}};
  }
  fs::rename(legacy, target, ec);
  if (ec) return fail(Error("Failed to rename " + legacy.string() + " to " + target.string(), ec));
  return HiddenFolderOutcome{HiddenFolderMove::Moved, target};
}

}  // namespace qm::decisions
