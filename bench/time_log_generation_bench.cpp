// `parse-time-logs` over a vault of 1,000 time logs of 100 entries each
// (100,000 entries): the first run, which parses and writes every data.json,
// and the unchanged second run (goal: under 200 ms), which only compares
// hashes. The process's peak resident memory is reported beside the times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "services/time_logs/time_log_generator.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

constexpr int kLogs = 1000;
constexpr int kEntriesPerLog = 100;

/// A log of ten days with ten entries each.
std::string make_log(int log) {
  std::string text = "---\nclient: Acme\nproject: Website\n---\n";
  for (int day = 0; day < kEntriesPerLog / 10; ++day) {
    text += fmt::format("start 2024-{:02}-{:02} 08:00\n", 1 + log % 12, 1 + day);
    for (int h = 9; h < 19; ++h)
      text += fmt::format("{:02}:30, ticket {} of log {}\n", h, day * 10 + h, log);
  }
  return text;
}

fs::path make_vault() {
  const fs::path root = fs::temp_directory_path() / fmt::format("qm-bench-timelogs-{}", ::getpid());
  fs::remove_all(root);
  for (int i = 0; i < kLogs; ++i) {
    const fs::path file = root / "time-logs" / fmt::format("client-{}", i % 20) / fmt::format("log-{}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << make_log(i);
  }
  return root;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FirstRun(benchmark::State& state) {
  const fs::path root = make_vault();
  for (auto _ : state) {
    auto summary = time_log_generator::generate_all(root / "time-logs", root / "parsed-time-logs", 1.0,
                                                    ParseMode::Force);
    if (!summary || summary->generated != kLogs) state.SkipWithError("the run did not parse every log");
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  fs::remove_all(root);
}
BENCHMARK(BM_FirstRun)->Unit(benchmark::kSecond)->Iterations(1);

void BM_UnchangedRun(benchmark::State& state) {
  const fs::path root = make_vault();
  (void)time_log_generator::generate_all(root / "time-logs", root / "parsed-time-logs", 1.0, ParseMode::Force);
  for (auto _ : state) {
    auto summary = time_log_generator::generate_all(root / "time-logs", root / "parsed-time-logs", 1.0,
                                                    ParseMode::IfChanged);
    if (!summary || summary->skipped != kLogs) state.SkipWithError("an unchanged log was parsed again");
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  fs::remove_all(root);
}
BENCHMARK(BM_UnchangedRun)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
