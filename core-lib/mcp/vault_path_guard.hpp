#pragma once
// Paths that an agent gives a tool either in full or relative to the vault:
// the film tool's edit list and its output files (the given `out` and the
// chat copy and poster derived from it), and the vault-file tools. Every
// such path goes through check_vault_path before it is opened or written;
// it is the one guard those tool bodies call.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/path_guard.hpp"

namespace qm::vault_path_guard {

/// The path form of the platform the daemon runs on: backslashes are
/// separators on Windows only.
#ifdef _WIN32
inline constexpr path_guard::PathStyle kHostPathStyle = path_guard::PathStyle::Windows;
#else
inline constexpr path_guard::PathStyle kHostPathStyle = path_guard::PathStyle::Posix;
#endif

/// The path to use for `path_text`, or the refusal text the tool answers
/// (isError true). An absolute path is returned unchanged; a relative one is
/// joined to `vault_folder` with the separator of `style` and refused when
/// its ".." parts lead out of the vault. Texts only: the file system is not
/// touched, so a missing file passes here and fails where it is opened.
Result<std::string> check_vault_path(std::string_view path_text, std::string_view vault_folder,
                                     path_guard::PathStyle style = kHostPathStyle);

}  // namespace qm::vault_path_guard
