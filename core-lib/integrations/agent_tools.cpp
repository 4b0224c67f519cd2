/*
 * Works out which outside programs the configured agent needs, where each one is and how to
 * install it. prerequisite_tools() walks the fixed table of tool_rows(), drops the rows that
 * row_applies() refuses, takes the texts from install_hint() and then searches for the program;
 * tool_status() picks one entry out of that result. Only the table is kept between calls here, so
 * each call loads the configuration, asks for the account's groups and searches again.
 */
#include "integrations/agent_tools.hpp"

#include "base/unicode.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm::agent_tools {
namespace {

bool row_applies(std::string_view name, bool codex) {
  if (name == "git-bash") return false;  // Windows only
  if (name == "claude") return !codex;
  if (name == "codex") return codex;
  return true;
}

}  // namespace

const std::vector<ToolRow>& tool_rows() {
  static const std::vector<ToolRow> rows = {
      {"claude", "Claude Code CLI", "https://docs.anthropic.com/en/docs/claude-code/quickstart"},
      {"codex", "Codex CLI", "https://github.com/openai/codex"},
      {"tmux", "tmux", "https://github.com/tmux/tmux/wiki/Installing"},
      {"git-bash", "Git for Windows", "https://git-scm.com/download/win"},
  };
  return rows;
}

InstallHint install_hint(std::string_view name, bool administrator) {
  if (name == "claude")
    return {"npm install -g @anthropic-ai/claude-code",
            "Claude Code runs the rounds. Install it with npm, then run `claude` once and sign in."};
  if (name == "codex")
    return {"npm i -g @openai/codex", "Codex runs the rounds. Install it with npm, then sign in with `codex login`."};
  if (name == "tmux") {
    // Without apt-get the command stays empty and only the explanation is given, whatever
    // `administrator` says.
    if (!agent_lookup::which("apt-get"))
      return {"", "Agent sessions run inside tmux. Install it with your system's package manager."};
    if (!administrator)
      return {"sudo apt-get install tmux",
              "Agent sessions run inside tmux. This account cannot use sudo: ask whoever administers this computer "
              "to run the command."};
    return {"sudo apt-get install tmux", "Agent sessions run inside tmux."};
  }
  return {};
}

bool user_is_administrator() {
  process::RunOptions options;
  options.time_limit = std::chrono::seconds(5);
  auto ran = process::run("/usr/bin/id", {"-Gn"}, options);
  // A run that fails, or prints text that is not UTF-8, counts as an administrator, so the tmux
  // hint then shows the plain command.
  if (!ran || !ran->status.success() || !unicode::is_valid_utf8(ran->stdout_text)) return true;
  // Whole names are compared: "users sudo" answers yes, "users sudoers" no.
  for (auto group : unicode::split_white_space(ran->stdout_text))
    if (group == "sudo" || group == "wheel" || group == "admin") return true;
  return false;
}

std::vector<ToolStatus> prerequisite_tools() {
  auto config = config_service::load_config();
  // A configuration that does not load counts as not Codex, so the claude row is listed.
  const bool codex = config && config->agent_harness == AgentHarnessKind::Codex;
  const bool administrator = user_is_administrator();
  std::vector<ToolStatus> out;
  for (const auto& row : tool_rows()) {
    if (!row_applies(row.name, codex)) continue;
    const auto hint = install_hint(row.name, administrator);
    ToolStatus status{std::string(row.name), std::string(row.label), hint.command, hint.explanation,
                      std::string(row.reference_page), std::nullopt, ToolState::NotFound};
    status.location = bundled_programs::find_executable(row.name);
    if (!status.location) status.location = agent_lookup::which(row.name);
    if (!status.location) {
      // Asked last because it may run the login shell. Unknown becomes LookupFailed, so a search
      // that gave no answer is not reported as a missing program.
      const auto asked = agent_lookup::resolve_user_path(row.name);
      if (asked.state == agent_lookup::PathLookupState::Found) status.location = asked.path;
      if (asked.state == agent_lookup::PathLookupState::Unknown) status.state = ToolState::LookupFailed;
    }
    if (status.location) status.state = ToolState::Found;
    out.push_back(std::move(status));
  }
  return out;
}

std::optional<ToolStatus> tool_status(std::string_view name) {
  for (auto& status : prerequisite_tools())
    if (status.name == name) return std::move(status);
  return std::nullopt;
}

}  // namespace qm::agent_tools
