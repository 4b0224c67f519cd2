#pragma once
// The programs shipped beside the daemon's own executable, and where that
// executable is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::bundled_programs {

/// The full path of this process's executable file.
Result<std::filesystem::path> current_executable();
/// The folder of this process's executable, where the programs shipped with
/// the daemon are. Errors: "Failed to get executable path: {}", "No parent
/// directory for executable".
Result<std::filesystem::path> executable_dir();
/// A program file beside the daemon's own executable (PATH is not searched).
std::optional<std::string> find_executable(std::string_view name);
/// The first of name.exe, name.cmd, name.bat, name.ps1, name that is a regular
/// file in `folder`; for "tmux" the "psmux" names are tried first.
std::optional<std::string> find_executable_in_dir(const std::filesystem::path& folder,
                                                  std::string_view name);

}  // namespace qm::bundled_programs
