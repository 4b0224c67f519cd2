#pragma once
// The rules of the agent's home-guard hook: whether a tool call's command or
// path reaches one of the person's protected home folders, and whether it
// names the app's record of round permissions. Pure text rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::agent_hook_rules {

/// The command in the form the rules compare: lower case, "/x" switches as
/// "-x", the home-folder variables as "~", "\" as "/", drive letters as "/c".
std::string normalise_command(std::string_view command);

/// Whether `path` occurs in the normalised command as a path of its own
/// (delimited by the start, white space or shell punctuation).
bool mentions_path(std::string_view command, std::string_view path);

/// The first protected folder the command touches, or none.
std::optional<std::string> check_command(std::string_view command, std::string_view working_folder,
                                         std::string_view home, const std::vector<std::string>& protected_folders);
/// The same for one path ("cat 'PATH'"); none for a blank path.
std::optional<std::string> check_path(std::string_view path, std::string_view working_folder,
                                      std::string_view home, const std::vector<std::string>& protected_folders);

/// Whether the text names "round-permissions.json" (ASCII case ignored).
bool mentions_round_permissions(std::string_view text);

}  // namespace qm::agent_hook_rules
