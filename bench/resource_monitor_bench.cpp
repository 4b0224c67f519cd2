// The resource monitor's cost: one whole round (the machine's process list
// from /proc, the statistics of the daemon and the programs of its folder,
// the swap figure, and the CSV rows appended), against the goal of under
// 5 ms of processor time per round; and the history route's read of the
// log's tail, whose cost must not grow with the log.

#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/utc_time.hpp"
#include "workers/resource_monitor.hpp"

namespace {
namespace fs = std::filesystem;
using namespace qm;

fs::path bench_dir() {
  auto dir = fs::temp_directory_path() / fmt::format("qm-resource-bench-{}", ::getpid());
  fs::create_directories(dir);
  return dir;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_MonitorRound(benchmark::State& state) {
  auto log = bench_dir() / "resources.log";
  std::size_t sampled = 0;
  for (auto _ : state) {
    auto samples = resource_monitor::sample_processes();
    auto swap = resource_monitor::swap_used();
    auto ts = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    benchmark::DoNotOptimize(resource_monitor::append_rows(log, ts, samples, swap));
    sampled = samples.size();
  }
  state.counters["processes_sampled"] = static_cast<double>(sampled);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  fs::remove_all(log.parent_path());
}
BENCHMARK(BM_MonitorRound)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The history of 240 rounds from logs of growing size: the tail alone is read.
void BM_HistoryFromLog(benchmark::State& state) {
  auto log = bench_dir() / "resources.log";
  {
    std::ofstream out(log);
    out << "ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n";
    std::uint64_t written = 0;
    for (int i = 0; written < static_cast<std::uint64_t>(state.range(0)); ++i) {
      auto row = fmt::format("2026-01-02T{:02}:{:02}:00Z,{},{},{},{},0.0,{}\n", (i / 60) % 24,
                             i % 60, i % 4 == 0 ? "daemon" : "ollama", 100 + i % 4, 500, 400, i);
      out << row;
      written += row.size();
    }
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(resource_monitor::read_history_from(log, 240));
  state.counters["log_mib"] = static_cast<double>(fs::file_size(log)) / 1048576.0;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  fs::remove_all(log.parent_path());
}
BENCHMARK(BM_HistoryFromLog)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
