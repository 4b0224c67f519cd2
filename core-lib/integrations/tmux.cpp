/*
 * Runs terminal sessions on a tmux server of their own, types into them, reads their screens and
 * remembers which have finished. choose_multiplexer picks the program, and run adds the server
 * name and a cleaned environment to the calls made with it. capture_pane, send_text and
 * kill_session first refuse a name that does not carry this vault's tag; press_key and
 * display_message do not check, so their callers must. The lists of completed and waiting sessions
 * live in process memory, each behind its own mutex, while marker files in a temp folder also tell
 * that a session is done.
 */
#include "integrations/tmux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "integrations/agent_harness.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/claude_settings.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/agent_tools.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/log_gate.hpp"
#include "utils/config_service.hpp"
#include "utils/thread_set.hpp"

namespace qm::tmux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("tmux");
  return l;
}

// The oldest entries fall out beyond this number, which keeps the list from growing for as long as
// the process lives.
constexpr std::size_t kMaxCompleted = 32;
// send_text accepts a new one of these on the screen as proof of arrival, for when the typed words
// themselves are not shown.
constexpr std::string_view kPasteMarker = "[Pasted text #";
// One of these anywhere in a line makes it a status line, which content_lines leaves out.
constexpr std::array<std::string_view, 7> kStatusWords = {"tokens", "esc to interrupt", "ctx:",
                                                           "✻",      "✶",                "✽",
                                                           "✳"};

// Non-overlapping occurrences of `needle` in `text`.
std::size_t count_of(std::string_view text, std::string_view needle) {
  // An empty needle is found at every position without moving forward, so the loop below would
  // never end.
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// The first line of a typed text, cut to 24 characters and trimmed.
std::string probe_text(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::size_t at = 0;
  // Steps over whole characters so that the cut does not fall inside one. The last step can pass
  // the end when a sequence is incomplete, hence the min below.
  for (int n = 0; n < 24 && at < first.size(); ++n) at += unicode::utf8_sequence_length(first, at);
  return std::string(unicode::trim_white_space(first.substr(0, std::min(at, first.size()))));
}

// One lock per session, so that two typists never interleave their keys.
std::shared_ptr<std::mutex> typing_lock(std::string_view name) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> table;
  std::lock_guard lock(table_mutex);
  // The table holds weak pointers, so a mutex lives only as long as some typist holds it. A caller
  // must keep the returned pointer for as long as it holds the lock.
  auto& slot = table[std::string(name)];
  auto existing = slot.lock();
  if (existing) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  return created;
}

struct CompletedList {
  std::mutex mutex;
  std::deque<CompletedSession> entries;
};

CompletedList& completed_list() {
  static CompletedList list;
  return list;
}

std::unexpected<Error> refuse_foreign(std::string_view name, std::size_t running) {
  return fail("session {} is not one of this vault's ({} running)", name, running);
}

}  // namespace

namespace {

// The folder programs that passed their start probe in this process.
struct ProbedPrograms {
  std::mutex mutex;
  std::vector<std::string> paths;
};

ProbedPrograms& probed_programs() {
  static ProbedPrograms probed;
  return probed;
}

// Whether the folder program can start a server: a throwaway server on a
// socket of its own, then ended whatever happened.
bool start_probe(const std::string& program) {
  // The process id and the counter together keep the socket names of parallel probes apart,
  // between processes and between threads.
  static std::atomic<std::uint32_t> counter{0};
  const std::string socket = fmt::format("qm-probe-{}-{}", ::getpid(), counter.fetch_add(1));
  process::RunOptions options;
  // tmux reads these as a sign that it was called from inside a session, which must not influence
  // the probe.
  options.env.remove = {"TMUX", "TMUX_PANE"};
  options.time_limit = std::chrono::seconds(10);
  options.output_cap = 64 * 1024;
  // The command ends at once; all that counts is whether the server could start and create a
  // session.
  auto started = process::run(program, {"-L", socket, "new-session", "-d", "true"}, options);
  (void)process::run(program, {"-L", socket, "kill-server"}, options);
  return started && started->status.success();
}

// The comparison key of a program path: its canonical form.
std::string path_key(const std::string& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  // A path that cannot be resolved is compared as it was given.
  return ec ? path : canonical.string();
}

std::unexpected<Error> no_multiplexer() {
  const auto hint = agent_tools::install_hint("tmux", agent_tools::user_is_administrator());
  if (!hint.command.empty()) return fail("tmux not found — {}", hint.command);
  return fail("tmux not found — {}", kInstallHint);
}

}  // namespace

// Prefers the folder program, provided it can start a server, and otherwise falls back to the tmux
// found on the machine. Only a passed probe is remembered, so a failing folder program is probed
// again on each call.
Result<std::string> choose_multiplexer(const std::optional<std::string>& folder_program) {
  if (!folder_program) {
    if (auto machine = agent_lookup::find_agent_binary("tmux")) return *machine;
    return no_multiplexer();
  }
  {
    // The lock is released before the probe, which can take many seconds. Two threads may
    // therefore probe the same program and both add it; a second entry does not change the lookup.
    std::lock_guard lock(probed_programs().mutex);
    const auto& paths = probed_programs().paths;
    if (std::find(paths.begin(), paths.end(), *folder_program) != paths.end()) return *folder_program;
  }
  if (start_probe(*folder_program)) {
    std::lock_guard lock(probed_programs().mutex);
    probed_programs().paths.push_back(*folder_program);
    return *folder_program;
  }
  const auto machine = agent_lookup::find_agent_binary("tmux");
  // The search of the machine may turn up the folder program itself, perhaps through a link. That
  // is no alternative, so the canonical paths are compared and the program is used despite its
  // failed probe.
  if (machine && path_key(*machine) == path_key(*folder_program)) {
    const std::string text = fmt::format(
        "bundled tmux at {} failed its start probe and there is no other tmux on this machine; using it anyway",
        *folder_program);
    if (log_gate::should_log("tmux.probe_failed_no_alt", text)) logger()->warn("{}", text);
    return *folder_program;
  }
  if (machine) {
    logger()->error("bundled tmux cannot start a server; falling back to the machine's tmux (path={}, fallback={})",
                    *folder_program, *machine);
    return *machine;
  }
  logger()->error("bundled tmux cannot start a server, and there is no other tmux (path={})", *folder_program);
  return no_multiplexer();
}

Result<std::string> multiplexer_program() {
  return choose_multiplexer(bundled_programs::find_executable("tmux"));
}

// Success here means only that tmux ran; callers have to look at the exit status themselves. The
// -L option keeps these sessions on a separate server, away from the user's own.
Result<process::Output> run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit) {
  std::vector<std::string> full = {"-L", std::string(kServerName)};
  full.insert(full.end(), args.begin(), args.end());
  process::RunOptions options;
  options.env.remove = {"TMUX", "TMUX_PANE"};
  options.time_limit = limit;
  options.output_cap = 4 * 1024 * 1024;
  return process::run(program, full, options);
}

// The equals sign asks tmux for an exact name, since it would otherwise accept a prefix: "run-1"
// could hit "run-10". The colon ends the session part and leaves window and pane to tmux, which
// takes the current ones.
std::string pane_target(std::string_view name) {
  return fmt::format("={}:", name);
}

// For commands that take a session rather than a pane, so without the colon.
std::string session_target(std::string_view name) {
  return fmt::format("={}", name);
}

// The hint has to name the server, because a plain attach would look on the user's default one.
std::string attach_hint(std::string_view program, std::string_view name) {
  return fmt::format("{} -L {} attach -t {}", program, kServerName, name);
}

Result<std::vector<std::string>> list_sessions() {
  auto program = QM_TRY(multiplexer_program());
  auto out = run(program, {"list-sessions", "-F", "#{session_name}"});
  if (!out) return fail(std::move(out.error()).context("Failed to list tmux sessions"));
  // tmux exits with an error when no server is running, which simply means that there are no
  // sessions.
  if (!out->status.success()) return std::vector<std::string>{};
  std::vector<std::string> lines;
  for (auto line : screen_lines(out->stdout_text)) lines.emplace_back(line);
  return session_naming::our_session_names(lines);
}

// Gives nothing when the config cannot be loaded or names no folder. No session then counts as
// this vault's, so capturing, typing and killing are all refused.
std::optional<std::string> this_vault_tag() {
  auto config = config_service::load_config();
  if (!config || config->quillmere_path.empty()) return std::nullopt;
  return session_naming::vault_tag(config->quillmere_path);
}

Result<std::vector<std::string>> this_vault_sessions() {
  auto names = QM_TRY(list_sessions());
  const auto tag = this_vault_tag();
  std::vector<std::string> out;
  if (!tag) return out;
  for (auto& name : names) {
    if (session_naming::is_session_name(name) && session_naming::vault_tag_of(name) == tag)
      out.push_back(std::move(name));
  }
  return out;
}

// Decides from the name alone, without asking tmux, so a true answer does not mean that the
// session is running.
bool is_this_vault_session(std::string_view name) {
  const auto tag = this_vault_tag();
  return tag && session_naming::is_session_name(name) && session_naming::vault_tag_of(name) == tag;
}

// Leaves out the colour codes, which could split the text that send_text searches for. A failed
// capture looks the same as an empty screen.
std::string capture_plain(const std::string& program, std::string_view name) {
  auto out = run(program, {"capture-pane", "-p", "-t", pane_target(name)});
  if (!out || !out->status.success()) return {};
  return unicode::to_utf8_lossy(out->stdout_text);
}

Result<std::string> capture_pane(std::string_view name) {
  // The name tells the vault, as for typing: a listing of the sessions before
  // every capture would double the tmux runs of a pass over them.
  if (!is_this_vault_session(name)) {
    // Listed just for the number in the message; a failed listing counts as 0.
    auto running = this_vault_sessions();
    return refuse_foreign(name, running ? running->size() : 0);
  }
  auto program = QM_TRY(multiplexer_program());
  // Unlike capture_plain, -e keeps the colours and other text attributes as escape sequences.
  auto out = run(program, {"capture-pane", "-p", "-e", "-t", pane_target(name)});
  if (!out) return fail(std::move(out.error()).context("Failed to capture tmux pane"));
  if (!out->status.success())
    return fail("capture-pane failed for {}: {}", name,
                std::string(unicode::trim_white_space(unicode::to_utf8_lossy(out->stderr_text))));
  return unicode::to_utf8_lossy(out->stdout_text);
}

// Types the text, waits until it shows on the screen and only then presses Enter, so a half-ready
// program does not get an empty or partial answer. Up to three attempts are made, each clearing
// the input before the next. The call blocks for as long as this takes, at least 300 ms.
Status send_text(std::string_view name, std::string_view text) {
  if (!is_this_vault_session(name)) {
    auto running = this_vault_sessions();
    return refuse_foreign(name, running ? running->size() : 0);
  }
  auto program = QM_TRY(multiplexer_program());
  // Declared before the guard so that it is destroyed after it; the mutex must still exist when it
  // is unlocked.
  auto lock_cell = typing_lock(name);
  std::lock_guard typing(*lock_cell);
  const std::string probe = probe_text(text);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Taken anew for each attempt, so that what earlier attempts left on the screen is not counted
    // as an arrival.
    const std::string before = capture_plain(program, name);
    // With -l tmux types the characters as they are; without it a text such as "Enter" would be
    // pressed as a key.
    auto typed = run(program, {"send-keys", "-t", pane_target(name), "-l", std::string(text)});
    if (!typed) return fail(std::move(typed.error()).context("Failed to send text to tmux session"));
    if (!typed->status.success())
      return fail("tmux send-keys (text) failed for {}: {}", name,
                  unicode::to_utf8_lossy(typed->stderr_text));
    bool arrived = false;
    std::string now;
    // Ten looks 300 ms apart give the text about three seconds to appear before it is typed again.
    for (int look = 0; look < 10 && !arrived; ++look) {
      std::this_thread::sleep_for(300ms);
      now = capture_plain(program, name);
      // The count must rise, as the same words may already be on the screen: one "yes" before and
      // two after is an arrival, one and one is not. An empty probe, as from a text that begins
      // with a line feed, leaves nothing to look for and is accepted at the first look.
      arrived = probe.empty() || count_of(now, probe) > count_of(before, probe) ||
                count_of(now, kPasteMarker) > count_of(before, kPasteMarker);
    }
    if (arrived) {
      auto enter = run(program, {"send-keys", "-t", pane_target(name), "Enter"});
      if (!enter) return fail(std::move(enter.error()).context("Failed to send Enter to tmux session"));
      logger()->info("Sent answer into tmux session: {} (attempt {})", name, attempt);
      return {};
    }
    logger()->warn("send_text: the typed text is not in {}'s input (attempt {}) — clearing and retyping",
                   name, attempt);
    // An open prompt can take the keys in place of the input line, so it is dismissed before the
    // line is cleared.
    if (agent_screen::claude_dismissable_prompt(now) ||
        agent_harness::configured().has_dismissable_prompt(now)) {
      press_key(program, name, "Escape");
      std::this_thread::sleep_for(400ms);
    }
    // Clears the input line; otherwise a late arrival of this attempt would be joined to the next
    // one.
    press_key(program, name, "C-u");
    std::this_thread::sleep_for(200ms);
  }
  return fail("the text never showed in {}'s input after three tries; Enter was not pressed", name);
}

// The result is dropped on purpose: send_text uses this between attempts and judges by the next
// screen whether the text arrived. Without -l the key is read as a name, such as "Escape" or
// "C-u".
void press_key(const std::string& program, std::string_view name, std::string_view key) {
  (void)run(program, {"send-keys", "-t", pane_target(name), std::string(key)});
}

// Has tmux expand the format for the session's pane; -p prints the answer to standard output
// rather than showing it in the session.
Result<std::string> display_message(const std::string& program, std::string_view name,
                                    std::string_view format) {
  auto out = QM_TRY(run(program, {"display-message", "-p", "-t", pane_target(name), std::string(format)}));
  if (!out.status.success())
    return fail("display-message failed for {}: {}", name,
                std::string(unicode::trim_white_space(unicode::to_utf8_lossy(out.stderr_text))));
  return std::string(unicode::trim_white_space(unicode::to_utf8_lossy(out.stdout_text)));
}

Status kill_session(std::string_view name) {
  if (!is_this_vault_session(name)) {
    auto running = this_vault_sessions();
    return refuse_foreign(name, running ? running->size() : 0);
  }
  auto program = QM_TRY(multiplexer_program());
  auto out = run(program, {"kill-session", "-t", session_target(name)});
  // Only a failure to run tmux is an error. A nonzero exit, as for a session that has already
  // gone, counts as done.
  if (!out) return fail(std::move(out.error()).context("Failed to kill tmux session"));
  logger()->info("Killed tmux session: {}", name);
  return {};
}

// Creates a detached session in the folder, with variables that tie the programs in it to this
// process's config folder. The name is checked first, because the other functions recognise
// sessions by its form. Once the session exists the call succeeds, whatever becomes of the options
// set afterwards.
Status create_session(const std::string& program, std::string_view name, const fs::path& folder) {
  if (!session_naming::is_session_name(name)) return fail("`{}` is not a session name", name);
  logger()->debug("Using tmux at: {}", program);
  claude_settings::prepare_claude_folder(folder);
  auto config_path = config_service::config_file_path();
  if (!config_path)
    return fail(std::move(config_path.error()).context("Could not resolve the config path to pin the session to"));
  const fs::path config_dir = config_path->parent_path();
  if (config_dir.empty()) return fail("Config path has no parent directory");

  std::vector<std::string> env_args = {"-e", "QM_CONFIG_DIR=" + unicode::path_to_utf8_lossy(config_dir),
                                       "-e", "CLAUDE_CODE_ENABLE_CFC=false"};
  std::error_code ec;
  // Set only when the folder exists, so that programs otherwise keep their own default.
  if (fs::is_directory(config_dir / "claude", ec))
    env_args.insert(env_args.end(),
                    {"-e", "CLAUDE_CONFIG_DIR=" + unicode::path_to_utf8_lossy(config_dir / "claude")});
  // Shared by both attempts, so they differ in nothing but the variables.
  const std::vector<std::string> tail = {"-d", "-s", std::string(name), "-c",
                                         unicode::path_to_utf8_lossy(folder)};
  std::vector<std::string> args = {"new-session"};
  args.insert(args.end(), env_args.begin(), env_args.end());
  args.insert(args.end(), tail.begin(), tail.end());
  logger()->debug("Running: {} {}", program, fmt::join(args, " "));
  auto out = run(program, args);
  if (!out) return fail(std::move(out.error()).context("Failed to spawn tmux new-session command"));
  // A tmux that does not know -e for new-session fails here, and so does every other cause, such
  // as a name already in use. The second attempt sorts them out: a cause unrelated to -e fails
  // again and is reported below.
  if (!out->status.success()) {
    logger()->warn("tmux new-session -e failed ({}), retrying without env passthrough",
                   std::string(unicode::trim_white_space(unicode::to_utf8_lossy(out->stderr_text))));
    std::vector<std::string> plain = {"new-session"};
    plain.insert(plain.end(), tail.begin(), tail.end());
    out = run(program, plain);
    if (!out)
      return fail(std::move(out.error()).context("Failed to spawn tmux new-session command (fallback)"));
  }
  if (!out->status.success()) {
    logger()->error("tmux new-session failed:\n  stdout: {}\n  stderr: {}",
                    unicode::to_utf8_lossy(out->stdout_text), unicode::to_utf8_lossy(out->stderr_text));
    return fail("Failed to create tmux session: {}",
                std::string(unicode::trim_white_space(unicode::to_utf8_lossy(out->stderr_text))));
  }
  logger()->info("✓ tmux session created: {}", name);
  // Set one at a time, so that an option this tmux does not know does not hold back the others.
  for (std::string_view option : {"mouse", "extended-keys", "allow-passthrough"}) {
    auto set = run(program, {"set-option", "-t", pane_target(name), std::string(option), "on"});
    if (!set)
      logger()->warn("tmux set-option {} spawn failed (non-fatal): {}", option, set.error().display());
    else if (!set->status.success())
      logger()->warn("tmux set-option {} {} failed (non-fatal): {}", option, "on",
                     unicode::to_utf8_lossy(set->stderr_text));
    else
      logger()->debug("✓ {} {} on {}", option, "on", name);
  }
  return {};
}

// Only works out the path and creates nothing, so looking for a marker leaves no folder behind.
fs::path sessions_dir_location() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  return temp / kSessionsFolderName;
}

// Creates the folder if needed and checks that it is a real folder, belongs to this user and is
// closed to others. The temp folder may be shared, so one that already exists could have been put
// there by somebody else.
Result<fs::path> sessions_dir() {
  const fs::path dir = sessions_dir_location();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error::from_errno(fmt::format("Failed to create {}", dir.string()), errno));
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is refused by the next check instead of
  // being taken for its target.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(Error::from_errno(fmt::format("Failed to inspect {}", dir.string()), errno));
  if (!S_ISDIR(st.st_mode)) return fail("{} is not a folder of its own (a link or a file)", dir.string());
  if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", dir.string());
  // The mask picks the group and other bits: 0755 leaves 055 and is changed to 0700, while 0700
  // leaves 0 and is kept.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(Error::from_errno(fmt::format("Failed to close {} to other users", dir.string()), errno));
  return dir;
}

Result<fs::path> completion_marker_path(std::string_view name) {
  // The name becomes part of a path, so it must have the form of a session name before it is used.
  if (!session_naming::is_session_name(name)) return fail("`{}` is not a session name", name);
  return sessions_dir_location() / fmt::format("{}.done", name);
}

bool is_content_line(std::string_view line) {
  for (auto word : kStatusWords)
    if (line.find(word) != std::string_view::npos) return false;
  return true;
}

std::vector<std::string> content_lines(std::string_view screen) {
  std::vector<std::string> out;
  for (auto line : screen_lines(screen))
    if (is_content_line(line)) out.emplace_back(line);
  return out;
}

// Cuts at line feeds and drops the carriage return before each. "a\r\n\nb" gives "a", "" and "b",
// and a final line feed adds no empty line. The results point into the given text, which must
// outlive them.
std::vector<std::string_view> screen_lines(std::string_view screen) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < screen.size()) {
    auto end = screen.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(screen.substr(start));
      break;
    }
    std::string_view line = screen.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Searches from the bottom and gives the line trimmed, or an empty string when the whole screen is
// blank.
std::string last_nonblank_line(std::string_view screen) {
  const auto lines = screen_lines(screen);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto t = unicode::trim_white_space(*it);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

void record_completed_session(std::string_view name, std::string_view reason) {
  auto& list = completed_list();
  std::lock_guard lock(list.mutex);
  // The first record of a session stays, with its reason and time; later ones are ignored.
  for (const auto& entry : list.entries)
    if (entry.session == name) return;
  list.entries.push_back({std::string(name), std::string(reason),
                          utc_time::now_rfc3339()});
  while (list.entries.size() > kMaxCompleted) list.entries.pop_front();
}

std::vector<CompletedSession> completed_sessions() {
  auto& list = completed_list();
  std::lock_guard lock(list.mutex);
  // Returned as a copy, so callers can go through it without holding the lock.
  return {list.entries.begin(), list.entries.end()};
}

// Records the session as finished at once and kills it about two seconds later on a background
// thread, so the caller does not wait. session_finished is therefore already true while the
// session is still running.
void reap_signalled(std::string_view name) {
  record_completed_session(name, "signalled");
  logger()->info("Run {} signalled complete (signal_run_complete) — reaping", name);
  // The name is copied because the caller's view may be gone by the time the thread uses it.
  thread_set::daemon_threads().start("session-reap", [session = std::string(name)](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Serves as a sleep that can be interrupted: the predicate is never true, so it ends after two
    // seconds or at a stop request. The kill follows in both cases, which means a shutdown does
    // not leave the session behind.
    cv.wait_for(lock, stop, 2s, [] { return false; });
    if (auto killed = kill_session(session); !killed)
      logger()->warn("delayed reap of {} failed: {} (sweeper will retry)", session, killed.error().display());
    // Removed only after the kill attempt. The record made above still marks the session as
    // finished once the file is gone.
    if (auto marker = completion_marker_path(session)) {
      std::error_code ec;
      fs::remove(*marker, ec);
    }
  });
}

// Either sign is enough: the marker file, which does not depend on this process's memory, or an
// entry in the completed list, which may since have been pushed out by newer ones.
bool session_finished(std::string_view name) {
  if (auto marker = completion_marker_path(name)) {
    std::error_code ec;
    if (fs::exists(*marker, ec)) return true;
  }
  const auto done = completed_sessions();
  return std::any_of(done.begin(), done.end(), [&](const auto& c) { return c.session == name; });
}

namespace {

struct WaitingMap {
  std::mutex mutex;
  std::map<std::string, std::string> entries;
};

WaitingMap& waiting_map() {
  static WaitingMap map;
  return map;
}

}  // namespace

// A second call for the same session replaces the earlier text, so each has one entry at most.
void wait_on_system(std::string_view name, std::string_view what) {
  std::lock_guard lock(waiting_map().mutex);
  waiting_map().entries[std::string(name)] = std::string(what);
}

std::vector<std::pair<std::string, std::string>> waiting_on_system() {
  std::vector<std::pair<std::string, std::string>> out;
  {
    // Copied under the lock, so callers work on a snapshot that later changes do not touch.
    std::lock_guard lock(waiting_map().mutex);
    out.assign(waiting_map().entries.begin(), waiting_map().entries.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The set must name every session that is still alive, since entries for all others are erased; an
// empty set clears the map.
void forget_waiting_except(const std::set<std::string>& live) {
  std::lock_guard lock(waiting_map().mutex);
  std::erase_if(waiting_map().entries, [&](const auto& e) { return !live.contains(e.first); });
}

}  // namespace qm::tmux
