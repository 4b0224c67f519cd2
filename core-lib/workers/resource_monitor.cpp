/*
 * Measures processes in rounds, logs each round as CSV rows and turns the log's tail back into
 * per-process series. In a round, the numeric entries of /proc are filtered by executable folder,
 * measured and named, and the resulting samples feed the warnings, the log rows and the purge
 * decision. Processor percentages need two readings, so a mutex-guarded table carries each
 * process's processor time from one round to the next. Reading history needs none of that state:
 * it works from the file alone and derives percentages again from the logged processor seconds.
 * The row layout ties the writing and reading halves together, so both must change in step.
 */
#include "workers/resource_monitor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "base/unicode.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/file_text.hpp"
#include "utils/periodic.hpp"
#include "utils/user_dirs.hpp"

namespace qm::resource_monitor {
namespace fs = std::filesystem;
using system_records::ResourceHistory;
using system_records::ResourcePoint;
using system_records::ResourceSeries;
using system_records::SwapPoint;

namespace {

constexpr std::uint64_t kMiB = 1048576;
// The column order must match the row formats in append_rows and the field indexes in
// read_history_from, which also recognises this line by its leading "ts,".
constexpr std::string_view kHeader = "ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n";

std::shared_ptr<spdlog::logger> logger() {
  // The logger is looked up on the first call and kept for later ones, so nothing here depends on
  // static initialisation order.
  static const auto l = log::get("resource_monitor");
  return l;
}

// A small file of /proc read at once; empty when it cannot be read.
std::string read_proc_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  // Files in /proc commonly report a size of zero, so the length cannot be asked for first;
  // reading goes on until read returns nothing. An error part way ends the loop too and leaves the
  // text gathered so far.
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Parses the whole text or gives none: "12 kB", an empty text and a value too large for T are all
// refused. One leading plus is dropped first because from_chars does not accept it. T sets the
// range, and read_signed uses this with a signed type.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Takes the sign off, parses the magnitude as a signed 64-bit number and negates it afterwards.
// The most negative 64-bit value is therefore refused, since its magnitude does not fit.
std::optional<std::int64_t> read_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto value = read_unsigned<std::int64_t>(text);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// Arguments are separated by NUL bytes. The usual closing NUL adds no extra argument, because
// start then equals the size and the loop ends: "a\0b\0" gives "a" and "b". An empty argument in
// the middle is kept, and an unreadable command line gives an empty list.
std::vector<std::string> read_cmdline(std::uint32_t pid) {
  auto raw = read_proc_file(fmt::format("/proc/{}/cmdline", pid).c_str());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(unicode::to_utf8_lossy(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

// readlink does not terminate the buffer, so the returned length bounds the text. A link that
// cannot be read gives an empty string, which is_sampled refuses for any process but the daemon
// itself.
std::string read_exe(std::uint32_t pid) {
  char buf[4096];
  auto path = fmt::format("/proc/{}/exe", pid);
  auto n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0) return {};
  return unicode::to_utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n)));
}

// The previous round's processor times, by process id.
struct PreviousRound {
  // Held by sample_processes from the first lookup until the table is replaced, so two concurrent
  // rounds cannot mix their readings.
  std::mutex mutex;
  // Each value pairs the processor time in 100 ns units with the moment of the reading. The steady
  // clock keeps changes to the wall clock out of the elapsed time.
  std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::chrono::steady_clock::time_point>>
      table;
};

PreviousRound& previous_round() {
  static PreviousRound round;
  return round;
}

// Days from 1970-01-01 to a proleptic Gregorian date (parts not range-checked).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as the last months of the previous year, which puts the leap day at
  // the year's end. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads the digits at fixed positions of "YYYY-MM-DDTHH:MM:SS" and returns seconds since 1970,
// taking the time as UTC. Separators and anything after the seconds are ignored. The field must
// have at least 19 characters, which the caller checks, because substr throws when its start lies
// past the end.
std::optional<std::int64_t> row_time(std::string_view field) {
  auto part = [&](std::size_t at, std::size_t len) { return read_signed(field.substr(at, len)); };
  auto year = part(0, 4), month = part(5, 2), day = part(8, 2), hour = part(11, 2),
       minute = part(14, 2), second = part(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// The last `lines` pieces of the file split at line feeds (a final line feed
// gives a last, empty piece), read backwards from the end so that only the
// tail is read however large the file has grown.
std::string read_tail(const fs::path& file, std::size_t lines) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {};
  }
  constexpr std::size_t kBlock = 64 * 1024;
  std::string tail;
  auto pos = static_cast<std::uint64_t>(st.st_size);
  std::size_t feeds = 0;
  std::optional<std::size_t> cut;  // offset in `tail` just after the lines-th feed from the end
  // Blocks are taken from the end towards the start until enough feeds are found or the file is
  // used up. A file with fewer feeds than asked for is returned whole.
  while (pos > 0 && !cut) {
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, pos));
    pos -= len;
    std::string block(len, '\0');
    auto n = ::pread(fd, block.data(), len, static_cast<off_t>(pos));
    // A short read, for example because the file shrank after fstat, gives an empty result rather
    // than a text with a gap.
    if (n != static_cast<ssize_t>(len)) {
      ::close(fd);
      return {};
    }
    for (std::size_t i = len; i-- > 0;) {
      if (block[i] == '\n' && ++feeds == lines) {
        cut = i + 1;
        break;
      }
    }
    tail.insert(0, block);
  }
  ::close(fd);
  return cut ? tail.substr(*cut) : tail;
}

// Keeps empty pieces, so column positions stay fixed and an empty text gives one empty piece. The
// views point into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::optional<ProcessStats> process_stats(pid_t pid) {
  static const long page = ::sysconf(_SC_PAGESIZE);
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  auto statm = read_proc_file(fmt::format("/proc/{}/statm", pid).c_str());
  auto stat = read_proc_file(fmt::format("/proc/{}/stat", pid).c_str());
  if (statm.empty() || stat.empty() || page <= 0 || ticks <= 0) return std::nullopt;
  // The columns of statm are in pages: total size first, then resident, then shared.
  auto mem = split(ascii::trim(statm), ' ');
  if (mem.size() < 3) return std::nullopt;
  auto resident = read_unsigned<std::uint64_t>(mem[1]);
  auto shared = read_unsigned<std::uint64_t>(mem[2]);
  // The command name in parentheses may hold spaces: fields count from the last ')'.
  auto close = stat.rfind(')');
  if (!resident || !shared || close == std::string::npos) return std::nullopt;
  // The first field after the parenthesis is the process state, the third in the file's own
  // numbering, so user time (14th) is index 11 and system time (15th) is index 12.
  auto fields = split(ascii::trim(std::string_view(stat).substr(close + 1)), ' ');
  if (fields.size() < 13) return std::nullopt;
  auto utime = read_unsigned<std::uint64_t>(fields[11]);
  auto stime = read_unsigned<std::uint64_t>(fields[12]);
  if (!utime || !stime) return std::nullopt;
  ProcessStats stats;
  stats.working_set_bytes = *resident * static_cast<std::uint64_t>(page);
  stats.private_bytes =
      (*resident - std::min(*resident, *shared)) * static_cast<std::uint64_t>(page);
  // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second give
  // 25,000,000 units, or 2.5 seconds.
  stats.cpu_time_100ns = (*utime + *stime) * 10000000ULL / static_cast<std::uint64_t>(ticks);
  return stats;
}

bool is_sampled(const ListedProcess& process, std::uint32_t own_pid,
                std::string_view daemon_dir_lower) {
  if (process.pid == own_pid) return true;
  if (daemon_dir_lower.empty() || process.exe.empty()) return false;
  auto exe = ascii::to_lower(process.exe);
  if (exe.size() <= daemon_dir_lower.size() || !exe.starts_with(daemon_dir_lower)) return false;
  // A matching prefix is not enough: the next character must be a separator, or "/opt/app2/tool"
  // would count as lying inside "/opt/app". The size check above makes this index valid.
  char next = exe[daemon_dir_lower.size()];
  return next == '/' || next == '\\';
}

// Tries three ways in turn: a known marker anywhere in the executable path and arguments, then the
// first word of the program part, then the file name without its extension. Only the process with
// own_pid gets "daemon" before the search.
std::optional<std::string> process_name(const ListedProcess& process, std::uint32_t own_pid) {
  if (process.pid == own_pid) return "daemon";
  std::string command = process.exe;
  std::ranges::replace(command, '\\', '/');
  command += ' ';
  for (std::size_t i = 0; i < process.cmd.size(); ++i) {
    if (i > 0) command += ' ';
    command += process.cmd[i];
  }
  for (auto [needle, name] :
       {std::pair{"/SwiftLM", "SwiftLM"}, std::pair{"/vocari", "vocari"},
        std::pair{"/ollama", "ollama"}, std::pair{"mcp-server", "mcp-server"}})
    if (command.find(needle) != std::string::npos) return name;
  std::string_view head = command;
  // Options are cut off at the first " -", so slashes inside them cannot be taken for the
  // program's path. From "/opt/app/tool tool --dir /x" the head is "/opt/app/tool tool", and the
  // word after the last slash is "tool".
  head = head.substr(0, head.find(" -"));
  head = ascii::trim_end(head, " \t\r\n");
  if (auto slash = head.rfind('/'); slash != std::string_view::npos) head = head.substr(slash + 1);
  auto first = head.find_first_not_of(" \t");
  std::string_view word;
  if (first != std::string_view::npos) {
    head = head.substr(first);
    word = head.substr(0, head.find_first_of(" \t"));
  }
  for (std::string_view known : {"vocari", "daemon", "ollama", "SwiftLM", "mcp-server"})
    if (word == known) return std::string(known);
  fs::path exe(process.exe);
  if (!exe.has_filename()) return std::nullopt;
  return unicode::path_to_utf8_lossy(exe.stem());
}

std::vector<ProcessSample> sample_processes() {
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  std::string dir_lower;
  if (auto exe = bundled_programs::current_executable(); exe && exe->has_parent_path())
    dir_lower = ascii::to_lower(unicode::path_to_utf8_lossy(exe->parent_path()));

  std::vector<ListedProcess> listed;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      // Only purely numeric entries are processes; the other names in /proc fail to parse and are
      // skipped.
      auto pid = read_unsigned<std::uint32_t>(entry->d_name);
      if (!pid) continue;
      // The command line stays empty here and is read later, only for processes that pass the
      // filter and have statistics.
      listed.push_back(ListedProcess{*pid, read_exe(*pid), {}});
    }
    ::closedir(proc);
  }
  // One moment serves the whole round, so all its processes are measured against the same clock
  // reading.
  const auto now = std::chrono::steady_clock::now();

  auto& previous = previous_round();
  std::lock_guard lock(previous.mutex);
  // Collects only this round's processes and then replaces the old table, so ended processes drop
  // out and the table cannot grow without limit.
  decltype(previous.table) round;
  std::vector<ProcessSample> samples;
  for (auto& process : listed) {
    if (!is_sampled(process, own_pid, dir_lower)) continue;
    auto stats = process_stats(static_cast<pid_t>(process.pid));
    if (!stats) continue;
    process.cmd = read_cmdline(process.pid);
    auto name = process_name(process, own_pid);
    if (!name) continue;
    double cpu_pct = 0;
    if (auto it = previous.table.find(process.pid); it != previous.table.end()) {
      auto [recorded, at] = it->second;
      double elapsed = std::chrono::duration<double>(now - at).count();
      // A total below the recorded one means the process id now belongs to another process, so the
      // percentage stays 0. Otherwise 30 seconds of processor time over 60 elapsed seconds give
      // 50; a process busy on several cores can exceed 100.
      if (stats->cpu_time_100ns >= recorded && elapsed > 0)
        cpu_pct = (static_cast<double>(stats->cpu_time_100ns - recorded) / 1e7) / elapsed * 100.0;
    }
    round[process.pid] = {stats->cpu_time_100ns, now};
    samples.push_back(ProcessSample{std::move(*name), stats->working_set_bytes / kMiB,
                                    stats->private_bytes / kMiB, cpu_pct,
                                    stats->cpu_time_100ns / 10000000ULL, process.pid});
  }
  previous.table = std::move(round);
  return samples;
}

// Needs both swap lines, otherwise it gives none. A total of 2097148 kB with 1048572 kB free
// leaves 1048576 kB, reported as 1024.
std::optional<std::uint64_t> swap_used_from(std::string_view meminfo) {
  std::optional<std::uint64_t> total, free;
  for (auto line : split(meminfo, '\n')) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = line.substr(0, colon);
    auto value = ascii::trim(line.substr(colon + 1));
    value = ascii::trim(value.substr(0, value.find(' ')));  // the figure is in kB
    if (key == "SwapTotal") total = read_unsigned<std::uint64_t>(value);
    if (key == "SwapFree") free = read_unsigned<std::uint64_t>(value);
  }
  if (!total || !free) return std::nullopt;
  return (*total - std::min(*total, *free)) / 1024;
}

std::optional<std::uint64_t> swap_used() {
  return swap_used_from(read_proc_file("/proc/meminfo"));
}

Status append_rows(const fs::path& log_path, std::string_view ts,
                   const std::vector<ProcessSample>& samples, std::optional<std::uint64_t> swap) {
  std::error_code ec;
  // An error here is not reported on its own: if the folder is missing, opening the file fails
  // below and that error is returned.
  fs::create_directories(log_path.parent_path(), ec);
  // A log that does not exist yet sets ec, which skips the rotation. Renaming replaces an earlier
  // "resources.log.old", so one old file is kept at most.
  if (auto size = fs::file_size(log_path, ec); !ec && size > kRotateBytes) {
    fs::path old = log_path;
    old.replace_extension(".log.old");
    fs::rename(log_path, old, ec);
  }
  // Checked after the rotation, because a successful rename leaves no file behind and the new one
  // needs its header.
  bool header = !fs::exists(log_path, ec) || fs::file_size(log_path, ec) == 0;
  std::FILE* file = std::fopen(log_path.c_str(), "ae");
  if (file == nullptr)
    return fail(
        Error("Failed to open the resource log", std::error_code(errno, std::generic_category())));
  std::string text;
  if (header) text += kHeader;
  for (const auto& s : samples)
    text += fmt::format("{},{},{},{},{},{:.1f},{}\n", ts, s.name, s.pid, s.rss_mb, s.footprint_mb,
                        s.cpu_pct, s.cpu_secs);
  // The swap row leaves the process columns empty but keeps seven fields, with its figure in the
  // rss_mb column, where read_history_from looks for it.
  if (swap) text += fmt::format("{},swap,,{},,,\n", ts, *swap);
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved before fclose, which may overwrite errno. Closing is checked as well because buffered
  // data may reach the file only then.
  int err = errno;
  bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return fail(Error("Failed to write the resource log",
                      std::error_code(written ? errno : err, std::generic_category())));
  return {};
}

fs::path log_path() {
  return user_dirs::app_logs_dir() / "resources.log";
}

ResourceHistory read_history(std::uint64_t samples) {
  return read_history_from(log_path(), samples);
}

ResourceHistory read_history_from(const fs::path& log, std::uint64_t samples) {
  // The window counts rows, not rounds: eight for each requested round and at least 64. Asking for
  // 100 gives 800 and asking for 3 gives 64; a request too large to multiply becomes the maximum
  // instead of wrapping.
  std::uint64_t window =
      samples > UINT64_MAX / 8 ? UINT64_MAX : std::max<std::uint64_t>(samples * 8, 64);
  std::string text = read_tail(log, static_cast<std::size_t>(std::min<std::uint64_t>(
                                        window, std::numeric_limits<std::size_t>::max())));
  // The tail starts just after a line feed, so the cut itself cannot split a character. Any
  // invalid byte discards the whole text and leaves an empty history.
  if (!unicode::is_valid_utf8(text)) text.clear();

  struct Last {
    std::uint32_t pid;
    std::uint64_t cpu_secs;
    std::int64_t t;
  };
  std::map<std::string, Last, std::less<>> last;
  // The maps sort by name, so this list keeps the order in which the series first appear in the
  // tail.
  std::vector<std::string> order;
  std::map<std::string, std::vector<ResourcePoint>, std::less<>> points;
  ResourceHistory history;
  for (auto line : split(text, '\n')) {
    if (line.empty() || (line.size() > 2 && line.starts_with("ts,"))) continue;
    auto fields = split(line, ',');
    if (fields.size() < 6 || fields[0].size() < 19) continue;
    auto t = row_time(fields[0]);
    if (!t) continue;
    std::string_view name = fields[1];
    if (name == "swap") {
      if (auto mb = read_unsigned<std::uint64_t>(fields[3]))
        history.swap.push_back(SwapPoint{*t, *mb});
      continue;
    }
    auto pid = read_unsigned<std::uint32_t>(fields[2]).value_or(0);
    auto rss = read_unsigned<std::uint64_t>(fields[3]).value_or(0);
    auto footprint =
        fields.size() == 6 ? rss : read_unsigned<std::uint64_t>(fields[4]).value_or(rss);
    auto cpu_secs = read_unsigned<std::uint64_t>(fields.back()).value_or(0);
    double cpu_pct = 0;
    // The percentage comes from the cumulative seconds, not from the logged cpu_pct. It needs an
    // earlier row with the same name and pid, a later time and a total that has not fallen; 120
    // rising to 150 over 60 seconds gives 50. Otherwise the point gets 0.
    if (auto it = last.find(name); it != last.end() && it->second.pid == pid &&
                                   cpu_secs >= it->second.cpu_secs && *t > it->second.t)
      cpu_pct = static_cast<double>(cpu_secs - it->second.cpu_secs) * 100.0 /
                static_cast<double>(*t - it->second.t);
    last.insert_or_assign(std::string(name), Last{pid, cpu_secs, *t});
    auto [slot, fresh] = points.try_emplace(std::string(name));
    if (fresh) order.emplace_back(name);
    slot->second.push_back(ResourcePoint{*t, rss, footprint, cpu_pct});
  }
  for (auto& name : order)
    history.series.push_back(ResourceSeries{name, std::move(points[name])});
  history.interval_secs = static_cast<std::uint64_t>(kInterval.count());
  return history;
}

bool PurgeClock::due(std::uint64_t footprint_mb, std::chrono::steady_clock::time_point now) const {
  if (footprint_mb <= kPurgeMb) return false;
  // The first purge needs no wait. The cast drops fractions, so a gap of 299.9 seconds counts as
  // 299 and is still too short.
  return !last || std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= kLeastPurgeGap;
}

std::optional<std::string> footprint_warning(const ProcessSample& sample) {
  auto limit = sample.name == "daemon" ? kDaemonWarnMb : kOtherWarnMb;
  if (sample.footprint_mb <= limit) return std::nullopt;
  return fmt::format(
      "resource_monitor: {} (pid {}) footprint {} MB (RSS {} MB) exceeds threshold — possible leak/runaway",
      sample.name, sample.pid, sample.footprint_mb, sample.rss_mb);
}

void run(std::stop_token stop) {
  const auto path = log_path();
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  PurgeClock purge;
  logger()->info("resource_monitor: starting (interval={}s, log={})", kInterval.count(),
                 path.string());
  while (!stop.stop_requested()) {
    auto samples = sample_processes();
    auto swap = swap_used();
    // One timestamp is shared by all rows of the round.
    auto ts = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    for (const auto& sample : samples)
      if (auto warning = footprint_warning(sample)) logger()->warn("{}", *warning);
    // A failed write is only logged; the loop goes on and the next round tries again.
    if (auto written = append_rows(path, ts, samples, swap); !written)
      logger()->error("resource_monitor: failed to write {}: {}", path.string(),
                      written.error().display());
    // The daemon's own sample can be absent, for example when its statistics could not be read;
    // the purge is then skipped for this round.
    auto own = std::ranges::find(samples, own_pid, &ProcessSample::pid);
    if (own != samples.end() && purge.due(own->footprint_mb, std::chrono::steady_clock::now())) {
      logger()->info(
          "resource_monitor: daemon footprint {} MB exceeds purge threshold ({} MB) — forcing mimalloc collect",
          own->footprint_mb, kPurgeMb);
      // The C library's allocator stands in for mimalloc: hand its free pages back.
      ::malloc_trim(0);
      // Set after the trim, so the minimum gap runs from its end.
      purge.last = std::chrono::steady_clock::now();
    }
    // The wait starts after the round's work, so rounds start slightly more than one interval
    // apart.
    periodic::sleep_for(kInterval, stop);
  }
}

}  // namespace qm::resource_monitor
