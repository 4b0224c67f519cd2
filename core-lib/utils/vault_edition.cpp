/*
 * Finds a vault's edition and state folder by testing hidden marker folders, and renames a legacy
 * hidden folder. edition_of and app_state_dir scan the same list in the same order, so they settle
 * on the same folder. The move runs in layers: migrate_vault_config_dir logs errors,
 * rename_legacy_config_dir logs outcomes, and rename_legacy_hidden_folder does the disk work.
 */
#include "utils/vault_edition.hpp"

#include "base/log.hpp"
#include "utils/config_service.hpp"

namespace qm::vault_edition {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_edition");
  return l;
}

}  // namespace

Edition edition_of(const fs::path& vault) {
  // The editions' hidden folders, in the order that Edition lists them.
  const auto& markers = config_service::kEditionConfigDirs;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    // With an error code the test does not throw; a folder that can't be examined counts as absent
    // and the next marker is tried.
    std::error_code ec;
    // The index becomes the enumerator, so the list and Edition must keep the same order: index 1
    // is Scribewell. When several markers exist, the lowest index wins.
    if (fs::is_directory(vault / markers[i], ec)) return static_cast<Edition>(i);
  }
  return Edition::Quillmere;
}

Result<HiddenFolderOutcome> rename_legacy_hidden_folder(const fs::path& folder,
                                                        std::string_view name) {
  // This test comes before any disk access. Without it, a folder already under the right name
  // would be found as its own target and reported as BothExist.
  if (name == kLegacyHiddenFolder) return HiddenFolderOutcome{};
  const auto legacy = folder / kLegacyHiddenFolder;
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return HiddenFolderOutcome{};
  const auto target = folder / name;
  // Anything standing at the target, even a dangling link, is left alone.
  if (fs::exists(fs::symlink_status(target, ec))) {
    return HiddenFolderOutcome{HiddenFolderMove::BothExist, {}};
  }
  // The target was checked first because a rename can replace something already there, such as an
  // empty directory on POSIX.
  fs::rename(legacy, target, ec);
  if (ec) return fail(Error("Failed to rename " + legacy.string() + " to " + target.string(), ec));
  return HiddenFolderOutcome{HiddenFolderMove::Moved, target};
}

Result<std::optional<fs::path>> rename_legacy_config_dir(const fs::path& folder,
                                                         std::string_view edition_folder) {
  // A failed rename returns to the caller here, so the switch sees only successful outcomes.
  auto outcome = QM_TRY(rename_legacy_hidden_folder(folder, edition_folder));
  switch (outcome.kind) {
    case HiddenFolderMove::NothingToDo:
      return std::nullopt;
    case HiddenFolderMove::Moved:
      logger()->info("Migrated vault config directory {}: {} -> {}", folder.string(),
                     kLegacyHiddenFolder, edition_folder);
      return outcome.moved_to;
    case HiddenFolderMove::BothExist:
      logger()->warn(
          "vault {} has BOTH {} and {} — leaving both alone. Merging them would discard one of "
          "two frozen CloudKit zone scopes, which re-uploads a vault and shows it twice on the "
          "phone.",
          folder.string(), kLegacyHiddenFolder, edition_folder);
      // The caller gets the same empty result as for NothingToDo; only the warning tells the two
      // apart.
      return std::nullopt;
  }
  return std::nullopt;
}

void migrate_vault_config_dir(std::string_view folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) return;
  // The edition folder is left to its default, kEditionHiddenFolder. An error is logged and goes
  // no further, so the caller cannot tell whether anything moved.
  auto r = rename_legacy_config_dir(fs::path(folder));
  if (!r) {
    logger()->warn(
        "could not rename {}/{} to {}: {} — continuing on the legacy name, which still resolves",
        folder, kLegacyHiddenFolder, kEditionHiddenFolder, r.error().display());
  }
}

fs::path app_state_dir(const fs::path& vault) {
  // The editions' hidden folders, the life archive's first.
  const auto& folders = config_service::kEditionConfigDirs;
  for (const auto name : folders) {
    std::error_code ec;
    if (fs::is_directory(vault / name, ec)) return vault / name;
  }
  // No marker exists, so the first name is answered without creating it; a caller that writes
  // there must create the folder.
  return vault / folders[0];
}

}  // namespace qm::vault_edition
