#pragma once
// The outside programs that agent sessions need (the configured agent's
// command line and tmux), where each is and how to install a missing one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::agent_tools {

struct ToolRow {
  std::string_view name;
  std::string_view label;
  std::string_view reference_page;
};

/// "claude", "codex", "tmux", "git-bash", in that order.
const std::vector<ToolRow>& tool_rows();

enum class ToolState { Found, NotFound, LookupFailed };

struct ToolStatus {
  std::string name;
  std::string label;
  std::string install_command;  // may be empty
  std::string explanation;      // may be empty
  std::string reference_page;
  std::optional<std::string> location;
  ToolState state = ToolState::NotFound;
};

struct InstallHint {
  std::string command;
  std::string explanation;
};

/// How to install a tool on this computer: for "tmux" the package manager's
/// command when apt-get is there (with a word for an account that cannot use
/// sudo); npm for the agents; empty texts for other names.
InstallHint install_hint(std::string_view name, bool administrator);

/// Whether this account may administer the computer: a member of "sudo",
/// "wheel" or "admin" ("id -Gn"); yes when that cannot be told.
bool user_is_administrator();

/// The rows that apply here (the configured agent's row, tmux; git-bash is
/// Windows's), each with its location beside the daemon, else on PATH, else
/// as the login shell finds it. Blocking: it may run the login shell.
std::vector<ToolStatus> prerequisite_tools();

/// The status of one tool of prerequisite_tools(); none when it does not apply.
std::optional<ToolStatus> tool_status(std::string_view name);

}  // namespace qm::agent_tools
