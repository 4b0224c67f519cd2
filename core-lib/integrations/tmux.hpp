#pragma once
// The terminal multiplexer that hosts agent sessions: tmux, always on the
// daemon's own server ("-L quillmere"), run with argument lists and without
// the caller's TMUX variable, so that a daemon started inside someone's tmux
// never reaches their server. Session targets are exact ("=name"), so that a
// name never selects another session by prefix.
//
// Capture, typing and ending act only on this vault's sessions: a valid
// session name whose vault tag is the configured vault's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/round_records.hpp"
#include "utils/process.hpp"

namespace qm::tmux {

inline constexpr std::string_view kServerName = "quillmere";
inline constexpr std::string_view kSessionsFolderName = "quillmere-sessions";
inline constexpr std::string_view kInstallHint = "see https://github.com/tmux/tmux/wiki/Installing";

/// The tmux program: one beside the daemon once it has started a throwaway
/// server in this process (a failing one gives way to the machine's tmux),
/// else the machine's; or "tmux not found — {hint}" with the install command.
Result<std::string> multiplexer_program();

/// The choice of multiplexer_program() for a given program beside the daemon
/// (none when there is none).
Result<std::string> choose_multiplexer(const std::optional<std::string>& folder_program);

/// Runs tmux on the daemon's server with `args` and waits (at most `limit`).
Result<process::Output> run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));

/// "=name:", the exact target of a session's active pane.
std::string pane_target(std::string_view name);
/// "=name", the exact target of a session.
std::string session_target(std::string_view name);

/// The command to attach to a session, for people: "tmux -L quillmere attach -t NAME".
std::string attach_hint(std::string_view program, std::string_view name);

/// The daemon's session names ("qm-..."), or "Failed to list tmux sessions";
/// empty when no server runs.
Result<std::vector<std::string>> list_sessions();

/// The vault tag of the configured vault; none when the configuration names
/// no vault or cannot be read.
std::optional<std::string> this_vault_tag();

/// The running sessions of the configured vault: valid names carrying its tag.
Result<std::vector<std::string>> this_vault_sessions();

/// Whether the daemon may act on `name`: a valid session name of this vault.
bool is_this_vault_session(std::string_view name);

/// The plain screen of a session; empty on any failure.
std::string capture_plain(const std::string& program, std::string_view name);

/// The coloured screen of one of this vault's sessions.
/// Errors: "session {} is not one of this vault's ({} running)",
/// "Failed to capture tmux pane", "capture-pane failed for {}: {}".
Result<std::string> capture_pane(std::string_view name);

/// Types `text` into a session's input and presses Enter once the text shows
/// on the screen (three tries, clearing the line between them). One typist
/// per session at a time.
Status send_text(std::string_view name, std::string_view text);

/// Presses one key (a tmux key name) in a session; the outcome is ignored.
void press_key(const std::string& program, std::string_view name, std::string_view key);

/// "display-message -p" of a format for a session's pane, trimmed.
Result<std::string> display_message(const std::string& program, std::string_view name,
                                    std::string_view format);

/// Ends one of this vault's sessions; success also when it was gone.
Status kill_session(std::string_view name);

/// Creates a detached session in `folder` with the daemon's configuration
/// folder pinned in its environment, then switches on mouse, extended keys
/// and passthrough (failures there are only logged).
Status create_session(const std::string& program, std::string_view name,
                      const std::filesystem::path& folder);

/// Where the per-session files live: the temporary folder ($TMPDIR, else
/// /tmp) / "quillmere-sessions". Not checked or created.
std::filesystem::path sessions_dir_location();

/// The sessions folder, created 0700 when missing. Refused unless it is a
/// real folder (not a link) owned by this user; a folder of ours that others
/// may enter is closed to 0700.
Result<std::filesystem::path> sessions_dir();

/// The completion marker of a session ("{name}.done" in the sessions folder);
/// an error for a name that is not a valid session name.
Result<std::filesystem::path> completion_marker_path(std::string_view name);

/// The lines of a screen that are not the agent's status lines.
std::vector<std::string> content_lines(std::string_view screen);
bool is_content_line(std::string_view line);

/// The screen split at line feeds; a carriage return before a line feed
/// belongs to the break, and a final line feed starts no empty line.
std::vector<std::string_view> screen_lines(std::string_view screen);

/// The last line of a screen that is not blank, trimmed; empty when none.
std::string last_nonblank_line(std::string_view screen);

// ---- finished sessions

using round_records::CompletedSession;

/// Adds a finished session unless it is listed already (the first reason
/// stays); the list keeps the last 32.
void record_completed_session(std::string_view name, std::string_view reason);
std::vector<CompletedSession> completed_sessions();

/// Whether a run signalled its end: its completion marker exists or it is on
/// the list of finished sessions.
bool session_finished(std::string_view name);

/// A session whose agent reported its run complete: recorded as "signalled",
/// ended 2 s later on a thread of the daemon's set, its marker removed.
void reap_signalled(std::string_view name);

// ---- sessions waiting on the system

/// Notes that a session waits for something of the system (what, in words).
void wait_on_system(std::string_view name, std::string_view what);
/// The sessions that wait on the system and what for, sorted by name, then text.
std::vector<std::pair<std::string, std::string>> waiting_on_system();
/// Forgets the sessions that no longer run.
void forget_waiting_except(const std::set<std::string>& live);

}  // namespace qm::tmux
