#pragma once
// The one line typed into an agent session's shell, and its pieces. The
// shell is POSIX: every text the daemon does not control (paths, models, the
// settings document) is single-quoted, and the round's prompt is not typed at
// all: it waits in a 0600 file that the line reads with "$(cat 'FILE')", so
// that the typed line stays short whatever the prompt holds or weighs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/config_settings.hpp"

namespace qm::agent_command_line {

/// The text as one single-quoted shell word: 'a'\''b'.
std::string quote(std::string_view text);

/// "export NAME='value'".
std::string export_assignment(std::string_view name, std::string_view value);

/// The word that expands to the content of a file: "$(cat 'FILE')".
std::string file_content_word(std::string_view path);

/// The folders that are known and not empty, joined with ":".
std::string path_prefix(const std::vector<std::optional<std::string>>& folders);
/// `folder` in front of the prefix (the prefix alone when the folder is unknown).
std::string prepend_path(std::string_view prefix, const std::optional<std::string>& folder);
/// The folder of the daemon's own program.
std::optional<std::string> daemon_folder();

/// " --settings 'JSON'", or nothing for an empty document.
std::string settings_argument(std::string_view settings);
/// " --session-id ID".
std::string session_id_flag(std::string_view id);

/// What the start command of Claude Code is made from.
struct ClaudeLaunchSpec {
  std::string prompt_word;     // a shell word, e.g. file_content_word(...); empty when none
  std::string agent_command;   // the program, unquoted
  std::string ollama_model;
  std::string swiftlm_model;
  std::string base_url;
  std::string ollama_program;  // empty when none was found
  std::string permission_mode;
  std::string extra_arguments;  // already quoted, each with a leading blank
  std::uint16_t ollama_port = 21434;
  ClaudeBackend backend = ClaudeBackend::Anthropic;
};

/// The start command of a round (permission mode and prompt).
std::string claude_round_command(const ClaudeLaunchSpec& spec);
/// The start command of the person's own session (no prompt).
std::string claude_interactive_command(const ClaudeLaunchSpec& spec);

/// The typed line: exports, the PATH prefix in front of the shell's own PATH,
/// then the command, joined with "; ".
std::string typed_line(const std::vector<std::pair<std::string, std::string>>& exports,
                       std::string_view path_prefix, std::string_view command);

/// Settings that give a session nobody watches a PermissionRequest hook: it
/// runs `program round-refused-hook` (when the program is known) and then
/// echoes a refusal that tells the agent to go on without the step. Other
/// keys of `settings` stay; a non-object document comes back unchanged.
std::string unattended_settings(std::string_view settings, const std::optional<std::string>& program);

/// The refusal that the hook echoes.
std::string refusal_json();

/// The round prompt: the caller's prompt, the vault-inspection section and
/// the completion section naming the marker.
std::string round_prompt(std::string_view prompt, std::string_view marker_path, bool entity_tools);

}  // namespace qm::agent_command_line
