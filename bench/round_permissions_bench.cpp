// Round permissions: the refused-request hook from start to exit (the agent
// waits for it before it prints its deny), and one watcher pass of 1,000
// queued refusals in a questions folder that already holds 5,000 cards.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "services/agents/round_permissions.hpp"
#include "utils/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr int kCards = 5000;
constexpr int kRefusals = 1000;

struct World {
  fs::path root;
  fs::path vault;
  fs::path questions;
  ~World() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

World& world() {
  static World w = [] {
    World made;
    char pattern[] = "/tmp/qm-permissions-bench-XXXXXX";
    made.root = ::mkdtemp(pattern);
    ::setenv("HOME", (made.root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made.root / "data").c_str(), 1);
    ::setenv("TMPDIR", made.root.c_str(), 1);
    ::setenv("QM_LOG", "error", 1);
    made.vault = made.root / "vault";
    made.questions = made.vault / "Registry/me/questions";
    fs::create_directories(made.vault / ".quillmere");
    fs::create_directories(made.questions);
    for (int i = 0; i < kCards; ++i)
      std::ofstream(made.questions / fmt::format("card-{}.md", i)) << "---\nslug: x\nstatus: open\n---\n# Question\n";
    return made;
  }();
  return w;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RefusedHookStartToExit(benchmark::State& state) {
  const auto& w = world();
  const std::string input =
      R"({"tool_name":"Bash","tool_input":{"command":"npm test","description":"Run the tests"},"session_id":"s"})";
  process::RunOptions options;
  options.stdin_data = input;
  options.env.set["CLAUDE_PROJECT_DIR"] = w.vault.string();
  for (auto _ : state) {
    auto ran = process::run(QM_DAEMON_BIN, {"round-refused-hook"}, options);
    if (!ran || ran->status.code != 0) state.SkipWithError("the hook did not run");
  }
  fs::remove(round_permissions::queue_path(w.vault));
}
BENCHMARK(BM_RefusedHookStartToExit)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(20)
    ->ReportAggregatesOnly(true);

// Half the refusals repeat a request already asked about this pass, half are
// new: the pass reads the ledger once, checks each card and writes the new
// ones.
void BM_RaiseCardPass(benchmark::State& state) {
  const auto& w = world();
  int pass = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream queue(round_permissions::queue_path(w.vault));
      for (int i = 0; i < kRefusals; ++i)
        queue << fmt::format(R"({{"tool_name":"Bash","tool_input":{{"command":"task{}-{} run"}}}})", pass, i / 2)
              << "\n";
    }
    ++pass;
    state.ResumeTiming();
    benchmark::DoNotOptimize(round_permissions::raise_card(w.vault, w.questions, i18n::Locale{"en", std::nullopt}));
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_RaiseCardPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
