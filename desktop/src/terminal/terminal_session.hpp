#pragma once
// The application's one terminal session: a program on a pseudo-terminal of
// its own, whose output goes to the pages as "session:data" chunks and whose
// end is one "session:exit". The pages type into it and size it; opening
// another ends the one before. Agent sessions run on the daemon's tmux server
// (the multiplexer the pages call "psmux"), so that the pane can show the
// daemon's rounds and a session outlives the page that opened it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "utils/process.hpp"

namespace qm::terminal_session {

/// The daemon's tmux server, which agent sessions and the pane share.
inline constexpr std::string_view kTmuxServer = "quillmere";
/// The most bytes one output chunk carries.
inline constexpr std::size_t kChunkBytes = 8192;

/// The name the pages give the multiplexer among the helper programs.
inline constexpr std::string_view kMultiplexerHelper = "psmux.exe";

/// A helper program the pages name: the multiplexer ("psmux.exe", which is
/// tmux here) beside the application, else in PATH; any other name beside
/// the application. Error: "{} is missing. This installation is damaged —
/// reinstalling fixes it. Looked in: {}" with the places tried.
Result<std::filesystem::path> helper_path(std::string_view name);

/// A multiplexer session name: 1 to 199 ASCII letters, digits, "-", "." or
/// "_"; else "not a session name: {}" with the name quoted and escaped.
Status check_session_name(std::string_view name);

/// The start of every multiplexer session the daemon runs for this app.
inline constexpr std::string_view kDreamerSessionPrefix = "qm-dreamer-";
/// Whether the name is one of this app's dreamer sessions (a byte-wise
/// prefix test); else "{} is not one of this app's dreamer sessions".
Status check_dreamer_session(std::string_view name);

/// The arguments the pages may give the multiplexer: "new-session" or
/// "attach-session" with the flags "-A", "-d", "-x N", "-y N", "-s NAME",
/// "-t NAME" (or "-t =NAME", that session exactly), and for a new session at most one program to run, a plain
/// program name. Anything else is refused with the argument it stopped at, so
/// that no text of a page reaches a shell.
Status check_multiplexer_args(const std::vector<std::string>& args);

/// The folder a session starts in: "scratch" is the vault's agent working
/// folder (made when missing); anything else, or nothing, the vault, which
/// must exist and be one of ours. Refusals say what was refused and that
/// nothing was started.
Result<std::filesystem::path> session_folder(const std::filesystem::path& vault,
                                             const std::optional<std::string>& workspace);

/// Runs the multiplexer on the daemon's server with `args` and waits (at
/// most `limit`); the error when it cannot be found or started.
Result<process::Output> run_multiplexer(const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Whether a pane's text ends at a shell's prompt: its last line that is not
/// blank, without trailing white space, ends in "$", "#" or ">".
bool shows_prompt(std::string_view pane);

/// Ends the multiplexer's set-up sessions, "quillmere-signin" and
/// "quillmere-claude-firstrun", at the quit; failures are ignored.
void end_setup_sessions();

/// Gives an event and its JSON payload to the pages; may be called from the
/// session's reader thread.
using Emit = std::function<void(std::string_view event, std::string payload_json)>;

struct OpenOptions {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path folder;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  /// Variables taken out of the child's environment (TMUX for tmux clients).
  std::vector<std::string> unset_env;
};

class Session {
 public:
  explicit Session(Emit emit);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Ends the open session, if any, and starts `options.program` on a new
  /// pseudo-terminal. Errors: "openpty: {}", or the program could not start.
  Status open(const OpenOptions& options);
  /// Types `data` into the session. Error: "no session is open".
  Status write(std::string_view data);
  Status resize(std::uint16_t cols, std::uint16_t rows);
  /// Ends the open session (a multiplexer client detaches; its session
  /// lives on). Nothing happens when none is open.
  void end();
  bool is_open() const;

 private:
  struct Open;
  Emit emit_;
  mutable std::mutex mu_;
  std::unique_ptr<Open> open_;
};

}  // namespace qm::terminal_session
