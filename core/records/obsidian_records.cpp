/*
 * Builds the record for either outcome of a plug-in install, including its readable message.
 * Success leaves the error unset; failure leaves the folder and both flags unset but keeps the
 * bundled version.
 */
#include "records/obsidian_records.hpp"

#include <utility>

namespace qm::obsidian_records {

ObsidianInstallResult install_succeeded(std::string plugin_dir, bool freshly_installed,
                                        bool preserved_user_settings,
                                        std::optional<std::string> bundled_version) {
  std::string message = freshly_installed ? "Installed" : "Updated";
  if (bundled_version) message += " v" + *bundled_version;
  message += " → " + plugin_dir;
  if (preserved_user_settings) message += " (preserved existing settings)";
  // The message is complete before plugin_dir and bundled_version are moved from. The values are
  // positional, so they must follow the member order of the struct.
  return ObsidianInstallResult{true,
                               std::move(message),
                               std::move(plugin_dir),
                               freshly_installed,
                               preserved_user_settings,
                               std::move(bundled_version),
                               std::nullopt};
}

ObsidianInstallResult install_failed(std::string error,
                                     std::optional<std::string> bundled_version) {
  // Braced initialisers are evaluated left to right, so the message copies the error text before
  // the last element moves it away.
  return ObsidianInstallResult{
      false,        "Install failed: " + error, std::nullopt,    std::nullopt,
      std::nullopt, std::move(bundled_version), std::move(error)};
}

}  // namespace qm::obsidian_records
