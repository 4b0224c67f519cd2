/*
 * Two plain records, each paired with a codec description that binds its members to keys. The
 * pairing is by hand: a member added to a record also needs a field() entry in the matching tuple,
 * and leaving it out still compiles.
 */
#pragma once
// The answers of the Obsidian plug-in routes: GET /obsidian/status and
// POST /obsidian/install.

#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm {

// By default nothing is installed, the folder is empty and both versions are unset.
struct ObsidianStatus {
  bool installed = false;
  std::string plugin_dir;
  std::optional<std::string> bundled_version;
  std::optional<std::string> installed_version;
  friend bool operator==(const ObsidianStatus&, const ObsidianStatus&) = default;
};

// A default answer reports failure with no error text, so success has to be set explicitly.
struct ObsidianInstallAnswer {
  bool ok = false;
  std::string message;
  std::optional<std::string> plugin_dir;
  // Three states: unset, false and true. Testing the optional itself in a condition asks only
  // whether a value is present, so a stored false would count as true.
  std::optional<bool> freshly_installed;
  std::optional<bool> preserved_user_settings;
  std::optional<std::string> bundled_version;
  std::optional<std::string> error;
  friend bool operator==(const ObsidianInstallAnswer&, const ObsidianInstallAnswer&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<ObsidianStatus> {
  static constexpr std::string_view name = "ObsidianStatus";
  // The two versions carry no skip_if_none here, unlike the optional members of the install
  // answer.
  static constexpr auto fields =
      std::make_tuple(field("installed", &ObsidianStatus::installed),
                      field("plugin_dir", &ObsidianStatus::plugin_dir),
                      field("bundled_version", &ObsidianStatus::bundled_version),
                      field("installed_version", &ObsidianStatus::installed_version));
};

template <>
struct Describe<ObsidianInstallAnswer> {
  static constexpr std::string_view name = "ObsidianInstallAnswer";
  // The members marked skip_if_none are exactly the optional ones; ok and message always hold a
  // value.
  static constexpr auto fields = std::make_tuple(
      field("ok", &ObsidianInstallAnswer::ok), field("message", &ObsidianInstallAnswer::message),
      field("plugin_dir", &ObsidianInstallAnswer::plugin_dir).skip_if_none(),
      field("freshly_installed", &ObsidianInstallAnswer::freshly_installed).skip_if_none(),
      field("preserved_user_settings", &ObsidianInstallAnswer::preserved_user_settings)
          .skip_if_none(),
      field("bundled_version", &ObsidianInstallAnswer::bundled_version).skip_if_none(),
      field("error", &ObsidianInstallAnswer::error).skip_if_none());
};

}  // namespace qm::codec
