/*
 * Watches this vault's tmux sessions from a background thread, unblocks those that are stuck and
 * ends those that are finished, signed out, dead or too old. Each sweep lists the sessions,
 * records the ones gone since the last pass, and runs the rest through a fixed chain of checks
 * that share one screen capture until a check acts on the pane. What a check must remember between
 * passes is kept by session name in maps, each group under its own mutex, because other threads
 * read the state and report typed notes through note_answer_sent. When a round is ended for being
 * signed out, not started, unresponsive or stalled, it is also handed to round_hold. Time comes
 * from the sweeper's clock option when one is set.
 */
#include "workers/session_sweeper.hpp"

#include <xxhash.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/ordered_json.hpp"
#include "integrations/agent_harness.hpp"
#include "integrations/option_menu.hpp"
#include "integrations/round_hold.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "services/agents/round_sessions.hpp"
#include "services/books/period_close.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_lock.hpp"
#include "utils/file_text.hpp"
#include "utils/thread_set.hpp"
#include "utils/user_dirs.hpp"

namespace qm::session_sweeper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("session_sweeper");
  return l;
}

// The limits are seconds, except kBareShellPasses, which counts passes, and kMaxNudges, which
// counts nudges inside kNudgeWindow. kStillActive matters only past kMaxAge, and kCeiling
// overrides every reason to spare a session that kMaxAge alone would respect.
constexpr std::int64_t kStartGrace = 90;
constexpr std::uint32_t kBareShellPasses = 6;
constexpr std::int64_t kPermissionWait = 30;
constexpr std::int64_t kNoteSilence = 180;
constexpr std::int64_t kStallLimit = 600;
constexpr std::int64_t kDialogStallLimit = 60;
constexpr std::int64_t kNudgeWindow = 3600;
constexpr std::size_t kMaxNudges = 3;
constexpr std::int64_t kMaxAge = 7200;
constexpr std::int64_t kCeiling = 86400;
constexpr std::int64_t kStillActive = 1200;
constexpr std::int64_t kTidyAge = 600;

constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "ksh", "fish", "dash", "tcsh"};

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// from_chars does not accept a leading plus, so one is removed first. The whole text must be the
// number: "42" and "+42" give 42, while "42s", an empty text and a value beyond 64 bits give none.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::uint64_t fingerprint(std::string_view text) {
  return XXH3_64bits(text.data(), text.size());
}

// The pane without the lines that carry the context counter.
std::string fingerprint_text(std::string_view screen) {
  // A counter that ticks on an otherwise frozen pane would look like movement to stall_watch.
  // Whole lines are dropped: the lines "a", "ctx: 40%", "b" come out as "a" and "b".
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto end = screen.find('\n', start);
    const std::string_view piece = screen.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece.find("ctx:") == std::string_view::npos) {
      if (!first) out.push_back('\n');
      out.append(piece);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool is_shell(std::string_view command) {
  for (auto s : kShells)
    if (command == s) return true;
  return false;
}

// Besides the three known names, a name made only of digits and dots with at least one dot counts,
// so "2.0.14" is accepted while "python3.11" and "2014" are not.
bool is_agent_program(std::string name) {
  name = ascii::to_lower(unicode::trim_white_space(name));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "node" || name == "codex" || name == "claude") return true;
  if (name.find('.') == std::string::npos) return false;
  for (char c : name)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string rfc3339_utc(std::int64_t seconds) {
  return utc_time::rfc3339_from_unix(seconds, utc_time::Suffix::PlusZero);
}

// The settings files a repair may touch: the vault's and the user's own.
bool may_repair(const fs::path& file) {
  std::vector<fs::path> allowed;
  if (auto vault = config_service::quillmere_path(); vault && !vault->empty()) {
    allowed.push_back(fs::path(*vault) / ".claude" / "settings.json");
    allowed.push_back(fs::path(*vault) / ".claude" / "settings.local.json");
  }
  if (auto home = user_dirs::home_dir()) allowed.push_back(fs::path(*home) / ".claude" / "settings.json");
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir)
    allowed.push_back(fs::path(dir) / "settings.json");
  std::error_code ec;
  // Both sides are resolved before comparing, so a symlink or ".." in the reported path is judged
  // by where it leads. A path that cannot be resolved is refused.
  const fs::path resolved = fs::weakly_canonical(file, ec);
  if (ec) return false;
  for (const auto& a : allowed) {
    std::error_code aec;
    if (fs::weakly_canonical(a, aec) == resolved && !aec) return true;
  }
  return false;
}

// Removes the null members of "permissions"; answers how many, or the error text.
std::variant<std::size_t, std::string> repair_settings_file(const fs::path& path) {
  // The lock is held from the read to the write, so another holder of the same lock cannot change
  // the file in between and have its change overwritten.
  auto lock = file_lock::FileLock::acquire(path);
  if (!lock) return lock.error().display();
  auto text = file_text::read_all(path);
  if (!text) return text.error().message();
  auto doc = codec::parse_ordered_json(*text);
  if (!doc) return doc.error().display();
  std::size_t count = 0;
  if (doc->is_object() && doc->contains("permissions") && (*doc)["permissions"].is_object()) {
    auto& permissions = (*doc)["permissions"];
    // Keys are collected first and erased afterwards, because erasing while iterating would
    // invalidate the iterator. Only direct members of "permissions" are looked at, not nulls
    // deeper down.
    std::vector<std::string> nulls;
    for (auto it = permissions.begin(); it != permissions.end(); ++it)
      if (it->is_null()) nulls.push_back(it.key());
    for (const auto& key : nulls) permissions.erase(key);
    count = nulls.size();
  }
  // With nothing to remove the file is left unwritten, and zero is returned as a count, not as an
  // error.
  if (count == 0) return count;
  atomic_write::WriteOptions options;
  options.mode = file_lock::mode_to_keep(path);
  if (auto written =
          atomic_write::write_file_atomic(path, codec::write_ordered_json(*doc, codec::JsonStyle::Pretty) + "\n", options);
      !written)
    return written.error().display();
  return count;
}

// The plain screen of a session; none when the capture fails.
std::optional<std::string> capture(const std::string& program, const std::string& name) {
  auto shot = tmux::run(program, {"capture-pane", "-p", "-t", tmux::pane_target(name)});
  if (!shot || !shot->status.success()) return std::nullopt;
  return unicode::to_utf8_lossy(shot->stdout_text);
}

void pause(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

}  // namespace

// Minutes are cut, not rounded: 119 gives "119 s", 120 gives "2 min" and 179 still gives "2 min".
std::string describe_wait(std::uint64_t seconds) {
  if (seconds < 120) return fmt::format("{} s", seconds);
  return fmt::format("{} min", seconds / 60);
}

// A plain substring search over the card's text. A growth-round also owns the cards asked by
// map-scan; the reverse does not hold.
bool card_asked_by_round(std::string_view text, std::string_view cadence) {
  if (text.find(fmt::format("asked_by: dreamer:{}", cadence)) != std::string_view::npos) return true;
  return cadence == "growth-round" && text.find("asked_by: dreamer:map-scan") != std::string_view::npos;
}

// Looks through the questions folder of each entry in the vault's Registry for an open card this
// round asked. A name that is no round session, a missing vault path or an unreadable folder all
// come out as false, so the caller then does not spare the session on this ground.
bool has_open_card(std::string_view session) {
  const auto round = session_naming::parse_round_session(session);
  if (!round) return false;
  const auto vault = config_service::quillmere_path();
  if (!vault || vault->empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(*vault) / "Registry", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code qec;
    for (fs::directory_iterator q(it->path() / "questions", qec), qend; !qec && q != qend; q.increment(qec)) {
      auto text = file_text::read_all(q->path());
      if (!text || text->find("status: open") == std::string::npos) continue;
      if (!card_asked_by_round(*text, round->cadence)) continue;
      // Rounds of one cadence can run for different maps, so a round with a map in its name needs
      // a card whose books line names that map, bare or in double quotes. Otherwise one map's open
      // question would spare another map's round.
      if (round->map) {
        bool books = false;
        for (auto line : tmux::screen_lines(*text)) {
          const auto t = unicode::trim_white_space(line);
          if (t == fmt::format("books: {}", *round->map) || t == fmt::format("books: \"{}\"", *round->map))
            books = true;
        }
        if (!books) continue;
      }
      return true;
    }
  }
  return false;
}

// Three answers: true when the process or a descendant is an agent program, false when the process
// exists and none is, and none when the pid is not in the table, as when /proc cannot be read.
// start_check ends a session at once on false but only counts passes on none.
std::optional<bool> agent_in_process_tree(std::uint32_t pid) {
  struct Proc {
    std::uint32_t pid, ppid;
    std::string name;
  };
  std::vector<Proc> table;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    // Entries of /proc that are not numbers are not processes and drop out here. A process that
    // exits before its stat file is read is skipped as well.
    const auto id = parse_i64(it->path().filename().string());
    if (!id) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or parentheses, hence the
    // first opening and the last closing one. From "4321 (bash) S 4300 ..." the name is "bash" and
    // the rest starts at "S 4300", whose second field is the parent.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::string rest = line.substr(close + 2);  // "S ppid ..."
    const auto space = rest.find(' ');
    const auto ppid = parse_i64(std::string_view(rest).substr(space + 1, rest.find(' ', space + 1) - space - 1));
    if (!ppid) continue;
    table.push_back({static_cast<std::uint32_t>(*id), static_cast<std::uint32_t>(*ppid),
                     line.substr(open + 1, close - open - 1)});
  }
  bool exists = false;
  for (const auto& p : table)
    if (p.pid == pid) exists = true;
  if (!exists) return std::nullopt;
  std::set<std::uint32_t> tree = {pid};
  // The table is in no guaranteed order, so a child may come before its parent. Passes repeat
  // until one adds nothing; with the chain 10, 20, 30 listed backwards, the first pass adds 20 and
  // the second adds 30.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : table)
      if (tree.contains(p.ppid) && tree.insert(p.pid).second) grew = true;
  }
  for (const auto& p : table)
    if (tree.contains(p.pid) && is_agent_program(p.name)) return true;
  return false;
}

SessionSweeper::SessionSweeper(Options options) : options_(std::move(options)) {}

std::int64_t SessionSweeper::now() const {
  return options_.clock ? options_.clock() : system_now();
}

// One pass over the sessions. The order of the checks matters: sign_in_check and start_check come
// first because they may end the session, and what they end is left out of `live`; the checks that
// type into the pane follow, then the completion marker, the stall watch and the age limit.
void SessionSweeper::sweep() {
  const std::int64_t now = this->now();
  auto program = tmux::multiplexer_program();
  if (!program) {
    // Static, so a machine without tmux gets this error once per process and not on each pass.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) logger()->error("sweeper: no tmux, so no session is watched: {}", program.error().display());
    return;
  }
  auto listing = tmux::run(*program, {"list-sessions", "-F", "#{session_name} #{session_created}"});
  if (!listing) return;
  // tmux also exits with an error when no server is running, so a failed status is read as an
  // empty list and the sessions seen before are recorded as ended. Only a command that could not
  // be run at all stops the pass.
  const std::string answer = listing->status.success() ? unicode::to_utf8_lossy(listing->stdout_text) : "";
  const auto tag = tmux::this_vault_tag();

  struct Entry {
    std::string name;
    std::optional<std::int64_t> created;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::int64_t> listed;
  for (auto line : tmux::screen_lines(answer)) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string name(line.substr(0, space));
    if (!name.starts_with(session_naming::kPrefix)) continue;
    // Without a vault tag no session counts as ours, so nothing is touched.
    if (!tag || !session_naming::is_session_name(name) || session_naming::vault_tag_of(name) != tag) {
      logger()->debug("sweeper: {} is not one of this vault's sessions — sparing", name);
      continue;
    }
    const auto created = parse_i64(line.substr(space + 1));
    // An unreadable creation time is replaced by this pass's time, and the age below becomes 0,
    // which keeps start_check and max_age_backstop from acting on the session.
    listed[name] = created.value_or(now);
    entries.push_back({std::move(name), created});
  }
  if (!first_pass_logged_) {
    first_pass_logged_ = true;
    logger()->info("sweeper: first pass sees {} session(s) of ours", listed.size());
  }
  std::map<std::string, std::int64_t> previous;
  {
    std::lock_guard lock(seen_mutex_);
    // The swap is done under the lock and the recording after it. A session the sweeper itself
    // ends stays in this list and so goes through record_ended on the next pass. The first pass
    // has nothing to compare with and records nothing.
    previous = std::exchange(seen_, listed);
  }
  for (const auto& [name, created] : previous)
    if (!listed.contains(name)) record_ended(name, created, now);

  std::set<std::string> live;
  std::size_t signed_out_count = 0;
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    const std::int64_t age = entry.created ? now - *entry.created : 0;
    // One capture serves the checks until one of them acts on the pane.
    std::optional<std::string> screen = capture(*program, name);
    if (sign_in_check(name, screen, age, now)) {
      ++signed_out_count;
      continue;
    }
    if (start_check(*program, name, age, now)) continue;
    // A session reaped or stopped further down stays in `live` for this pass, so its remembered
    // limit and watch are dropped, and its files become eligible for tidying, on a later one.
    live.insert(name);
    // A check that answers true has typed into the pane, so the old capture no longer shows what
    // the next check must judge.
    if (usage_limit_check(*program, name, screen, now)) screen = capture(*program, name);
    if (permission_dialog_check(*program, name, screen, now)) screen = capture(*program, name);
    if (settings_repair(*program, name, screen)) screen = capture(*program, name);
    if (auto marker = tmux::completion_marker_path(name)) {
      std::error_code ec;
      if (fs::exists(*marker, ec)) {
        reap(name, "completion sentinel");
        continue;
      }
    }
    if (stall_watch(*program, name, screen, now)) continue;
    max_age_backstop(name, screen, age, now);
  }

  if (signed_out_count > 0) {
    auto names = tmux::run(*program, {"list-sessions", "-F", "#{session_name}"});
    // Sessions of any kind on the server count here, not only this vault's: one belonging to
    // another vault keeps the server up. A listing that fails counts as none left.
    bool any = false;
    if (names && names->status.success())
      for (auto line : tmux::screen_lines(names->stdout_text))
        if (!unicode::trim_white_space(line).empty()) any = true;
    if (!any) {
      (void)tmux::run(*program, {"kill-server"});
      logger()->warn("sweeper: ended {} signed-out round(s) and stopped the brand's tmux server, so the next start runs on a fresh one",
                     signed_out_count);
    }
  }
  {
    std::lock_guard lock(limits_mutex_);
    std::erase_if(limits_, [&](const auto& e) { return !live.contains(e.first); });
  }
  {
    std::lock_guard lock(watch_mutex_);
    std::erase_if(pane_watches_, [&](const auto& e) { return !live.contains(e.first); });
  }
  tmux::forget_waiting_except(live);
  {
    // Set only after the sessions were really checked; a pass that left early for want of tmux or
    // of a listing does not count.
    std::lock_guard lock(completed_mutex_);
    sweep_completed_ = true;
  }
  tidy_sessions_folder(live, now);
}

// Only a round with a period in its name has something to record against. The end time is that of
// the pass that noticed, so it can trail the real end by about one pass. record_interruption
// answers an error, nothing to record, or the file it wrote.
void SessionSweeper::record_ended(const std::string& name, std::int64_t created, std::int64_t now) {
  const auto round = session_naming::parse_round_session(name);
  if (!round || !round->period) {
    logger()->debug("session {} ended; no period in its name to record against", name);
    return;
  }
  const auto vault = config_service::quillmere_path();
  if (!vault) return;
  auto recorded = period_close::record_interruption(*vault, *round->period, rfc3339_utc(created), rfc3339_utc(now));
  if (!recorded)
    logger()->warn("session {} ended; failed to record the interruption for {}: {}", name, *round->period,
                   recorded.error().display());
  else if (!*recorded)
    logger()->debug("session {} ended; {} is not a run that still claims to be running", name, *round->period);
  else
    logger()->info("session {} ended while {} still said running \u2014 recorded in {}", name, *round->period,
                   recorded->value().string());
}

// Ends a session whose screen asks for a sign-in and holds its round. True means the session was
// dealt with, even if the kill failed, so the sweep runs no further check on it. Without a capture
// nothing is concluded and an earlier entry stays.
bool SessionSweeper::sign_in_check(const std::string& name, const std::optional<std::string>& shot,
                                   std::int64_t age, std::int64_t now) {
  if (!shot) return false;
  const std::string& screen = *shot;
  const auto& harness = agent_harness::configured();
  std::unique_lock lock(signed_out_mutex_);
  if (!harness.is_signed_out(screen)) {
    signed_out_.erase(name);
    lock.unlock();
    // A session of up to 90 s does not lift the hold yet, though its screen shows no sign-in
    // request; from 91 s on it does.
    if (age >= kStartGrace + 1) round_hold::clear_hold_for_session(name);
    return false;
  }
  std::string reason = "Claude Code is asking to be signed in";
  const auto lines = tmux::screen_lines(screen);
  std::size_t looked = 0;
  // Searches upwards for a single line that is recognised by itself, at most 40 lines, so the
  // reason is the lowest such line. If only the whole screen is recognised, the general sentence
  // above stays.
  for (auto it = lines.rbegin(); it != lines.rend() && looked < 40; ++it, ++looked) {
    if (harness.is_signed_out(*it)) {
      reason = std::string(unicode::trim_white_space(*it));
      break;
    }
  }
  const bool is_new = !signed_out_.contains(name);
  signed_out_[name] = reason;
  // The map is released before the hold, the record and the kill. The entry outlives the session,
  // so signed_out_sessions goes on listing the name until a session of that name is seen signed
  // in.
  lock.unlock();
  if (is_new) logger()->warn("session {} is signed out: {}", name, reason);
  if (round_hold::hold_ended_session(name, "signed_out", reason, now))
    logger()->warn("sweeper: ended {} (signed out) and held its round to start again by itself", name);
  tmux::record_completed_session(name, "signed-out");
  if (auto killed = tmux::kill_session(name); !killed)
    logger()->warn("sweeper: could not end signed-out {}: {}", name, killed.error().display());
  return true;
}

// Detects a round whose pane fell back to a shell because the agent is not running. Only round
// sessions aged 90 s or more are judged, and a failed query decides nothing.
bool SessionSweeper::start_check(const std::string& program, const std::string& name, std::int64_t age,
                                 std::int64_t now) {
  if (age < kStartGrace || !session_naming::parse_round_session(name)) return false;
  auto command = tmux::display_message(program, name, "#{pane_current_command}");
  if (!command) return false;
  // Login shells report their name with a leading dash, as in "-zsh".
  std::string_view shown = *command;
  while (shown.starts_with('-')) shown.remove_prefix(1);
  if (!is_shell(shown)) {
    std::lock_guard lock(bare_mutex_);
    bare_shell_counts_.erase(name);
    return false;
  }
  bool end_now = false;
  auto pid_text = tmux::display_message(program, name, "#{pane_pid}");
  std::optional<std::int64_t> pid = pid_text ? parse_i64(*pid_text) : std::nullopt;
  std::optional<bool> agent;
  if (pid && *pid >= 0 && *pid <= 0xffffffffLL) agent = agent_in_process_tree(static_cast<std::uint32_t>(*pid));
  if (agent == true) {
    std::lock_guard lock(bare_mutex_);
    bare_shell_counts_.erase(name);
    return false;
  }
  // A process tree read without an agent is proof enough to end now. If the tree could not be
  // read, the shell must be seen on kBareShellPasses passes, so the sixth one ends it; finding an
  // agent or another program in front clears the count.
  if (agent == false) {
    end_now = true;
  } else {
    std::lock_guard lock(bare_mutex_);
    end_now = ++bare_shell_counts_[name] >= kBareShellPasses;
  }
  if (!end_now) return false;
  {
    std::lock_guard lock(bare_mutex_);
    bare_shell_counts_.erase(name);
  }
  // Taken before the kill, since the pane and its last line, which goes into the hold as the
  // reason, are gone afterwards.
  const std::string line = tmux::last_nonblank_line(tmux::capture_plain(program, name));
  logger()->warn("sweeper: {} is a bare shell ({}), the agent is not running: ending it and holding its round",
                 name, shown);
  tmux::record_completed_session(name, "did-not-start");
  (void)round_hold::hold_ended_session(name, "did_not_start", line, now);
  if (auto killed = tmux::kill_session(name); !killed)
    logger()->warn("sweeper: could not end {}: {}", name, killed.error().display());
  return true;
}

// Remembers when a limit notice was first seen and, once the limit should be over, prompts the
// agent to go on. While the entry exists, is_limited keeps stall_watch and max_age_backstop from
// ending the session.
bool SessionSweeper::usage_limit_check(const std::string& program, const std::string& name,
                                       const std::optional<std::string>& shot, std::int64_t now) {
  if (!shot) return false;
  const std::string& screen = *shot;
  const auto& harness = agent_harness::configured();
  const auto notice = harness.usage_limit(screen, now);
  std::lock_guard lock(limits_mutex_);
  if (!notice) {
    limits_.erase(name);
    return false;
  }
  auto it = limits_.find(name);
  // Stored at the first sighting only, so later passes keep counting from the same reset time or
  // detection.
  if (it == limits_.end()) {
    std::optional<std::string> resets;
    if (notice->resets_at) resets = agent_screen::moment_text(*notice->resets_at, notice->resets_offset_seconds);
    logger()->warn("session {} hit a usage limit (resets {}): {}", name, resets.value_or("unknown"), notice->notice);
    Limit limit{{name, notice->notice, resets, rfc3339_utc(now)}, now};
    it = limits_.emplace(name, std::move(limit)).first;
  }
  const Limit& limit = it->second;
  // Two minutes after the announced reset, or an hour after detection when none was announced: a
  // reset at 15:00:00 is acted on after 15:02:00. A stored reset time that does not parse leaves
  // this empty, and no nudge is sent.
  std::optional<std::int64_t> due_at;
  if (limit.record.resets_at) {
    if (auto at = utc_time::parse_rfc3339_seconds(*limit.record.resets_at)) due_at = *at + 120;
  } else {
    due_at = limit.detected_at + 3600;
  }
  // Reads the clock again, because `now` dates from the start of the pass and earlier sessions may
  // have cost several seconds of pauses.
  if (!due_at || this->now() <= *due_at) return false;
  logger()->info("usage-limit reset passed — nudging {}", name);
  // An open dialog would take the typed text as its answer, so it is closed first and given time
  // to go.
  if (harness.has_dismissable_prompt(screen)) {
    tmux::press_key(program, name, "Escape");
    pause(600ms);
  }
  (void)tmux::send_text(name, harness.usage_reset_prompt());
  // If the notice still stands on the next pass, a new entry is made and the wait starts over.
  limits_.erase(name);
  return true;
}

// Answers No to a permission dialog in an unwatched session after it has stood for 30 s. First
// seen at 100 s and still there at 130 s, it is answered in that pass; a pass that finds no dialog
// forgets the start time.
bool SessionSweeper::permission_dialog_check(const std::string& program, const std::string& name,
                                             const std::optional<std::string>& screen, std::int64_t now) {
  if (!session_naming::is_unwatched_session(name) || !screen) return false;
  const auto keys = option_menu::permission_dialog_answer(*screen);
  std::int64_t waited = 0;
  {
    std::lock_guard lock(dialog_mutex_);
    if (!keys) {
      permission_dialog_since_.erase(name);
      return false;
    }
    auto [it, inserted] = permission_dialog_since_.try_emplace(name, now);
    waited = now - it->second;
  }
  if (waited < kPermissionWait) return false;
  logger()->warn("sweeper: {} has sat {} s on a permission dialog nobody can see - answering No ({})", name,
                 waited, fmt::join(*keys, " "));
  // The lock is not held while typing. The pause between keys gives the menu time to take each
  // one.
  for (const auto& key : *keys) {
    tmux::press_key(program, name, key);
    pause(120ms);
  }
  std::lock_guard lock(dialog_mutex_);
  permission_dialog_since_.erase(name);
  return true;
}

bool SessionSweeper::settings_repair(const std::string& program, const std::string& name,
                                     const std::optional<std::string>& screen) {
  if (!screen) return false;
  const auto path = agent_screen::settings_error_file(*screen);
  if (!path) return false;
  {
    std::lock_guard lock(repaired_mutex_);
    // Entered before the attempt, so each session name gets one try, whether it succeeds or not;
    // otherwise a failing repair would be repeated and logged on each pass.
    if (!settings_repaired_.insert(name).second) return false;
  }
  if (!may_repair(*path)) {
    logger()->error("sweeper: {} stopped on Claude Code's Settings Error for {}, and it could not be repaired: only the vault's and the user's own settings files are repaired",
                    name, *path);
    return false;
  }
  const auto outcome = repair_settings_file(*path);
  if (const auto* error = std::get_if<std::string>(&outcome)) {
    logger()->error("sweeper: {} stopped on Claude Code's Settings Error for {}, and it could not be repaired: {}",
                    name, *path, *error);
    return false;
  }
  logger()->error("sweeper: {} stopped on Claude Code's Settings Error for {} — removed {} null value(s), restarting the round",
                  name, *path, std::get<std::size_t>(outcome));
  // Enter follows only if the same error still shows after the bare digit, so a dialog that
  // already closed does not leave a stray Enter. After three seconds for the program to leave, Up
  // and Enter bring back the previous line and run it.
  tmux::press_key(program, name, "2");
  pause(600ms);
  const std::string again = tmux::capture_plain(program, name);
  if (!again.empty() && agent_screen::settings_error_file(again)) tmux::press_key(program, name, "Enter");
  pause(3s);
  tmux::press_key(program, name, "Up");
  pause(300ms);
  tmux::press_key(program, name, "Enter");
  return true;
}

// Finds rounds that stopped moving, nudges them and in the end stops them. Apart from that, it
// judges sooner whether a person's note got a reaction. True ends the checks for this session in
// this pass.
bool SessionSweeper::stall_watch(const std::string& program, const std::string& name,
                                 const std::optional<std::string>& shot, std::int64_t now) {
  if (!session_naming::parse_round_session(name) || !shot) return false;
  const std::string& screen = *shot;
  const std::uint64_t h = fingerprint(fingerprint_text(screen));
  const auto& harness = agent_harness::configured();
  const bool dialog = harness.has_dismissable_prompt(screen);
  const bool notice = dialog && harness.prompt_wants_enter(screen);
  std::int64_t stall = 0;
  std::optional<std::int64_t> note_at;
  std::uint32_t changes = 0;
  {
    std::lock_guard lock(watch_mutex_);
    auto [it, inserted] = pane_watches_.try_emplace(name, PaneWatch{h, now, {}, {}, 0, {}});
    PaneWatch& w = it->second;
    if (h != w.fingerprint) {
      w.fingerprint = h;
      w.changed_at = now;
      // The first change after a note may be just the typed note appearing, so it keeps note_at
      // and is counted. A second change is taken as the agent reacting and drops note_at. Without
      // a pending note this does nothing.
      if (!(w.note_at && w.changes_since_note == 0)) w.note_at.reset();
      w.changes_since_note = 1;
    }
    // Under a dialog the wait runs from when the dialog appeared, even if the pane keeps changing;
    // otherwise it runs from the last change.
    if (dialog) {
      if (!w.dialog_since) w.dialog_since = now;
      stall = now - *w.dialog_since;
    } else {
      w.dialog_since.reset();
      stall = now - w.changed_at;
    }
    note_at = w.note_at;
    changes = w.changes_since_note;
  }
  if (note_at && now - *note_at >= kNoteSilence && stall >= kNoteSilence && changes < 2) {
    // Runs without watch_mutex_, since these checks take other locks and has_open_card reads
    // files.
    const bool spared = is_limited(name) || dialog || has_open_card(name) || signed_out_listed(name) ||
                        option_menu::parse_option_menu(screen).has_value();
    {
      std::lock_guard lock(watch_mutex_);
      // Dropped even when the session is spared, so one note is judged once.
      if (auto it = pane_watches_.find(name); it != pane_watches_.end()) it->second.note_at.reset();
    }
    if (!spared) {
      logger()->warn("sweeper: {} has not reacted to the person's note for {} — ending it to start again on what was asked",
                     name, describe_wait(static_cast<std::uint64_t>(stall)));
      tmux::record_completed_session(name, "no_answer");
      (void)round_hold::hold_ended_session(name, "no_answer", tmux::last_nonblank_line(screen), now);
      if (auto killed = tmux::kill_session(name); !killed)
        logger()->warn("sweeper: failed to kill {} that was not answering: {}", name, killed.error().display());
    }
    return true;
  }
  if (stall < (dialog ? kDialogStallLimit : kStallLimit)) return false;
  // With a dialog open only a usage limit spares the session, because an open card or a menu does
  // not explain a dialog that blocks the pane.
  const bool spared = is_limited(name) ||
                      (!dialog && (has_open_card(name) || signed_out_listed(name) ||
                                   option_menu::parse_option_menu(screen).has_value()));
  enum class Action { Nothing, Nudge, Stop } action = Action::Nothing;
  bool mid_turn = false;
  {
    std::lock_guard lock(watch_mutex_);
    PaneWatch& w = pane_watches_[name];
    // Nudges older than an hour no longer count. A round that stays idle is nudged after about
    // 600, 1200 and 1800 s and stopped at about 2400 s, when all three still lie in the window.
    std::erase_if(w.nudges, [&](std::int64_t t) { return now - t >= kNudgeWindow; });
    if (!spared) action = w.nudges.size() < kMaxNudges ? Action::Nudge : Action::Stop;
    if (action == Action::Nudge) {
      // Pressing Enter on the harness's own notice is not counted as a nudge. Moving the times
      // forward makes the next step wait a full limit again instead of firing on the next pass.
      if (!notice) w.nudges.push_back(now);
      w.changed_at = now;
      if (dialog) w.dialog_since = now;
    }
    mid_turn = dialog || harness.is_working(screen);
  }
  if (action == Action::Nothing) return false;
  if (action == Action::Nudge) {
    const std::string wait = describe_wait(static_cast<std::uint64_t>(stall));
    if (notice) {
      logger()->info("sweeper: {} held {} by the harness's own notice — pressing Enter", name, wait);
      tmux::press_key(program, name, "Enter");
      return false;
    }
    logger()->warn("sweeper: {} has not moved for {} ({}) — interrupting and nudging", name, wait,
                   dialog ? "held in the harness's own dialog" : mid_turn ? "frozen mid-turn" : "idle at its prompt");
    // Escape first interrupts the turn or closes the dialog, so that the text lands at the prompt.
    // An idle prompt gets the text alone.
    if (mid_turn) {
      tmux::press_key(program, name, "Escape");
      pause(1500ms);
    }
    if (auto typed = tmux::send_text(name, harness.stall_prompt()); !typed)
      logger()->warn("sweeper: could not nudge {}: {}", name, typed.error().display());
    return false;
  }
  logger()->warn("sweeper: {} still stalled after {} nudges in {} min — stopping it", name, kMaxNudges, 60);
  tmux::record_completed_session(name, "stalled");
  (void)round_hold::hold_ended_session(name, "stalled", tmux::last_nonblank_line(screen), now);
  if (auto killed = tmux::kill_session(name); !killed)
    logger()->warn("sweeper: failed to kill stalled {}: {}", name, killed.error().display());
  return true;
}

// Ends sessions older than two hours unless they wait on a limit or a card, or their pane still
// moves. Past 24 hours none of these reasons helps.
void SessionSweeper::max_age_backstop(const std::string& name, const std::optional<std::string>& screen,
                                      std::int64_t age, std::int64_t now) {
  if (age <= kMaxAge) return;
  std::optional<std::string_view> spare;
  if (is_limited(name)) {
    spare = "parked on a usage limit";
  } else if (has_open_card(name)) {
    spare = "waiting on an open card";
  } else {
    bool active = false;
    if (screen) {
      const auto lines = tmux::content_lines(*screen);
      // This fingerprint covers the content lines and is separate from the one in stall_watch. The
      // first look at an old session counts as activity, so a still pane is spared for 1200 s from
      // that look, not from its last real change.
      const std::uint64_t h = fingerprint(fmt::format("{}", fmt::join(lines, "\n")));
      std::lock_guard lock(activity_mutex_);
      auto it = pane_activity_.find(name);
      if (it != pane_activity_.end() && it->second.first == h) {
        active = now - it->second.second < kStillActive;
      } else {
        pane_activity_[name] = {h, now};
        active = true;
      }
    }
    if (active) spare = "pane still active";
  }
  if (spare && age <= kCeiling) {
    logger()->debug("sweeper: {} past max-age but {} — sparing", name, *spare);
    return;
  }
  if (spare)
    logger()->warn("sweeper: {} is {}h old — past the {}h ceiling, reaped although {} (an answer to its card revives the cadence)",
                   name, age / 3600, 24, *spare == "pane still active" ? "its pane still moves" : "waiting on a card");
  reap(name, "max-age backstop");
}

// The reason text decides what is recorded: exactly "completion sentinel" becomes "sentinel", and
// anything else the age limit. A caller that rewords it changes the record.
void SessionSweeper::reap(const std::string& name, std::string_view reason) {
  logger()->info("session sweeper: reaping {} ({})", name, reason);
  tmux::record_completed_session(name, reason == "completion sentinel" ? "sentinel" : "max-age-backstop");
  if (auto killed = tmux::kill_session(name); !killed)
    logger()->warn("session sweeper: failed to kill {}: {}", name, killed.error().display());
  // A marker left behind would make the next pass reap a new session of the same name at once.
  if (auto marker = tmux::completion_marker_path(name)) {
    std::error_code ec;
    fs::remove(*marker, ec);
  }
}

// Removes files left by sessions that are gone. A file must be older than ten minutes, so one
// written just before its session appears in the list is not taken away. Files with other endings
// are left alone.
void SessionSweeper::tidy_sessions_folder(const std::set<std::string>& live, std::int64_t now) {
  const auto tag = tmux::this_vault_tag();
  if (!tag) return;
  std::error_code ec;
  const fs::path dir = tmux::sessions_dir_location();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    std::string_view stem;
    bool done = false;
    for (std::string_view ending : {".done", ".launch.sh", ".prompt"}) {
      if (file.ends_with(ending)) {
        stem = std::string_view(file).substr(0, file.size() - ending.size());
        done = ending == ".done";
        break;
      }
    }
    // Only this vault's files: another vault's daemon tidies its own.
    if (stem.empty() || !session_naming::is_session_name(stem) || session_naming::vault_tag_of(stem) != tag)
      continue;
    std::error_code tec;
    const auto written = fs::last_write_time(it->path(), tec);
    if (tec) continue;
    const auto written_at = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::file_clock::to_sys(written).time_since_epoch())
                                .count();
    if (now - written_at <= kTidyAge || live.contains(std::string(stem))) continue;
    // A completion marker whose session vanished before the sweep could reap it still gets its end
    // recorded, before the marker is deleted.
    if (done) tmux::record_completed_session(stem, "sentinel");
    std::error_code rec;
    fs::remove(it->path(), rec);
  }
}

bool SessionSweeper::is_limited(const std::string& name) const {
  std::lock_guard lock(limits_mutex_);
  return limits_.contains(name);
}

bool SessionSweeper::signed_out_listed(const std::string& name) const {
  std::lock_guard lock(signed_out_mutex_);
  return signed_out_.contains(name);
}

std::vector<std::string> SessionSweeper::signed_out_sessions() const {
  std::lock_guard lock(signed_out_mutex_);
  std::vector<std::string> out;
  for (const auto& [name, reason] : signed_out_) out.push_back(name);
  return out;
}

std::vector<round_records::SessionLimit> SessionSweeper::session_limits() const {
  std::lock_guard lock(limits_mutex_);
  std::vector<round_records::SessionLimit> out;
  for (const auto& [name, limit] : limits_) out.push_back(limit.record);
  return out;
}

// The time is not purely the last screen change: stall_watch also moves it forward when it nudges.
// None means the session is not being watched.
std::optional<std::int64_t> SessionSweeper::pane_changed_at(std::string_view session) const {
  std::lock_guard lock(watch_mutex_);
  auto it = pane_watches_.find(session);
  if (it == pane_watches_.end()) return std::nullopt;
  return it->second.changed_at;
}

// Starts the wait for a reaction to a typed note. A session without a watch gets fingerprint 0, so
// the next pass normally sees a change and counts it as the one a note is allowed.
void SessionSweeper::note_answer_sent(std::string_view session, std::int64_t at) {
  std::lock_guard lock(watch_mutex_);
  auto [it, inserted] = pane_watches_.try_emplace(std::string(session), PaneWatch{0, at, {}, {}, 0, {}});
  it->second.note_at = at;
  it->second.changes_since_note = 0;
}

bool SessionSweeper::sweep_completed() const {
  std::lock_guard lock(completed_mutex_);
  return sweep_completed_;
}

SessionSweeper& process_sweeper() {
  static SessionSweeper sweeper;
  return sweeper;
}

// Later calls do nothing. The thread waits one period before its first sweep, so sweep_completed
// stays false at least that long.
void start_sweeper() {
  static std::once_flag once;
  std::call_once(once, [] {
    thread_set::daemon_threads().start("session-sweep", [](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested()) {
        {
          std::unique_lock lock(m);
          // The predicate is constantly false, so the wait ends by timeout or by a stop request,
          // and the check below tells which. A stop therefore does not have to wait out the
          // period.
          if (cv.wait_for(lock, stop, kPassPeriod, [] { return false; })) break;
        }
        if (stop.stop_requested()) break;
        process_sweeper().sweep();
      }
    });
    // The "10s" is fixed text, not taken from kPassPeriod, and has to be changed along with it.
    logger()->info("session sweeper started (poll {})", "10s");
  });
}

Status type_into_session(std::string_view session, std::string_view text) {
  // A text that was not delivered starts no wait; otherwise stall_watch could end the session for
  // ignoring a note it did not get.
  if (auto typed = tmux::send_text(session, text); !typed) return typed;
  process_sweeper().note_answer_sent(session, round_sessions::unix_now());
  return {};
}

}  // namespace qm::session_sweeper
