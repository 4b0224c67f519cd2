/*
 * Finds other processes that run this executable as a daemon in the same working folder and ends
 * them before the caller goes on. A snapshot of /proc is filtered by is_candidate, and the matches
 * get SIGTERM. The process table is then polled until they have gone or the limit passes, when
 * those left get SIGKILL. A process whose executable or folder cannot be read is left alone.
 */
#include "daemon/one_per_vault.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "utils/file_text.hpp"

namespace qm::one_per_vault {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("one_per_vault");
  return l;
}

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::chrono::milliseconds kPoll{250};

std::optional<fs::path> read_link(const fs::path& link) {
  std::error_code ec;
  auto target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  std::string text = target.string();
  if (text.ends_with(kDeletedSuffix)) text.resize(text.size() - kDeletedSuffix.size());
  return fs::path(text);
}

std::string read_all(const fs::path& file) {
  return file_text::read_all(file).value_or(std::string());
}

std::vector<std::string> read_args(const fs::path& file) {
  std::vector<std::string> args;
  std::string text = read_all(file);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    // The last argument may lack its closing NUL. Empty arguments are kept, so that positions stay
    // right for the test of args[1].
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Seconds since the process started: field 22 of stat (in clock ticks since
// boot) against the system's uptime. 0 when either cannot be read.
std::uint64_t running_secs(const fs::path& stat_file, const fs::path& proc_root) {
  std::string stat = read_all(stat_file);
  // The process name stands in parentheses and may itself contain spaces or ')', so only the last
  // ')' marks its end. Field 3 begins two characters after it.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  double uptime = std::strtod(read_all(proc_root / "uptime").c_str(), nullptr);
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return 0;
  // With 100 ticks a second, a start at tick 500000 is 5000 s after boot; an uptime of 5060.5 then
  // gives 60.
  double started = static_cast<double>(start_ticks) / static_cast<double>(hz);
  return uptime > started ? static_cast<std::uint64_t>(uptime - started) : 0;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Component by component, so a trailing separator does not matter.
  auto strip = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p)
      if (!part.empty() && part != "/" && part != ".") parts.push_back(part.string());
    return parts;
  };
  // The parts leave out the root, so this first test keeps "/a/b" and "a/b" apart. Neither ".."
  // nor symbolic links are resolved here.
  return a.is_absolute() == b.is_absolute() && strip(a) == strip(b);
}

// Still in the process table and not a zombie that only waits for its parent.
bool in_snapshot(pid_t pid) {
  // Read afresh on each call. A zombie counts as gone, because otherwise a parent that is slow to
  // collect it would make the wait run to its limit.
  std::string stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

std::vector<ProcessInfo> snapshot(const fs::path& proc_root) {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  // The error_code forms make a failing read of the folder end the walk with what was found so far
  // instead of throwing.
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!ascii::all_digits(name)) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    info.exe = read_link(it->path() / "exe");
    info.args = read_args(it->path() / "cmdline");
    info.cwd = read_link(it->path() / "cwd");
    info.running_secs = running_secs(it->path() / "stat", proc_root);
    out.push_back(std::move(info));
  }
  return out;
}

bool is_candidate(const ProcessInfo& info, pid_t self, const fs::path& self_exe,
                  const fs::path& agent_cwd) {
  return info.pid != self && info.exe && same_path(*info.exe, self_exe) && info.args.size() >= 2 &&
         info.args[1] == "daemon" && info.cwd && same_path(*info.cwd, agent_cwd);
}

std::size_t stop_earlier_daemons(const fs::path& agent_cwd, std::chrono::milliseconds limit) {
  auto self_exe = read_link("/proc/self/exe");
  if (!self_exe) return 0;
  pid_t self = ::getpid();
  std::vector<pid_t> candidates;
  for (const auto& info : snapshot()) {
    // The second look skips a process that ended after the snapshot was taken, so that it is
    // neither signalled nor counted.
    if (!is_candidate(info, self, *self_exe, agent_cwd) || !in_snapshot(info.pid)) continue;
    candidates.push_back(info.pid);
    logger()->warn(
        "one daemon per vault: pid {} already serves this vault (started {} s ago); stopping it before this "
        "one starts",
        info.pid, info.running_secs);
    ::kill(info.pid, SIGTERM);
  }
  if (candidates.empty()) return 0;
  // A steady clock keeps the wait's length independent of changes to the system time. The first
  // check comes after one 250 ms sleep, even with a limit of 0.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pid_t> remaining = candidates;
  for (;;) {
    std::this_thread::sleep_for(kPoll);
    std::erase_if(remaining, [](pid_t pid) { return !in_snapshot(pid); });
    if (remaining.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (pid_t pid : remaining) {
        logger()->warn("one daemon per vault: pid {} did not stop within {}s; forcing it", pid,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        if (in_snapshot(pid)) ::kill(pid, SIGKILL);
      }
      break;
    }
  }
  // Counts the processes sent SIGTERM, whether or not they needed SIGKILL; nothing waits after
  // SIGKILL.
  return candidates.size();
}

}  // namespace qm::one_per_vault
