#pragma once
// The program's version and build: the application bundle's Info.plist when
// the daemon runs inside one (two folders above the executable), else the
// values fixed when the program was built.

#include <optional>
#include <string>
#include <string_view>

namespace qm::build_info {

/// The bundle's "CFBundleVersion", read once per process; none outside a bundle.
const std::optional<std::string>& bundle_build();

/// The bundle's "CFBundleShortVersionString", else the package version (read once).
std::string app_version();

/// The abbreviated commit the program was built from.
std::string_view git_commit();
/// The git branch the program was built from.
std::string_view git_branch();
/// The version fixed when the program was built ("0.15.1").
std::string_view package_version();

}  // namespace qm::build_info
