#pragma once
// Finding outside programs by name: the search path of the daemon's own
// environment, and the agents' command-line tools found through it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm::agent_lookup {

/// The first executable regular file called `name` in a folder of PATH;
/// none when there is none (or PATH is unset). A name holding "/" is checked
/// as it stands.
std::optional<std::string> which(std::string_view name);

/// What the user's login shell says of a program name.
enum class PathLookupState { Found, Absent, Unknown };
struct PathLookup {
  PathLookupState state = PathLookupState::Unknown;
  std::string path;  // when found
};

/// Asks the user's login shell ($SHELL, else the account's shell, else
/// /bin/sh, as "-ilc 'command -v NAME'"), whose profile may put folders on
/// PATH that the daemon's own environment lacks. Unknown when the shell does
/// not start, gives no usable answer or takes longer than `limit` (a slow
/// profile is not a missing tool); absent when it answers no or names no
/// file. Names other than letters, digits, ".", "_", "+" and "-" are unknown.
PathLookup resolve_user_path(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(20));

/// `which(name)`, else the login shell's answer.
std::optional<std::string> which_for_user(std::string_view name);

/// The program of an agent's command-line tool: `which_for_user(name)`; for "codex",
/// a found npm ".cmd" shim (any case) is replaced by the native program that
/// the npm package carries below it
/// (node_modules/@openai/codex/node_modules/@openai/*/vendor/*/bin/codex.exe)
/// when one exists. Never fails.
std::optional<std::string> find_agent_binary(std::string_view name);

}  // namespace qm::agent_lookup
