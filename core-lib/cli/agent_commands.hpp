#pragma once
// The commands agents and people run around the AI engines: the hooks that
// Claude Code runs (never-read-hook before a tool call, round-refused-hook
// when an unattended round's permission request was refused) and
// install-engine, which installs Codex with npm.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::agent_commands {

/// The refusal line of never-read-hook for a hook input, or none (no decision).
std::optional<std::string> never_read_hook(std::string_view input, const std::optional<std::string>& project);

/// never-read-hook: reads the hook input on stdin, prints a refusal or nothing.
Status run_never_read_hook(std::istream& in, std::ostream& out);

/// round-refused-hook: reads the hook input; prints nothing on stdout; always exit 0.
int run_round_refused_hook(std::istream& in, std::ostream& err);

/// The version text of a "node --version" output when it is 22 or newer.
std::optional<std::string> usable_node_version(const std::optional<std::string>& output);

/// install-engine ENGINE; answers the process's exit code.
int run_install_engine(std::string_view engine, std::ostream& out, std::ostream& err);

}  // namespace qm::agent_commands
