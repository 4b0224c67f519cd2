// The Sessions screen's commands that reach past the window: a terminal
// window on a running session, signing the agent out (with the engine
// service's sign-out page in the browser), starting a period's close run
// again, the speech model's removal, and the machine's general settings with
// the local model server's pulls and the Obsidian plug-in.

#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "app/detached_launch.hpp"
#include "vault_reads/general_settings.hpp"
#include "terminal/terminal_session.hpp"
#include "utils/user_dirs.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of start_close.
struct StartCloseArgs {
  // Goes into the request as it was typed; nothing in this command trims or checks it.
  std::string period;
  // When absent or blank, the request carries no "books" key at all.
  std::optional<std::string> books;
};

/// The arguments of qm_general_save.
struct GeneralSaveArgs {
  // Kept as raw JSON because this command doesn't look inside; general_settings::save reads it and
  // reports which keys it saved.
  nlohmann::json values;
};

/// The arguments of qm_obsidian.
struct ObsidianArgs {
  // True asks the daemon to install before the status is read; false reads the status alone.
  bool install;
};

}  // namespace
}  // namespace qm::command_handler

// A specialization must be declared in a namespace that encloses the template, and
// qm::command_handler doesn't enclose qm::codec. That is why the namespaces close above and open
// again below. It must also stand before the command table, which uses the argument type.
template <>
struct qm::codec::Describe<qm::command_handler::StartCloseArgs> {
  static constexpr std::string_view name = "StartCloseArgs";
  // Each entry ties a text name to a member pointer. Renaming a member means changing the pointer
  // here, while the text can stay so that callers are unaffected.
  static constexpr auto fields = std::make_tuple(
      field("period", &command_handler::StartCloseArgs::period),
      field("books", &command_handler::StartCloseArgs::books));
};

template <>
struct qm::codec::Describe<qm::command_handler::GeneralSaveArgs> {
  static constexpr std::string_view name = "GeneralSaveArgs";
  static constexpr auto fields = std::make_tuple(
      field("values", &command_handler::GeneralSaveArgs::values));
};

template <>
struct qm::codec::Describe<qm::command_handler::ObsidianArgs> {
  static constexpr std::string_view name = "ObsidianArgs";
  static constexpr auto fields = std::make_tuple(
      field("install", &command_handler::ObsidianArgs::install));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {
using command_table::NameArgs;

using command_table::NoArgs;
using Json = nlohmann::ordered_json;

/// Where the Claude service signs the browser out.
constexpr std::string_view kClaudeLogoutPage = "https://claude.ai/logout";

/// The terminal programs tried for a window of its own, with the flag before
/// the command it runs.
struct TerminalProgram {
  std::string_view name;
  std::string_view run_flag;
};
// The order is the preference: the first program found on the path is used.
constexpr TerminalProgram kTerminals[] = {{"x-terminal-emulator", "-e"}, {"xterm", "-e"}};

// Opens a terminal that attaches to the named session on the application's own tmux server. For a
// session "abc" the terminal runs the helper with "-L", the server's name, "attach-session", "-t"
// and "=abc".
Answer session_terminal(CommandContext&, const NameArgs& args) {
  const std::string name = args.name;
  // The name is checked before it becomes part of a command line; a refused name ends the command
  // here.
  QM_TRY(terminal_session::check_session_name(name));
  // Resolved before the loop, so a missing helper is reported as such and no empty window opens.
  auto tmux = terminal_session::helper_path(terminal_session::kMultiplexerHelper);
  if (!tmux) return fail(tmux.error());
  for (const auto& terminal : kTerminals) {
    // A program that isn't installed is passed over, but one that is found and then fails to start
    // ends the command without trying the next.
    if (!process::find_in_path(terminal.name)) continue;
    // "=" makes the target exact: a bare name also matches a longer one.
    auto started = detached_launch::launch(
        terminal.name, {std::string(terminal.run_flag), unicode::path_to_utf8_lossy(*tmux), "-L",
                        std::string(terminal_session::kTmuxServer), "attach-session", "-t", "=" + name});
    if (!started) return fail(fmt::format("could not open a terminal: {}", started.error().display()));
    return nullptr;
  }
  return fail(std::string("could not open a terminal: no terminal program (x-terminal-emulator or xterm) was found"));
}

// Builds a failure that travels as an ordinary answer, so whoever calls claude_sign_out must look
// at "ok" as well as at a refused command.
Json not_ok(std::string error) {
  Json out;
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

// Reads the account first to learn which engine is in use, opens the browser page when the engine
// has one here, and asks the daemon to sign out last.
Answer claude_sign_out(CommandContext& ctx, const NoArgs&) {
  auto account = daemon_link::daemon_get(ctx.vault, "/agent/account");
  // An unreachable daemon and an unreadable body are folded into one failed result, so the single
  // check below covers both.
  auto parsed = account ? codec::parse_ordered_json(*account) : Result<Json>(fail("no answer"));
  if (!parsed) return not_ok("Could not establish the AI account");
  // An answer that isn't an object is treated like one with no engine, and both end as "Unknown AI
  // engine".
  const auto engine = parsed->is_object() ? parsed->find("engine") : parsed->end();
  // The end test has to come first, because the later tests dereference the iterator.
  if (engine == parsed->end() || !engine->is_string() || (*engine != "claude" && *engine != "codex"))
    return not_ok("Unknown AI engine");
  // A browser that won't open is only logged; the daemon is still asked to sign out. For "codex"
  // no page is opened.
  if (*engine == "claude")
    if (auto opened = detached_launch::open_in_browser(kClaudeLogoutPage); !opened)
      app_log::log_line("engine", fmt::format("could not open the sign-out page: {}", opened.error().display()));
  auto answer = daemon_link::daemon_post(ctx.vault, "/agent/sign-out", nlohmann::json::object());
  if (!answer) return not_ok(answer.error().display());
  auto value = codec::parse_ordered_json(*answer);
  // A body that isn't JSON becomes the error text word for word.
  if (!value) return not_ok(*answer);
  return std::move(*value);
}

// Posts straight to the daemon's local port and hands back the reply as it came.
Answer start_close(CommandContext& ctx, const StartCloseArgs& args) {
  const auto port = app_folders::daemon_port(ctx.vault);
  if (!port) return fail(std::string("no daemon port file — is the daemon running?"));
  nlohmann::json body = {{"cadence", "period-close"}, {"period", args.period}};
  // Surrounding white space is dropped: " north " is sent as "north", and "   " leaves the key
  // out.
  if (auto books = args.books) {
    const std::string trimmed(unicode::trim_white_space(*books));
    if (!trimmed.empty()) body["books"] = trimmed;
  }
  auto reply = daemon_link::http_post_local(*port, "/dreamer/trigger", body, std::chrono::seconds(30));
  if (!reply) return fail(reply.error());
  return *reply;
}

/// The bytes of the files standing directly in a folder; 0 when it cannot be listed.
std::uint64_t files_size(const fs::path& folder) {
  std::uint64_t total = 0;
  // Shared by opening and advancing, so the first listing error ends the walk with the total so
  // far. Advancing with increment(ec) instead of ++ keeps such an error from throwing.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Separate from the walk's own error, so a file whose size can't be read is left out without
    // ending the loop.
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

// Measures, deletes, then looks again. Each outcome, failures included, is a sentence in an
// ordinary answer.
Answer voice_model_remove(CommandContext&, const NoArgs&) {
  // The second folder is derived from this one by going up two levels: for /a/b/c it is
  // /a/Quillmere/models.
  auto speech = user_dirs::speech_models_dir();
  if (!speech) return std::string("Could not find where the model is kept.");
  // The speech models' folder, then the older one of this application.
  const fs::path folders[] = {*speech, speech->parent_path().parent_path() / "Quillmere" / "models"};
  std::uint64_t before = 0;
  for (const auto& f : folders) before += files_size(f);
  // Missing and empty folders both add 0, so this returns before anything is deleted.
  if (before == 0) return std::string("There was nothing to remove.");
  for (const auto& f : folders) {
    std::error_code ec;
    // Removing a folder that doesn't exist is no error, so having just one of the two is fine. A
    // real error stops here and leaves any later folder untouched.
    fs::remove_all(f, ec);
    if (ec) return fmt::format("Could not remove it: {}", ec.message());
  }
  std::error_code ec;
  for (const auto& f : folders)
    if (fs::exists(f, ec)) return std::string("Partly removed — some files are still there.");
  app_log::log_line("voice", fmt::format("removed the speech model ({} bytes)", before));
  // Decimal gigabytes, measured before the removal: 1,620,000,000 bytes reads "1.6 GB".
  return fmt::format("Removed {:.1f} GB. The next time you hold the mic it will download again.",
                     static_cast<double>(before) / 1e9);
}

Answer qm_general_settings(CommandContext& ctx, const NoArgs&) {
  auto view = general_settings::settings_view(ctx.vault);
  if (!view) return fail(view.error());
  return std::move(*view);
}

Answer qm_general_save(CommandContext& ctx, const GeneralSaveArgs& args) {
  // After this succeeds the command answers success. The outcome of the restart request below is
  // discarded, so a daemon that is down doesn't turn a completed save into a failure.
  auto saved = general_settings::save(ctx.vault, args.values);
  if (!saved) return fail(saved.error());
  // Logs the names of the saved keys, not their values.
  app_log::log_line("settings", fmt::format("saved {}", fmt::join(saved->keys, ", ")));
  // The daemon restarts the caption model's server with the new model.
  if (saved->vlm_changed) (void)daemon_link::daemon_post(ctx.vault, "/sidecar/vlm/restart", nlohmann::json::object());
  return nullptr;
}

// The answer carries no progress; qm_ollama_pull_status is the command that reports it.
Answer qm_ollama_pull(CommandContext&, const NameArgs& args) {
  QM_TRY(general_settings::start_pull(args.name, general_settings::local_model_port()));
  return nullptr;
}

Answer qm_ollama_pull_status(CommandContext&, const NoArgs&) { return general_settings::pull_status(); }

Answer qm_obsidian(CommandContext& ctx, const ObsidianArgs& args) {
  // Stays null when no install was asked for, so the page can tell a plain status read from an
  // install.
  Json result = nullptr;
  if (args.install) {
    auto installed = daemon_link::daemon_post(ctx.vault, "/obsidian/install", nlohmann::json::object());
    if (!installed) return fail(installed.error());
    auto parsed = codec::parse_ordered_json(*installed);
    if (!parsed) return fail(parsed.error());
    result = std::move(*parsed);
  }
  // Asked for after any install request has been answered, and a failed install request never gets
  // this far.
  auto status = daemon_link::daemon_get(ctx.vault, "/obsidian/status");
  if (!status) return fail(status.error());
  auto out = codec::parse_ordered_json(*status);
  if (!out) return fail(out.error());
  // Looking up and adding by key needs an object. Anything else is replaced by an empty one, which
  // then reports no update.
  if (!out->is_object()) *out = Json::object();
  // Gives a copy of the string, or nothing if the key is absent or holds another type. The copy
  // matters because adding keys to an ordered object can move its entries.
  const auto version = [&](std::string_view key) -> std::optional<std::string> {
    auto it = out->find(key);
    return it != out->end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  // An update means that both versions are known and differ, not that the bundled one is higher:
  // bundled "1.2" with installed "1.3" also counts.
  const auto bundled = version("bundled_version"), installed = version("installed_version");
  (*out)["update_available"] = bundled && installed && *bundled != *installed;
  (*out)["result"] = std::move(result);
  return std::move(*out);
}

}  // namespace

std::span<const command_table::Command> machine_commands() {
  using namespace command_table;
  // Static, because the returned span points into this array and must outlive the call.
  static constexpr Command kCommands[] = {
      command<session_terminal>("session_terminal", kNow),
      command<claude_sign_out>("claude_sign_out", kBack),
      command<start_close>("start_close", kBack),
      command<voice_model_remove>("voice_model_remove", kBack),
      command<qm_general_settings>("qm_general_settings", kBack),
      command<qm_general_save>("qm_general_save", kBack),
      command<qm_ollama_pull>("qm_ollama_pull", kBack),
      command<qm_ollama_pull_status>("qm_ollama_pull_status", kNow),
      command<qm_obsidian>("qm_obsidian", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
