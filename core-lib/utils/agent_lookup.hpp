#pragma once
// Finding outside programs by name: the search path of the daemon's own
// environment, and the agents' command-line tools found through it.

#include <optional>
#include <string>
#include <string_view>

namespace qm::agent_lookup {

/// The first executable regular file called `name` in a folder of PATH;
/// none when there is none (or PATH is unset). A name holding "/" is checked
/// as it stands.
std::optional<std::string> which(std::string_view name);

/// The program of an agent's command-line tool: `which(name)`; for "codex",
/// a found npm ".cmd" shim (any case) is replaced by the native program that
/// the npm package carries below it
/// (node_modules/@openai/codex/node_modules/@openai/*/vendor/*/bin/codex.exe)
/// when one exists. Never fails.
std::optional<std::string> find_agent_binary(std::string_view name);

}  // namespace qm::agent_lookup
