// The session pane's commands: the helper programs the pages ask for, the
// application's one terminal session (opened on the daemon's multiplexer,
// typed into, sized, let go of), watching a running dreamer round in it or
// ending one, the daemon's own agent sessions, and set-up steps: named
// multiplexer sessions in which a shell types one command line and then leaves.

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "terminal/terminal_session.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of step_start.
struct StepStartArgs {
  std::string name;
  // Typed into a shell as it stands, with "; exit" added after it, so it is read by shell rules.
  std::string line;
  std::optional<std::string> workspace;
};

/// The arguments of session_open.
struct SessionOpenArgs {
  // Must equal the full path that helper_path finds for the multiplexer; a bare program name does
  // not match.
  std::string program;
  std::vector<std::string> args;
  std::uint16_t cols;
  std::uint16_t rows;
  std::optional<std::string> workspace;
};

/// The arguments of qm_pane_attach.
struct PaneAttachArgs {
  std::string name;
  std::uint16_t cols;
  std::uint16_t rows;
};

/// The arguments of session_write.
struct SessionWriteArgs {
  // Goes to the terminal unchanged, so a caller that wants a line to run must include the line end
  // itself.
  std::string data;
};

/// The arguments of session_send_line.
struct SessionSendLineArgs {
  std::string line;
};

/// The arguments of session_resize.
struct SessionResizeArgs {
  std::uint16_t cols;
  std::uint16_t rows;
};

}  // namespace
}  // namespace qm::command_handler

// As specialisations of a template in qm::codec, these need to be outside qm::command_handler, and
// ahead of the command table that uses the argument types.
template <>
struct qm::codec::Describe<qm::command_handler::StepStartArgs> {
  static constexpr std::string_view name = "StepStartArgs";
  static constexpr auto fields = std::make_tuple(
      field("name", &command_handler::StepStartArgs::name),
      field("line", &command_handler::StepStartArgs::line),
      field("workspace", &command_handler::StepStartArgs::workspace));
};

template <>
struct qm::codec::Describe<qm::command_handler::SessionOpenArgs> {
  static constexpr std::string_view name = "SessionOpenArgs";
  static constexpr auto fields = std::make_tuple(
      field("program", &command_handler::SessionOpenArgs::program),
      field("args", &command_handler::SessionOpenArgs::args),
      field("cols", &command_handler::SessionOpenArgs::cols),
      field("rows", &command_handler::SessionOpenArgs::rows),
      field("workspace", &command_handler::SessionOpenArgs::workspace));
};

template <>
struct qm::codec::Describe<qm::command_handler::PaneAttachArgs> {
  static constexpr std::string_view name = "PaneAttachArgs";
  static constexpr auto fields = std::make_tuple(
      field("name", &command_handler::PaneAttachArgs::name),
      field("cols", &command_handler::PaneAttachArgs::cols),
      field("rows", &command_handler::PaneAttachArgs::rows));
};

template <>
struct qm::codec::Describe<qm::command_handler::SessionWriteArgs> {
  static constexpr std::string_view name = "SessionWriteArgs";
  static constexpr auto fields = std::make_tuple(
      field("data", &command_handler::SessionWriteArgs::data));
};

template <>
struct qm::codec::Describe<qm::command_handler::SessionSendLineArgs> {
  static constexpr std::string_view name = "SessionSendLineArgs";
  static constexpr auto fields = std::make_tuple(
      field("line", &command_handler::SessionSendLineArgs::line));
};

template <>
struct qm::codec::Describe<qm::command_handler::SessionResizeArgs> {
  static constexpr std::string_view name = "SessionResizeArgs";
  static constexpr auto fields = std::make_tuple(
      field("cols", &command_handler::SessionResizeArgs::cols),
      field("rows", &command_handler::SessionResizeArgs::rows));
};

namespace qm::command_handler {
namespace {
using command_table::NameArgs;

using command_table::NoArgs;

Answer helper_path(CommandContext&, const NameArgs& args) {
  auto found = terminal_session::helper_path(args.name);
  if (!found) return fail(found.error());
  return unicode::path_to_utf8_lossy(*found);
}

/// The command line as the pane's header shows it.
std::string shown_line(const std::string& program, const std::vector<std::string>& args) {
  // Joined with plain spaces and no quoting, so this is for reading only: an argument that holds a
  // space can't be told from two arguments.
  std::string line = program;
  for (const auto& arg : args)
    line += " " + arg;
  return line;
}

/// Opens the terminal session on the multiplexer with `args`, in `folder`.
Answer open_on_multiplexer(CommandContext& ctx, const std::vector<std::string>& args,
                           const std::filesystem::path& folder, std::uint16_t cols,
                           std::uint16_t rows) {
  // Shared by session_open and qm_pane_attach, which check their arguments first; nothing is
  // checked here. The answer is the full line, including the server option added below.
  auto program = terminal_session::helper_path(terminal_session::kMultiplexerHelper);
  if (!program) return fail(program.error());
  terminal_session::OpenOptions options;
  options.program = program->string();
  // tmux takes -L only ahead of its command, so the server name goes before the caller's
  // arguments. It keeps the client on the named server instead of the user's default one.
  options.args = {"-L", std::string(terminal_session::kTmuxServer)};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.folder = folder;
  options.cols = cols;
  options.rows = rows;
  // A client started inside someone's tmux would otherwise reach their server.
  options.unset_env = {"TMUX", "TMUX_PANE"};
  QM_TRY(ctx.terminal.open(options));
  return shown_line(options.program, options.args);
}

// Everything that can be refused is checked before the daemon is asked or a terminal is opened.
// The program is compared but not used further: open_on_multiplexer looks the path up again
// itself.
Answer session_open(CommandContext& ctx, const SessionOpenArgs& args) {
  const std::string program = args.program;
  const std::vector<std::string> arguments = args.args;
  // Only the multiplexer runs here, with arguments that name sessions and
  // programs and nothing a shell would read.
  auto multiplexer = terminal_session::helper_path(terminal_session::kMultiplexerHelper);
  if (!multiplexer || program != multiplexer->string())
    return fail(fmt::format("{} is not a program the terminal session runs", program));
  QM_TRY(terminal_session::check_multiplexer_args(arguments));
  auto folder = terminal_session::session_folder(ctx.vault, args.workspace);
  if (!folder) return fail(folder.error());
  // Tried once, and only a missing reply is logged; what the reply says is not looked at. The
  // session opens in either case, so an unreachable daemon does not block the terminal.
  if (auto prepared =
          daemon_link::daemon_post(ctx.vault, "/claude/prepare", nlohmann::json::object());
      !prepared)
    app_log::log_line("session", fmt::format("could not pre-answer Claude's prompts for {}",
                                             unicode::path_to_utf8_lossy(*folder)));
  return open_on_multiplexer(ctx, arguments, *folder, args.cols,
                             args.rows);
}

// Attaches to a session that must already be running; it creates none. The name has to pass both
// checks before it is placed on a command line.
Answer qm_pane_attach(CommandContext& ctx, const PaneAttachArgs& args) {
  const std::string name = args.name;
  QM_TRY(terminal_session::check_dreamer_session(name));
  QM_TRY(terminal_session::check_session_name(name));
  // The folder is only where the tmux client starts. The session attached to keeps the working
  // folder it already has.
  auto folder = terminal_session::session_folder(ctx.vault, "scratch");
  if (!folder) return fail(folder.error());
  return open_on_multiplexer(ctx, {"attach-session", "-t", name}, *folder,
                             args.cols,
                             args.rows);
}

Answer session_write(CommandContext& ctx, const SessionWriteArgs& args) {
  QM_TRY(ctx.terminal.write(args.data));
  // A null answer means success with nothing to report; failures have already left through QM_TRY.
  return nullptr;
}

Answer session_send_line(CommandContext& ctx, const SessionSendLineArgs& args) {
  // The added line end is what submits the line, in contrast to session_write.
  QM_TRY(ctx.terminal.write(args.line + "\n"));
  return nullptr;
}

Answer session_resize(CommandContext& ctx, const SessionResizeArgs& args) {
  QM_TRY(ctx.terminal.resize(args.cols,
                             args.rows));
  return nullptr;
}

// Ends the terminal on the application's side and sends no kill-session, unlike step_end.
Answer session_detach(CommandContext& ctx, const NoArgs&) {
  ctx.terminal.end();
  return nullptr;
}

// Succeeds only when the daemon says ok and also gives "session" as a string, which becomes the
// answer. An ok reply without such a name falls through to the error below, so callers never get
// an empty success.
Answer session_start(CommandContext& ctx, const NoArgs&) {
  auto answer = daemon_link::read_answer(
      daemon_link::daemon_post(ctx.vault, "/dreamer/sessions/start", nlohmann::json::object()));
  if (!answer) return fail(answer.error());
  if (daemon_link::answered_ok(*answer))
    if (auto session = answer->find("session"); session != answer->end() && session->is_string())
      return *session;
  return fail(daemon_link::error_or(*answer, "Could not start a session"));
}

/// Asks the daemon to end the named session; `fallback` when it refuses
/// without saying why.
Answer end_on_daemon(CommandContext& ctx, const std::string& name, std::string_view fallback) {
  QM_TRY(daemon_link::require_ok(daemon_link::daemon_post(ctx.vault, "/dreamer/sessions/kill", {{"name", name}}),
                                 fallback));
  return nullptr;
}

Answer session_end(CommandContext& ctx, const NameArgs& args) {
  const std::string name = args.name;
  // Checked before the request, so a malformed name never reaches the daemon.
  QM_TRY(terminal_session::check_session_name(name));
  return end_on_daemon(ctx, name, "the daemon refused");
}

/// Ends one of this app's own dreamer rounds; any other session of the
/// multiplexer is refused before anything is sent.
Answer qm_dreamer_kill(CommandContext& ctx, const NameArgs& args) {
  const std::string name = args.name;
  QM_TRY(terminal_session::check_dreamer_session(name));
  return end_on_daemon(ctx, name, "Kill session failed");
}

// The error output may hold bytes that are not valid UTF-8, so it is converted before it is
// trimmed and placed in a message.
std::string trimmed_error(const process::Output& out) {
  return std::string(unicode::trim_white_space(unicode::to_utf8_lossy(out.stderr_text)));
}

// Replaces any session of this name with a new one, waits for its shell to be ready and types the
// line. It returns once the line is typed, not when it has finished; step_alive tells when the
// session is gone.
Answer step_start(CommandContext& ctx, const StepStartArgs& args) {
  const std::string name = args.name;
  QM_TRY(terminal_session::check_session_name(name));
  auto folder = terminal_session::session_folder(ctx.vault, args.workspace);
  if (!folder) return fail(folder.error());
  // Any answer ends the tries; only an unreachable daemon counts as failed.
  daemon_link::Reply prepared = fail(std::string("not tried"));
  for (int attempt = 0; attempt < 3 && !ctx.quitting.stop_requested(); ++attempt) {
    // The pause comes before the second and third try only, so the waiting adds up to 3 seconds at
    // most.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    prepared = daemon_link::daemon_post(ctx.vault, "/claude/prepare", nlohmann::json::object());
    if (prepared) break;
  }
  if (!prepared)
    app_log::log_line("step", fmt::format("could not pre-answer Claude's prompts after 3 tries: {}",
                                          prepared.error().display()));
  // The "=" asks tmux for an exact name. Without it a target may match by prefix, and killing
  // "step" could end "step-2". The kill's result is dropped because usually there is no old
  // session to end.
  const std::string session = "=" + name;
  (void)terminal_session::run_multiplexer({"kill-session", "-t", session});
  // The session is made detached, as no terminal is connected to it here. It takes the bare name,
  // since "=" belongs to targets only, and tmux would refuse a name still in use, which is why the
  // kill comes first.
  auto made =
      terminal_session::run_multiplexer({"new-session", "-d", "-s", name, "-c", folder->string()});
  if (!made) return fail(made.error());
  // Two kinds of failure are told apart: above, the multiplexer could not be run; here it ran and
  // refused, and its own error text says why.
  if (!made->status.success())
    return fail(fmt::format("tmux new-session: {}", trimmed_error(*made)));
  (void)terminal_session::run_multiplexer({"set-option", "-t", session, "status", "off"});
  // The colon marks the part before it as a session, so tmux takes that session's current pane:
  // "login" becomes "=login:".
  const std::string pane = session + ":";
  bool prompt = false;
  // Up to 90 looks with half a second between them make about 45 seconds, plus the time of the
  // captures. Quitting is checked on every round so that shutdown does not wait for the whole
  // span.
  for (int poll = 0; poll < 90 && !prompt; ++poll) {
    if (ctx.quitting.stop_requested()) return fail(fmt::format("{}: the application is quitting", name));
    // -p prints the pane to standard output, and -J joins wrapped lines so that a long prompt is
    // not seen in pieces. A capture that can't be run counts as no prompt yet.
    auto shown = terminal_session::run_multiplexer({"capture-pane", "-p", "-J", "-t", pane});
    prompt = shown && terminal_session::shows_prompt(unicode::to_utf8_lossy(shown->stdout_text));
    if (!prompt) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A missing prompt is not an error: it may only look unfamiliar, and a shell still starting can
  // read the typed text later.
  if (!prompt)
    app_log::log_line("step", fmt::format("{}: no prompt after 45 s; typing anyway", name));
  // -l sends the text literally, so a line such as "Enter" is not taken for a key name; the real
  // Enter key therefore needs a call of its own. The "; exit" closes the shell whether the line
  // succeeds or fails, and the session ends with it.
  auto typed =
      terminal_session::run_multiplexer({"send-keys", "-t", pane, "-l", args.line + "; exit"});
  if (!typed) return fail(typed.error());
  if (!typed->status.success())
    return fail(fmt::format("tmux send-keys: {}", trimmed_error(*typed)));
  (void)terminal_session::run_multiplexer({"send-keys", "-t", pane, "Enter"});
  // The log gets the name and the folder but not the line that was typed.
  app_log::log_line("step",
                    fmt::format("{} started in {}", name, unicode::path_to_utf8_lossy(*folder)));
  return nullptr;
}

// The result of the kill is ignored, so ending a step that has already finished succeeds as well.
Answer step_end(CommandContext&, const NameArgs& args) {
  const std::string name = args.name;
  QM_TRY(terminal_session::check_session_name(name));
  (void)terminal_session::run_multiplexer({"kill-session", "-t", "=" + name});
  app_log::log_line("step", fmt::format("{} ended", name));
  return nullptr;
}

// A false answer means tmux found no such session, which is also how a finished step looks; it
// does not tell whether the step's line succeeded. Only a multiplexer that can't be run is an
// error.
Answer step_alive(CommandContext&, const NameArgs& args) {
  const std::string name = args.name;
  QM_TRY(terminal_session::check_session_name(name));
  auto ran = terminal_session::run_multiplexer({"has-session", "-t", "=" + name});
  if (!ran) return fail(ran.error());
  return ran->status.success();
}

}  // namespace

// Commands that post to the daemon or call run_multiplexer are listed as kBack or kWaits, the
// others as kNow; a command that starts doing either needs its entry changed too.
std::span<const command_table::Command> session_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<step_start>("step_start", kBack),
      command<step_end>("step_end", kBack),
      command<step_alive>("step_alive", kBack),
      command<helper_path>("helper_path", kNow),
      command<session_open>("session_open", kWaits),
      command<qm_pane_attach>("qm_pane_attach", kNow),
      command<qm_dreamer_kill>("qm_dreamer_kill", kWaits),
      command<session_write>("session_write", kNow),
      command<session_send_line>("session_send_line", kNow),
      command<session_resize>("session_resize", kNow),
      command<session_detach>("session_detach", kNow),
      command<session_start>("session_start", kBack),
      command<session_end>("session_end", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
