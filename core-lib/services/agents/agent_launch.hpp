#pragma once
// Starting agent sessions: a round (an unattended run of the configured agent
// on the vault, with its prompt) and the person's own interactive session.
// Both create a named tmux session in the vault folder, type the agent's
// command line into its shell and answer the agent's first-run questions on
// the screen. Blocking: callers run them as blocking work.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/vault_edition.hpp"

namespace qm::agent_launch {

/// How the first-run questions are watched after the command is typed.
struct PromptWatch {
  std::chrono::milliseconds settle{3000};
  std::chrono::milliseconds poll{1200};
  std::chrono::seconds window{20};
  int quiet_polls = 5;  // more than this many quiet polls in a row end the watch
};

/// Who answers the agent's "New MCP server found" question.
enum class McpQuestion {
  Decline,       // nobody watches: continue without the vault's server
  LeaveToPerson  // the person's own session: they choose
};

/// Types `command` into the session's shell and presses Enter, then answers
/// the configured harness's first-run prompts while they show. Fails only
/// when the line cannot be typed.
Status send_command_line(const std::string& program, std::string_view name, std::string_view line,
                         McpQuestion mcp, const PromptWatch& watch = {});

/// The Claude Code program a new session runs: the configured one when it
/// names a file, else the one found on PATH, else the configured text.
std::string resolve_agent_command(const std::optional<std::filesystem::path>& configured);

/// A new random session id (UUID version 4, lower-case).
std::string new_session_id();

/// Whether the round's prompt points the agent at the people and places
/// tools (they are there when the MCP server offers them).
enum class EntityTools { Offered, NotOffered };

/// Starts a round; answers its session name. `slug` becomes part of the name
/// ("troubleshoot" is watched: no permission hook, no unattended flag).
Result<std::string> launch_session(const std::optional<std::filesystem::path>& agent_path,
                                   std::string_view slug, std::string_view prompt,
                                   const std::filesystem::path& vault, const PromptWatch& watch = {},
                                   EntityTools entity_tools = EntityTools::Offered);

/// The display name of the edition whose app works in a vault folder
/// ("Tallyhand", "The Salesmith").
std::string_view edition_name(vault_edition::Edition edition);

/// Whether somebody follows a session.
enum class Attendance { Unwatched, Watched };

/// Starts Codex in a new session `name` in `folder`: refused without the
/// program or its sign-in; trusts the folder in Codex's configuration, copies
/// the vault's skills where Codex reads them and starts the automation Chrome
/// (each only logged when it fails), then types Codex's command line. A round
/// passes its completion marker; the person's own session passes none and an
/// empty prompt. Unwatched sessions get none of the vault's MCP servers.
Result<std::string> launch_codex_session(std::string_view name, std::string_view prompt,
                                         const std::filesystem::path& folder,
                                         const std::optional<std::filesystem::path>& marker,
                                         Attendance attendance, const PromptWatch& watch = {});

/// Starts the person's own agent session in the vault; answers its name.
Result<std::string> start_interactive_session(const std::optional<std::filesystem::path>& agent_path,
                                              const std::filesystem::path& vault,
                                              const PromptWatch& watch = {});

/// Whether a session may take a new review note.
enum class ReuseSession { Yes, No };

/// Finds one of the person's own sessions of the vault whose agent still
/// runs (or starts one) and answers its name at once; a typist thread then
/// waits up to 90 s for Claude Code's input box and types the note.
Result<std::string> open_review_note_session(const std::optional<std::filesystem::path>& agent_path,
                                             const std::filesystem::path& vault, std::string note,
                                             ReuseSession reuse, const PromptWatch& watch = {});

}  // namespace qm::agent_launch
