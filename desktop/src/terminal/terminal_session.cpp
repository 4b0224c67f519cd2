/*
 * Runs one program at a time on a pseudo-terminal and holds the rules for what may be started
 * there and in which folder. Opening forks the child and starts a reader thread that turns its
 * output into events; writing and resizing act on the master side under a mutex. Ending takes the
 * session out under that mutex and tears it down outside it, because teardown waits for the
 * reader. Separate helpers run short tmux commands on the shared server and wait for their result.
 */
#include "terminal/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "utils/process.hpp"

extern char** environ;

namespace qm::terminal_session {
namespace fs = std::filesystem;

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii::is_digit(c) || c == '-' || c == '.' ||
         c == '_';
}
bool is_name(std::string_view text, std::size_t longest) {
  return !text.empty() && text.size() <= longest &&
         std::all_of(text.begin(), text.end(), is_name_char);
}

bool is_whole_number(std::string_view text) {
  // Five digits at most, so 99999 is the largest size that passes.
  return text.size() <= 5 && ascii::all_digits(text);
}

bool is_program_name(std::string_view text) {
  // A leading "-" is refused because tmux would read the word as an option; "/" and spaces fail
  // the name test, so neither paths nor command lines pass.
  return !text.empty() && text.front() != '-' && is_name(text, 64);
}

Status refuse_argument(std::string_view arg) {
  return fail(
      fmt::format("the terminal session does not take the argument {}", debug_text::quoted(arg)));
}

}  // namespace

Status check_session_name(std::string_view name) {
  if (is_name(name, 199)) return {};
  return fail(fmt::format("not a session name: {}", debug_text::quoted(name)));
}

Status check_dreamer_session(std::string_view name) {
  if (name.starts_with(kDreamerSessionPrefix)) return {};
  return fail(fmt::format("{} is not one of this app's dreamer sessions", name));
}

// Walks the list once, and each flag with a value consumes it too. For {"new-session", "-A", "-s",
// "work", "-x", "80", "bash"}, "work" is checked as a name, "80" as a number, and "bash" passes
// only because it is last. With "attach-session", just "-t" and its value are accepted.
Status check_multiplexer_args(const std::vector<std::string>& args) {
  if (args.empty()) return fail(std::string("the terminal session needs a multiplexer command"));
  const bool new_session = args[0] == "new-session";
  if (!new_session && args[0] != "attach-session") return refuse_argument(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-A" || arg == "-d") {
      if (!new_session) return refuse_argument(arg);
      continue;
    }
    const bool sized = arg == "-x" || arg == "-y";
    const bool named = arg == "-s" || arg == "-t";
    if (sized || named) {
      if ((sized || arg == "-s") && !new_session) return refuse_argument(arg);
      if (i + 1 >= args.size()) return fail(fmt::format("{} needs a value", arg));
      // Advancing the index here keeps the value from being examined again as an argument of its
      // own.
      const std::string& value = args[++i];
      if (sized && !is_whole_number(value)) return refuse_argument(value);
      // A target may ask for its session exactly ("=NAME").
      if (named) QM_TRY(check_session_name(arg == "-t" && value.starts_with('=') ? value.substr(1) : value));
      continue;
    }
    // The one program a new session runs, as its last argument.
    if (new_session && i + 1 == args.size() && is_program_name(arg)) continue;
    return refuse_argument(arg);
  }
  return {};
}

Result<fs::path> helper_path(std::string_view name) {
  // Both spellings stand for tmux, and only they may fall back to PATH; another helper must lie
  // beside the executable.
  const bool multiplexer = name == kMultiplexerHelper || name == "psmux";
  const std::string program = multiplexer ? "tmux" : std::string(name);
  std::vector<std::string> places;
  if (auto found = process::find_beside_executable(program)) return *found;
  std::error_code ec;
  places.push_back(
      unicode::path_to_utf8_lossy(fs::read_symlink("/proc/self/exe", ec).parent_path()));
  if (multiplexer) {
    if (auto found = process::find_in_path(program)) return *found;
    places.emplace_back("the folders of PATH");
  }
  return fail(fmt::format(
      "{} is missing. This installation is damaged — reinstalling fixes it. Looked in: {}", name,
      fmt::join(places, ", ")));
}

Result<fs::path> session_folder(const fs::path& vault,
                                const std::optional<std::string>& workspace) {
  // Logs the refusal and returns the same text, so the log and the caller agree on the reason.
  auto refuse = [](std::string text) -> Result<fs::path> {
    app_log::log_line("session", fmt::format("refusing to open a pane: {}", text));
    return fail(std::move(text));
  };
  // This branch returns before the vault checks below, so a scratch session does not need the
  // vault folder to exist.
  if (workspace && *workspace == "scratch") {
    auto folder = app_folders::resolve_session_folder(
        app_folders::vault_cache_dir(vault) / "agent-cwd", app_folders::home_dir());
    if (!folder) return refuse(folder.error().display());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    return folder;
  }
  auto folder = app_folders::resolve_session_folder(vault, app_folders::home_dir());
  if (!folder) return refuse(folder.error().display());
  std::error_code ec;
  const std::string shown = unicode::path_to_utf8_lossy(vault);
  // Existence is tested first so that an unfinished set-up gets its own message rather than being
  // reported as a foreign folder.
  if (!fs::is_directory(vault, ec))
    return refuse(fmt::format(
        "The vault folder is not there yet: {}. Nothing was spawned — finish setting up your "
        "books first.",
        shown));
  if (!app_folders::is_vault_folder(vault))
    return refuse(fmt::format(
        "{} exists but is not one of ours, so I will not open a session in it. Nothing was "
        "spawned.",
        shown));
  return folder;
}

Result<process::Output> run_multiplexer(const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit) {
  auto program = helper_path(kMultiplexerHelper);
  if (!program) return fail(program.error());
  // The server option must precede the tmux command held in `args`.
  std::vector<std::string> full = {"-L", std::string(kTmuxServer)};
  full.insert(full.end(), args.begin(), args.end());
  process::RunOptions options;
  // Without this, an application launched from a tmux pane would pass that pane on as tmux's
  // context.
  options.env.remove = {"TMUX", "TMUX_PANE"};
  options.time_limit = limit;
  options.output_cap = 1024 * 1024;
  return process::run(program->string(), full, options);
}

// Cuts lines off the end until one has text, and that line alone decides. "done\nuser$ \n\n" skips
// two empty lines, trims "user$ " and yields true; text that is blank throughout yields false.
bool shows_prompt(std::string_view pane) {
  while (!pane.empty()) {
    const auto cut = pane.find_last_of('\n');
    const std::string_view line = cut == std::string_view::npos ? pane : pane.substr(cut + 1);
    const std::string_view text = unicode::trim_white_space(line);
    if (!text.empty()) return text.ends_with('$') || text.ends_with('#') || text.ends_with('>');
    if (cut == std::string_view::npos) break;
    pane = pane.substr(0, cut);
  }
  return false;
}

// The sessions are ended one after the other with five seconds each, so a stuck tmux can hold up
// the quit for about ten seconds.
void end_setup_sessions() {
  for (std::string_view name : {"quillmere-signin", "quillmere-claude-firstrun"})
    (void)run_multiplexer({"kill-session", "-t", "=" + std::string(name)}, std::chrono::seconds(5));
}

/// One open session: the child on the pseudo-terminal, its master side, and
/// the thread that forwards the output until it ends or is told to stop.
struct Session::Open {
  pid_t child = -1;
  int master = -1;
  // The reader polls the first end; a byte written to the second wakes it even when the child is
  // silent.
  int stop_pipe[2] = {-1, -1};
  std::jthread reader;

  // The order matters: wake the reader, hang up the child, join the reader, reap, and close last.
  // Closing earlier would let the descriptor numbers be reused while the reader still polls them.
  ~Open() {
    if (stop_pipe[1] >= 0) (void)::write(stop_pipe[1], "x", 1);
    if (child > 0) ::kill(child, SIGHUP);
    if (reader.joinable()) reader.join();
    if (child > 0) reap();
    for (int fd : {master, stop_pipe[0], stop_pipe[1]})
      if (fd >= 0) ::close(fd);
  }

  // A child that ignores the hang-up is killed after a second.
  void reap() const {
    // A hundred tries ten milliseconds apart make the second. A non-zero result, whether the
    // child's id or an error, means there is nothing left to wait for.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(child, nullptr, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    (void)::waitpid(child, nullptr, 0);
  }
};

namespace {

void forward_output(int master, int stop, const Emit& emit) {
  std::string buffer(kChunkBytes, '\0');
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stop is looked at before the output, so whatever is still unread when the session is ended
    // is not forwarded.
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // On Linux, reading the master fails with EIO once the child's side is closed, so an error
    // here is the usual end of a session.
    if (n <= 0) break;
    const std::string chunk =
        unicode::to_utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    emit("session:data", codec::write_json_value(nlohmann::json(chunk)));
  }
  // Sent however the loop ended. As open() joins the old reader before starting a new one, this
  // event comes before any output of the next session.
  emit("session:exit", "null");
}

/// The child's environment: ours without the unset names, with a terminal type.
std::vector<std::string> child_environment(const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // The inherited TERM is dropped so that the one added below is the only entry of that name.
    if (name == "TERM" || std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  return env;
}

// The result borrows the strings' storage, so `texts` must outlive it unchanged. The closing null
// is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts)
    out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Session::Session(Emit emit) : emit_(std::move(emit)) {}

Session::~Session() {
  end();
}

Status Session::open(const OpenOptions& options) {
  // The previous session is gone before the new one is tried, so a failure below leaves no session
  // open.
  end();
  // Everything the child needs is made before the fork: after it, the child
  // of a threaded program may only make async-signal-safe calls.
  std::vector<std::string> argv_texts{options.program};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(options.unset_env);
  auto envp = pointers(env_texts);
  const std::string folder = options.folder.string();

  auto open = std::make_unique<Open>();
  // Close-on-exec keeps the pipe out of the started program.
  if (::pipe2(open->stop_pipe, O_CLOEXEC) != 0)
    return fail(fmt::format("openpty: {}", std::strerror(errno)));
  winsize size{};
  size.ws_col = options.cols;
  size.ws_row = options.rows;
  int master = -1;
  // forkpty gives the child the slave side as its controlling terminal and standard streams,
  // already at the requested size.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return fail(fmt::format("openpty: {}", std::strerror(errno)));
  if (child == 0) {
    // _exit skips the exit handlers and stream flushing copied from the parent. execve does not
    // search PATH, so `options.program` has to be a usable path.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // From here on Open owns the child and the master, and its destructor cleans both up.
  open->child = child;
  open->master = master;
  // The thread gets copies of the descriptors and of the callback and never touches the Session
  // itself.
  open->reader = std::jthread(
      [master, stop = open->stop_pipe[0], emit = emit_] { forward_output(master, stop, emit); });
  std::lock_guard lock(mu_);
  open_ = std::move(open);
  return {};
}

Status Session::write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (!open_) return fail(std::string("no session is open"));
  // A terminal may accept only part of the data, so the rest is offered again until nothing is
  // left.
  while (!data.empty()) {
    const ssize_t n = ::write(open_->master, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("could not write to the session: {}", std::strerror(errno)));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status Session::resize(std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(mu_);
  if (!open_) return fail(std::string("no session is open"));
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  // Setting the size on the master also makes the kernel send SIGWINCH to the terminal's
  // foreground processes.
  if (::ioctl(open_->master, TIOCSWINSZ, &size) != 0)
    return fail(fmt::format("could not resize the session: {}", std::strerror(errno)));
  return {};
}

void Session::end() {
  // Declared outside the locked block so that it is destroyed after the mutex is released. Its
  // destructor joins the reader, and an emit callback that calls is_open() or write() would
  // otherwise deadlock. The callback itself must not call end() or open(), since the reader cannot
  // join itself.
  std::unique_ptr<Open> ending;
  {
    std::lock_guard lock(mu_);
    ending = std::move(open_);
  }
}

// Stays true after the program has exited by itself, because only end() or a new open() clears the
// session.
bool Session::is_open() const {
  std::lock_guard lock(mu_);
  return open_ != nullptr;
}

}  // namespace qm::terminal_session
