// Round figures:
// - one questions-watcher pass over 5,000 question cards and 500 period-close
//   files when nothing changed since the last pass;
// - GET /dreamer/sessions' picture of 10 idle agent sessions, against a plain
//   loop of 20 "capture-pane" runs (two per session, what the picture reads
//   by hand).
// Peak resident memory of the process is reported beside each; a counting
// wrapper in front of tmux counts the tmux processes each run starts.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "daemon/agent_sessions.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "models/app_config.hpp"
#include "registry/slot.hpp"
#include "utils/config_service.hpp"
#include "workers/questions_watcher.hpp"
#include "tmux_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr int kCards = 5000;
constexpr int kBooks = 5;
constexpr int kPeriodsPerBook = 20;
constexpr int kItemsPerPeriod = 4;  // with run.md: 5 files a period, 500 in all
constexpr int kSessions = 10;

// The vault of the figures in a private folder and tmux server.
struct World : bench::TmuxWorld {
  fs::path vault;
};
using bench::tmux_runs;

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A vault with its cards and period-close runs, a counting tmux on PATH and
// a private tmux server; the agent sessions are started on first use.
World& world() {
  static World w = [] {
    World made;
    std::string pattern = (fs::temp_directory_path() / "qm-dreamer-bench-XXXXXX").string();
    made.root = ::mkdtemp(pattern.data());
    for (const char* dir : {"home", "tmp", "tmux", "config", "data", "bin"}) fs::create_directories(made.root / dir);
    ::setenv("HOME", (made.root / "home").c_str(), 1);
    ::setenv("TMPDIR", (made.root / "tmp").c_str(), 1);
    ::setenv("TMUX_TMPDIR", (made.root / "tmux").c_str(), 1);
    ::setenv("QM_CONFIG_DIR", (made.root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made.root / "data").c_str(), 1);
    ::setenv("QM_LOG", "error", 1);
    made.vault = made.root / "vault";
    for (int i = 0; i < kCards; ++i)
      write(made.vault / "Registry/me/questions" / fmt::format("card-{}.md", i),
            fmt::format("---\nslug: card-{}\nquestion: \"Who is this?\"\nstatus: open\nasked_by: dreamer:weekly\n"
                        "---\n# Question\n",
                        i));
    for (int b = 0; b < kBooks; ++b)
      for (int p = 0; p < kPeriodsPerBook; ++p) {
        const fs::path period =
            made.vault / "Notes/bookkeeping" / fmt::format("book-{}", b) / fmt::format("{}-{:02}", 2020 + p / 12, p % 12 + 1);
        write(period / "run.md", "---\nstatus: open\n---\n# Close\n");
        for (int i = 0; i < kItemsPerPeriod; ++i)
          write(period / "items" / fmt::format("item-{}.md", i), "---\nstatus: todo\n---\n# Item\n");
      }

    bench::put_counting_tmux_first(made, QM_AGENT_STANDIN_DIR);
    AppConfig config;
    config.quillmere_path = made.vault.string();
    (void)config_service::save_config(config);
    made.program = tmux::multiplexer_program().value_or("tmux");
    return made;
  }();
  return w;
}

// Ten idle stand-in agents of the vault on the private server.
World& world_with_sessions() {
  World& w = world();
  if (!w.names.empty()) return w;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < kSessions; ++i) {
    const std::string name =
        session_naming::session_name("dreamer-weekly--map-" + std::to_string(i), w.vault.string(), now);
    (void)tmux::run(w.program, {"new-session", "-d", "-s", name, "-c", w.vault.string(),
                                std::string(QM_AGENT_STANDIN_DIR) + "/claude"});
    w.names.push_back(name);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return w;
}

void BM_WatcherPassNothingChanged(benchmark::State& state) {
  World& w = world();
  questions_watcher::Watcher watcher(w.vault / "Registry", nullptr, std::make_shared<RegistrySlot>());
  watcher.pass();  // the first pass sees every file as new
  for (auto _ : state) watcher.pass();
  state.counters["files"] = kCards + kBooks * kPeriodsPerBook * (1 + kItemsPerPeriod);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_WatcherPassNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_SessionsPicture(benchmark::State& state) {
  World& w = world_with_sessions();
  (void)agent_sessions::list_sessions();
  const std::size_t before = tmux_runs(w);
  for (auto _ : state) {
    auto picture = agent_sessions::list_sessions();
    if (!picture.value("ok", false) || picture["sessions"].size() != kSessions)
      state.SkipWithError("the picture did not list the sessions");
    benchmark::DoNotOptimize(picture);
  }
  state.counters["tmux_runs_per_call"] =
      static_cast<double>(tmux_runs(w) - before) / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_PlainCaptureLoop(benchmark::State& state) {
  World& w = world_with_sessions();
  const std::size_t before = tmux_runs(w);
  for (auto _ : state)
    for (int round = 0; round < 2; ++round)
      for (const auto& name : w.names)
        benchmark::DoNotOptimize(tmux::run(w.program, {"capture-pane", "-p", "-t", tmux::pane_target(name)}));
  state.counters["tmux_runs_per_call"] =
      static_cast<double>(tmux_runs(w) - before) / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PlainCaptureLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SessionsPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
