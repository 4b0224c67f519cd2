#pragma once
// Answers of GET /obsidian/status and POST /obsidian/install: whether the
// daemon's own Obsidian plug-in is in the vault, and how installing it went.
// Both are written in declaration order.

#include <optional>
#include <string>
#include <string_view>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::obsidian_records {

struct ObsidianPluginStatus {
  /// Both "manifest.json" and "main.js" are in the plug-in folder.
  bool installed = false;
  /// Where the plug-in is or would go.
  std::string plugin_dir;
  /// The version of the manifest the daemon carries.
  std::optional<std::string> bundled_version;
  /// The installed manifest's string `version`; none when it is missing or
  /// does not read.
  std::optional<std::string> installed_version;
  friend bool operator==(const ObsidianPluginStatus&, const ObsidianPluginStatus&) = default;
};

struct ObsidianInstallResult {
  bool ok = false;
  std::string message;
  std::optional<std::string> plugin_dir;
  std::optional<bool> freshly_installed;
  std::optional<bool> preserved_user_settings;
  std::optional<std::string> bundled_version;
  std::optional<std::string> error;
  friend bool operator==(const ObsidianInstallResult&, const ObsidianInstallResult&) = default;
};

/// A finished install: "Installed" or "Updated", " v" and the carried
/// version when known, " → " and the folder, and " (preserved existing
/// settings)" when the person's data.json was kept.
ObsidianInstallResult install_succeeded(std::string plugin_dir, bool freshly_installed,
                                        bool preserved_user_settings,
                                        std::optional<std::string> bundled_version);
/// A failed install: "Install failed: " and the failure's text.
ObsidianInstallResult install_failed(std::string error, std::optional<std::string> bundled_version);

}  // namespace qm::obsidian_records

namespace qm::codec {

template <>
struct Describe<obsidian_records::ObsidianPluginStatus> {
  using R = obsidian_records::ObsidianPluginStatus;
  static constexpr std::string_view name = "ObsidianPluginStatus";
  static constexpr auto fields =
      std::make_tuple(field("installed", &R::installed), field("plugin_dir", &R::plugin_dir),
                      field("bundled_version", &R::bundled_version),
                      field("installed_version", &R::installed_version));
};

template <>
struct Describe<obsidian_records::ObsidianInstallResult> {
  using R = obsidian_records::ObsidianInstallResult;
  static constexpr std::string_view name = "ObsidianInstallResult";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("message", &R::message),
                      field("plugin_dir", &R::plugin_dir).skip_if_none(),
                      field("freshly_installed", &R::freshly_installed).skip_if_none(),
                      field("preserved_user_settings", &R::preserved_user_settings).skip_if_none(),
                      field("bundled_version", &R::bundled_version).skip_if_none(),
                      field("error", &R::error).skip_if_none());
};

}  // namespace qm::codec
