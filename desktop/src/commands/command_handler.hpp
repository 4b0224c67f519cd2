#pragma once
// The one door through which the pages reach the application: a call names a
// command and carries one argument object; the handler finds the command's
// row in the command table, reads its argument record, runs its body
// (immediate commands on the calling thread, background ones on the command
// pool) and settles the call exactly once with the answer as JSON text or
// with the refusal's text.

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "daemon_link/banner.hpp"
#include "commands/command_table.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "terminal/terminal_session.hpp"

namespace qm::command_handler {

/// The largest file a question card takes as an attachment.
inline constexpr std::size_t kMaxAttachmentBytes = 26214400;

/// What the commands may ask of the window shell. The shell runs these on its
/// main thread; they may be called from any thread.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  /// Quits the application (stops the daemon it holds, ends its sessions).
  virtual void quit() = 0;
  /// Hides the main window; the application keeps running in the tray.
  virtual void hide_main_window() = 0;
  /// Opens a folder in the file manager; the error's text when it cannot.
  virtual Status reveal_folder(const std::filesystem::path& folder) = 0;
  /// Starts following the daemon's progress stream, once per process; the
  /// commands that show live progress call it.
  virtual void follow_progress() = 0;
  /// Sends an application event with its JSON payload to the pages.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;
  /// Asks the person for a file or a folder with the system's picker and
  /// waits for the choice; none when nothing was chosen (or the application
  /// quits meanwhile). A shell without a picker chooses nothing.
  enum class Pick { File, Folder };
  virtual std::optional<std::filesystem::path> pick_path(Pick, std::stop_token) { return std::nullopt; }
  /// Opens a web address in the person's browser; the error's text when the
  /// system's handler could not be started.
  virtual Status open_web_link(const std::string& url) = 0;
  /// Takes a JPEG picture of the window's page and hands its bytes to
  /// `done` (from any thread), or none when there is no picture.
  virtual void capture_window(std::function<void(std::optional<std::string>)> done) { done(std::nullopt); }
};

/// The records the commands share for the life of the process.
struct CommandContext {
  supervised_daemon::HeldDaemon& held;
  banner::DaemonHealth& health;
  ShellPort& shell;
  /// The vault in use.
  std::filesystem::path vault;
  /// The application's one terminal session.
  terminal_session::Session& terminal;
  /// Set when the application quits: a command that waits gives up, so that
  /// quitting never waits on it.
  std::stop_token quitting{};
};

/// What a body answers: a value tree, written as JSON text as it is.
using Answer = Result<nlohmann::ordered_json>;

/// A month as the life screens take it: exactly "YYYY-MM" in ASCII digits
/// (any two digits for the month); else "not a month: {}" with the text quoted.
Status check_month(std::string_view text);

/// Opens a folder in the file manager (xdg-open's handler, the FileManager1
/// service), the one refusal text for every command that shows a place:
/// "could not open the file manager: {}".
Status reveal_in_file_manager(CommandContext& ctx, const std::filesystem::path& folder);

/// The marker that the person has seen why closing the window keeps the
/// application running.
std::filesystem::path close_explained_marker();

/// Whether the first-run screen is on show, as the page last said.
bool first_run_screen_showing();

/// How a call settled: the answer as JSON text, or the refusal's text.
using command_table::Settled;
using Settle = std::function<void(Settled)>;

class CommandHandler {
 public:
  CommandHandler(CommandContext context, std::span<const command_table::Command> commands,
                 unsigned pool_threads = 4);
  ~CommandHandler();
  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  /// Handles one call. An unknown name, or a declared command without a body,
  /// settles with "Command {} not found". Immediate commands have settled
  /// when this returns.
  void handle(std::string_view name, const nlohmann::json& payload, Settle settle);

  /// Tells the commands that the application quits: those that wait give up
  /// (`CommandContext::quitting`), so that the pool ends promptly.
  void begin_quit();

  /// Runs other work of the shell's on the pool (answers of the media scheme).
  void post(std::function<void()> job);

 private:
  void run(const command_table::Command& command, const nlohmann::json& payload, const Settle& settle);
  void work(std::stop_token stop);

  std::stop_source quitting_;
  CommandContext context_;
  std::span<const command_table::Command> commands_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;
  /// The background commands running now, by name.
  std::multiset<std::string, std::less<>> running_;
  std::vector<std::jthread> pool_;
};

}  // namespace qm::command_handler
