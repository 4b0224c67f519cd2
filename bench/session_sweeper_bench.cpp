// A sweeper pass over 30 idle agent sessions of one vault, against a plain
// loop of one "capture-pane" per session (the least any watcher of 30 panes
// must run). A counting wrapper in front of tmux counts the tmux processes
// each run starts; the peak resident memory of the process is reported too.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "workers/session_sweeper.hpp"
#include "tmux_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr int kSessions = 30;

using World = bench::TmuxWorld;
using bench::tmux_runs;

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Thirty idle stand-in agents on a private tmux server, and a vault that owns them.
World& world() {
  static World w = [] {
    World made;
    char pattern[] = "/tmp/qm-sweep-bench-XXXXXX";
    made.root = ::mkdtemp(pattern);
    for (const char* dir : {"home", "tmp", "tmux", "config", "vault", "bin"}) fs::create_directories(made.root / dir);
    ::setenv("HOME", (made.root / "home").c_str(), 1);
    ::setenv("TMPDIR", (made.root / "tmp").c_str(), 1);
    ::setenv("TMUX_TMPDIR", (made.root / "tmux").c_str(), 1);
    ::setenv("QM_CONFIG_DIR", (made.root / "config").c_str(), 1);
    ::setenv("QM_LOG", "error", 1);
    bench::put_counting_tmux_first(made, QM_AGENT_STANDIN_DIR);
    AppConfig config;
    config.quillmere_path = (made.root / "vault").string();
    (void)config_service::save_config(config);
    made.program = tmux::multiplexer_program().value_or("tmux");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int i = 0; i < kSessions; ++i) {
      const std::string name =
          session_naming::session_name("dreamer-weekly--map-" + std::to_string(i), config.quillmere_path, now);
      (void)tmux::run(made.program, {"new-session", "-d", "-s", name, "-c", config.quillmere_path,
                                     std::string(QM_AGENT_STANDIN_DIR) + "/claude"});
      made.names.push_back(name);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return made;
  }();
  return w;
}

void BM_SweeperPass(benchmark::State& state) {
  World& w = world();
  session_sweeper::SessionSweeper sweeper;
  sweeper.sweep();
  const std::size_t before = tmux_runs(w);
  for (auto _ : state) sweeper.sweep();
  state.counters["tmux_runs_per_pass"] =
      static_cast<double>(tmux_runs(w) - before) / static_cast<double>(state.iterations());
  state.counters["sessions"] = kSessions;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_PlainCaptureLoop(benchmark::State& state) {
  World& w = world();
  const std::size_t before = tmux_runs(w);
  for (auto _ : state)
    for (const auto& name : w.names) benchmark::DoNotOptimize(tmux::run(w.program, {"capture-pane", "-p", "-t", tmux::pane_target(name)}));
  state.counters["tmux_runs_per_pass"] =
      static_cast<double>(tmux_runs(w) - before) / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

BENCHMARK(BM_PlainCaptureLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SweeperPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
