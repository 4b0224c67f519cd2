/*
 * Reads facts about processes from /proc and acts on a process only after matching its start time.
 * A pid can pass to another program once its owner is gone, so wait_for_exit and signal_if_same
 * take it together with the start ticks that read_entry reported earlier. stat_fields serves both
 * read_entry and the state check in wait_for_exit, so the field numbers in both count from the
 * state as 0. snapshot tries read_entry on each numeric name in /proc.
 */
#include "app/proc_table.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <thread>

#include "utils/file_text.hpp"

namespace qm::proc_table {
namespace fs = std::filesystem;
namespace {

std::optional<std::uint64_t> to_number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be digits: "12a", "self" and the empty text give none, which is how
  // snapshot tells process folders from the other names in /proc.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

/// The fields of /proc/<pid>/stat after the command name, which may itself
/// hold blanks and parentheses: the last ')' ends it.
std::vector<std::string_view> stat_fields(std::string_view stat) {
  // For "7 (a) b) S 1" the fields are "S" and "1". They are views into the caller's text, which
  // has to outlive them.
  std::vector<std::string_view> out;
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return out;
  std::string_view rest = stat.substr(close + 1);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto blank = rest.find(' ');
    out.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank);
  }
  return out;
}

std::optional<std::int64_t> boot_time() {
  auto text = file_text::read_all("/proc/stat");
  if (!text) return std::nullopt;
  // The leading newline pins the match to the start of a line; the 7 added below is the length of
  // this search text.
  const auto at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + 7;
  const auto end = text->find('\n', begin);
  auto v = to_number(std::string_view(*text).substr(begin, end - begin));
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::optional<fs::path> exe_path(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return target;
}

std::optional<ProcessEntry> read_entry(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  auto stat = file_text::read_all(dir / "stat");
  if (!stat) return std::nullopt;
  // Fields after the name: state(0) ppid(1) ... starttime(19).
  const auto fields = stat_fields(*stat);
  // The start time is field 19, so at least 20 fields are needed before any is read.
  if (fields.size() < 20) return std::nullopt;
  ProcessEntry e;
  e.pid = pid;
  e.parent = static_cast<pid_t>(to_number(fields[1]).value_or(0));
  e.start_ticks = to_number(fields[19]).value_or(0);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) e.uid = st.st_uid;
  if (auto exe = exe_path(pid)) {
    e.exe_name = exe->filename().string();
    // A program replaced on disk while it runs reads "name (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (e.exe_name.ends_with(kDeleted)) e.exe_name.resize(e.exe_name.size() - kDeleted.size());
  } else {
    // The exe link can be unreadable, as for kernel threads or another user's process. The name in
    // parentheses stands in for it; Linux cuts that name to 15 characters for ordinary programs,
    // so it can be shorter than the file name.
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
      e.exe_name = stat->substr(open + 1, close - open - 1);
  }
  return e;
}

std::vector<ProcessEntry> snapshot() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    auto pid = to_number(name);
    if (!pid) continue;
    // A process that ended between the listing and this read is left out.
    if (auto e = read_entry(static_cast<pid_t>(*pid))) out.push_back(std::move(*e));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

std::optional<std::int64_t> start_unix_seconds(std::uint64_t start_ticks) {
  auto boot = boot_time();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return std::nullopt;
  // The division drops the part of a second: boot time 1000000, 100 ticks a second and 12345 start
  // ticks give 1000123.
  return *boot + static_cast<std::int64_t>(start_ticks / static_cast<std::uint64_t>(hz));
}

bool wait_for_exit(pid_t pid, std::uint64_t start_ticks, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit unaffected when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto e = read_entry(pid);
    // A zombie has ended; only its parent's wait is still owed.
    if (!e || e->start_ticks != start_ticks) return true;
    // The entry does not carry the state, so stat is read a second time for it.
    auto state = file_text::read_all(fs::path("/proc") / std::to_string(pid) / "stat");
    if (state) {
      const auto fields = stat_fields(*state);
      if (!fields.empty() && (fields[0] == "Z" || fields[0] == "X")) return true;
    }
    // The deadline is tested after the look, so a limit of zero still checks the process once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool signal_if_same(pid_t pid, std::uint64_t start_ticks, int signal) {
  const int fd = pidfd_open(pid);
  // Nothing is signalled without a descriptor, for instance when the process has already gone.
  if (fd < 0) return false;
  // The descriptor now holds this very process; the check after opening it
  // makes sure it is the one we mean.
  auto e = read_entry(pid);
  bool sent = false;
  if (e && e->start_ticks == start_ticks)
    sent = ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  ::close(fd);
  // True says the signal was accepted for delivery, not that the process has ended; wait_for_exit
  // answers that.
  return sent;
}

}  // namespace qm::proc_table
