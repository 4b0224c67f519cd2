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
#include <filesystem>
#include <fstream>
#include <thread>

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

// A vault with `notes` notes, its configuration, and its index built once so
// that every measured start finds it current.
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
  (void)process::run(QM_DAEMON_BIN, {"daemon", "--once"}, once);
  return s;
}

void BM_DaemonStart(benchmark::State& st) {
  const auto& s = setup(static_cast<std::size_t>(st.range(0)));
  double watch_total = 0, rss_total = 0;
  for (auto _ : st) {
    process::SpawnOptions options;
    options.env = s.env;
    options.stderr_mode = process::Stdio::Pipe;
    options.stdout_mode = process::Stdio::Null;
    auto start = Clock::now();
    auto child = process::spawn(QM_DAEMON_BIN, {"daemon", "--port", "0"}, options);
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

}  // namespace

BENCHMARK(BM_DaemonStart)
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
