// Daemon start-up figures against the real program: time from the start of
// the process to its listening line, and to the watch loop (index caught up),
// on an empty vault and on a 100,000-note vault whose index is current; and
// the resident memory of the idle daemon on each.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "daemon_child.hpp"

namespace fs = std::filesystem;
using namespace qm;
using bench::kListening;
using bench::kWatching;
using bench::read_until;
using bench::vm_rss_mib;
using Clock = std::chrono::steady_clock;

namespace {

// A demo-style vault: photo, video and voice notes of identity "me", spread
// over years and kinds, deterministic.
void write_notes(const fs::path& vault, std::size_t count) {
  const char* words[] = {"harbour", "lantern", "meadow", "orchard",
                         "granite", "willow",  "ember",  "tide"};
  for (std::size_t i = 0; i < count; ++i) {
    const char* kind = i % 5 < 3 ? "photos" : i % 5 == 3 ? "media" : "voice";
    fs::path dir = vault / "Registry/me" / kind / std::to_string(2010 + i % 15) /
                   fmt::format("{:02}", 1 + i % 12);
    if (i < 15 * 12 * 3) fs::create_directories(dir);
    std::ofstream out(dir / fmt::format("note-{}.md", i));
    out << fmt::format("---\ncaptured_at: {}-{:02}-{:02}T09:30:00Z\nstatus: done\n", 2010 + i % 15,
                       1 + i % 12, 1 + i % 28);
    if (kind[0] == 'v')
      out << fmt::format("audio_status: done\ntranscription: About the {} and the {}.\n",
                         words[i % 8], words[(i * 3) % 8]);
    else
      out << fmt::format("visual_status: done\nsource_file: /lib/{}.jpg\ncaption: The {} at dusk\n",
                         i, words[i % 8]);
    if (kind[0] == 'm') out << "media_type: video\n";
    out << "---\n\nNote " << i << ".\n";
  }
}

struct Setup {
  fs::path root;
  process::Environment env;
};

// The daemon on the set-up vault, its standard error read through a pipe.
Result<process::Child> start_daemon(const process::Environment& base,
                                    const process::Environment& extra = {}) {
  process::SpawnOptions options;
  options.env = base;
  for (const auto& [name, value] : extra.set)
    options.env.set[name] = value;
  options.stderr_mode = process::Stdio::Pipe;
  options.stdout_mode = process::Stdio::Null;
  return process::spawn(bench::daemon_program(), {"daemon", "--port", "0"}, options);
}

// Runs git in the vault; its standard output, empty when it failed.
std::string git(const fs::path& vault, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", vault.string()});
  process::RunOptions options;
  options.env.set = {{"GIT_AUTHOR_NAME", "bench"},
                     {"GIT_AUTHOR_EMAIL", "bench@example.invalid"},
                     {"GIT_COMMITTER_NAME", "bench"},
                     {"GIT_COMMITTER_EMAIL", "bench@example.invalid"}};
  auto ran = process::run("git", args, options);
  return ran && ran->status.success() ? ran->stdout_text : std::string();
}

// A vault with `notes` notes, its configuration, and its index built once so
// that every measured start finds it current; the vault is a git repository
// with everything committed, the daemon's own files (ignore and attribute
// blocks) included, so that an idle daemon finds nothing to commit.
const Setup& setup(std::size_t notes) {
  static std::map<std::size_t, Setup> made;
  auto& s = made[notes];
  if (!s.root.empty()) return s;
  s.root = fs::temp_directory_path() / fmt::format("qm-bench-startup-{}", notes);
  fs::path vault = s.root / "vault";
  if (!fs::exists(s.root / "written")) {
    fs::remove_all(s.root);
    fs::create_directories(vault / "Registry/me");
    fs::create_directories(vault / "Notes");
    write_notes(vault, notes);
    std::ofstream(s.root / "written") << "";
  }
  s.env = bench::private_daemon_env(s.root);
  process::RunOptions once;
  once.env = s.env;
  (void)process::run(bench::daemon_program(), {"daemon", "--once"}, once);
  if (!fs::exists(s.root / "committed")) {
    (void)git(vault, {"init", "-q"});
    (void)git(vault, {"add", "-A"});
    (void)git(vault, {"commit", "-qm", "notes"});
    // The daemon adds its own files and commits them after a quiet spell.
    if (auto child = start_daemon(s.env)) {
      std::string err;
      (void)read_until(*child, err, kWatching);
      auto deadline = Clock::now() + std::chrono::minutes(3);
      while (Clock::now() < deadline &&
             (!git(vault, {"status", "--porcelain"}).empty() ||
              git(vault, {"log", "-1", "--format=%s"}).find("vault-sync") == std::string::npos))
        std::this_thread::sleep_for(std::chrono::seconds(2));
      ::kill(child->pid(), SIGTERM);
      (void)child->wait();
    }
    std::ofstream(s.root / "committed") << "";
  }
  return s;
}

Result<process::Child> start_daemon(const Setup& s, const process::Environment& extra = {}) {
  return start_daemon(s.env, extra);
}

void BM_DaemonStart(benchmark::State& st) {
  const auto& s = setup(static_cast<std::size_t>(st.range(0)));
  double watch_total = 0, rss_total = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    auto child = start_daemon(s);
    if (!child) {
      st.SkipWithError(child.error().display().c_str());
      return;
    }
    std::string err;
    if (!read_until(*child, err, kListening)) {
      st.SkipWithError("no listening line");
      return;
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!read_until(*child, err, kWatching)) {
      st.SkipWithError("no watch loop");
      return;
    }
    watch_total += std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // idle
    rss_total += vm_rss_mib(child->pid());
    ::kill(child->pid(), SIGTERM);
    (void)child->wait();
  }
  st.counters["to_watch_loop_s"] = watch_total / static_cast<double>(st.iterations());
  st.counters["idle_rss_MiB"] = rss_total / static_cast<double>(st.iterations());
}

// CPU seconds the process has used so far (user and system time).
double cpu_seconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  for (int field = 3; field <= 13; ++field)
    fields >> skipped;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The idle daemon on a vault whose index is current and whose changes are
// all committed: its resident memory after the watch loop's first pass and
// after a minute with nothing changed, the CPU it spends in that minute
// (every part of the daemon counted: the watch loop, the vault sync, the
// other workers), and what one pass that walks the vault costs (a note
// touched; the pass that every minute made before the notes were watched,
// and that each runs once an hour all the same). Then a note is edited:
// the watch loop indexes it and the vault sync commits it; the resident
// memory after that is what the daemon keeps of such a pass. The watch
// period is 10 seconds here, so the quiet minute holds six checks where the
// daemon makes one.
void BM_DaemonIdle(benchmark::State& st) {
  const auto& s = setup(static_cast<std::size_t>(st.range(0)));
  constexpr auto kPeriod = std::chrono::seconds(10);
  const fs::path vault = s.root / "vault";
  for (auto _ : st) {
    auto child = start_daemon(s, {{{"QM_WATCH_INTERVAL_MS", "10000"}}, {}});
    if (!child) {
      st.SkipWithError(child.error().display().c_str());
      return;
    }
    std::string err;
    if (!read_until(*child, err, kWatching)) {
      st.SkipWithError("no watch loop");
      return;
    }
    pid_t pid = child->pid();
    std::this_thread::sleep_for(kPeriod + std::chrono::seconds(2));  // the first pass
    double rss_after_first_pass = vm_rss_mib(pid);
    // The vault sync's first tick after its quiet spell lands here too.
    std::this_thread::sleep_for(std::chrono::seconds(13));
    double cpu_start = cpu_seconds(pid);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::minutes(1));
    double quiet_minute_cpu = cpu_seconds(pid) - cpu_start;
    double rss_idle = vm_rss_mib(pid);
    fs::path note = vault / "Registry/me/photos/2010/01/note-0.md";
    double cpu_before_walk = cpu_seconds(pid);
    fs::last_write_time(note, fs::file_time_type::clock::now());
    // The watch loop's pass, and the vault sync's status after its quiet
    // spell (10 s) and tick (5 s).
    std::this_thread::sleep_for(std::chrono::seconds(20));
    double walk_cpu = cpu_seconds(pid) - cpu_before_walk - quiet_minute_cpu / 3;
    double rss_after_walk = vm_rss_mib(pid);
    // An edited note: indexed and committed.
    const std::string head_before = git(vault, {"rev-parse", "HEAD"});
    std::ofstream(note, std::ios::app) << "Edited " << std::time(nullptr) << ".\n";
    auto committed_by = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < committed_by && git(vault, {"rev-parse", "HEAD"}) == head_before)
      std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool committed = git(vault, {"rev-parse", "HEAD"}) != head_before;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double rss_after_commit = vm_rss_mib(pid);
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    st.counters["rss_after_first_pass_MiB"] = rss_after_first_pass;
    st.counters["rss_idle_minute_MiB"] = rss_idle;
    st.counters["rss_after_walk_MiB"] = rss_after_walk;
    st.counters["rss_after_commit_MiB"] = rss_after_commit;
    st.counters["edit_committed"] = committed ? 1 : 0;
    st.counters["quiet_minute_cpu_s"] = quiet_minute_cpu;
    st.counters["walk_pass_cpu_s"] = walk_cpu;
    // One walk an hour all the same.
    st.counters["idle_cpu_s_per_min"] = quiet_minute_cpu + walk_cpu / 60;
    ::kill(pid, SIGTERM);
    (void)child->wait();
  }
}

}  // namespace

BENCHMARK(BM_DaemonIdle)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DaemonStart)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
