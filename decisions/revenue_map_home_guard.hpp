#pragma once
// Whether a shell command names a path that the home guard keeps agents out
// of. Advisory only: the agent's deny rules remain the guard; this lets the
// pre-tool hook refuse a command that plainly names such a folder.

#include <string_view>

namespace qm::revenue_map_home_guard {

/// True when the path occurs in the command as a whole token: a boundary
/// before it (unless the path begins with "$", "/" or "~") and after it.
bool mentions_path(std::string_view command, std::string_view path);

}  // namespace qm::revenue_map_home_guard
