// The rollup workers' idle cost over a vault of 100,000 photo notes whose
// rollup notes all exist and are done: one rollup watcher scan (its CPU
// time and the resident memory it adds over five scans, which must stay
// flat) and one rollup processor tick (goal: under 50 ms of CPU). Run with
// TMPDIR on a memory file system (/dev/shm) to measure the program, not the
// disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "registry/slot.hpp"
#include "utils/app_events.hpp"
#include "workers/rollup_processor.hpp"
#include "workers/rollup_watcher.hpp"

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kPhotos = 100'000;
constexpr int kDays = 1'000;  // from 2021-01-01

struct NoEvents final : EventEmitter {
  void emit(std::string_view, nlohmann::json) override {}
};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double resident_mib() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

rollup_watcher::LocalNow fixed_now() { return {year(2026) / June / 1, 12 * 3600}; }

/// The vault, made once: the photo notes, then the rollup notes of their
/// days, weeks, months and years, all marked done.
const fs::path& vault() {
  static const fs::path root = [] {
    const fs::path dir = fs::temp_directory_path() / fmt::format("qm-bench-rollups-{}", ::getpid());
    fs::remove_all(dir);
    const sys_days first = sys_days(year(2021) / January / 1);
    for (int i = 0; i < kPhotos; ++i) {
      const year_month_day day(first + days(i % kDays));
      const fs::path note = dir / "Registry/me/photos" / fmt::format("{}", static_cast<int>(day.year())) /
                            fmt::format("{:02}", static_cast<unsigned>(day.month())) / fmt::format("IMG_{:06}.md", i);
      fs::create_directories(note.parent_path());
      std::ofstream(note) << fmt::format(
          "---\nstatus: done\nvisual_status: done\nphoto_uuid: P{}\ncaptured_at: '{:04}-{:02}-{:02}T{:02}:15:00Z'\n"
          "media_type: image\ncaption: A photo of the harbour with boats, number {}\npeople: [Ann, Bo]\n---\n\n"
          "Some notes about the photo.\n",
          i, static_cast<int>(day.year()), static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
          8 + i % 12, i);
    }
    (void)rollup_watcher::scan(dir / "Registry", dir / "Notes", fixed_now);
    for (const auto& entry : fs::recursive_directory_iterator(dir / "Notes/life")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      const auto at = text.find("rollup_status: pending");
      if (at != std::string::npos) text.replace(at, 22, "rollup_status: done");
      std::ofstream(entry.path(), std::ios::trunc) << text;
    }
    return dir;
  }();
  return root;
}

// The worker's scans keep a memory of the photo notes' days: the first scan
// reads every note, the next ones only look at each note's change time.
void BM_WatcherScanNothingNew(benchmark::State& state) {
  const fs::path& root = vault();
  rollup_watcher::PhotoDayMemory memory;
  double cold_cpu = 0, warm_cpu = 0, first_rss = 0, last_rss = 0;
  int scans = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    auto counts = rollup_watcher::scan(root / "Registry", root / "Notes", fixed_now, &memory);
    (scans == 0 ? cold_cpu : warm_cpu) += cpu_seconds() - before;
    if (!counts || counts->total != 0) state.SkipWithError("a scan of nothing new created notes");
    (scans++ == 0 ? first_rss : last_rss) = resident_mib();
  }
  state.counters["cold_cpu_ms"] = cold_cpu * 1000.0;
  state.counters["warm_cpu_ms_per_scan"] = warm_cpu * 1000.0 / std::max(1, scans - 1);
  state.counters["rss_growth_MiB"] = last_rss - first_rss;
  state.counters["remembered_notes"] = static_cast<double>(memory.size());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_WatcherScanNothingNew)->Unit(benchmark::kMillisecond)->Iterations(6);

// The same scans without the memory: every note read every time.
void BM_WatcherScanReadingEveryNote(benchmark::State& state) {
  const fs::path& root = vault();
  double cpu = 0;
  int scans = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    auto counts = rollup_watcher::scan(root / "Registry", root / "Notes", fixed_now);
    cpu += cpu_seconds() - before;
    ++scans;
    if (!counts || counts->total != 0) state.SkipWithError("a scan of nothing new created notes");
  }
  state.counters["cpu_ms_per_scan"] = cpu * 1000.0 / scans;
}
BENCHMARK(BM_WatcherScanReadingEveryNote)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProcessorTickNothingPending(benchmark::State& state) {
  const fs::path& root = vault();
  RegistrySlot slot;
  NoEvents events;
  rollup_processor::TickMemory memory;
  double cpu = 0;
  int ticks = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    auto ticked = rollup_processor::tick(root / "Notes", slot, events, memory);
    cpu += cpu_seconds() - before;
    ++ticks;
    if (!ticked || *ticked) state.SkipWithError("a tick found something to do");
  }
  state.counters["cpu_ms_per_tick"] = cpu * 1000.0 / ticks;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ProcessorTickNothingPending)->Unit(benchmark::kMillisecond)->Iterations(10);

// Last: removes the vault.
void BM_Cleanup(benchmark::State& state) {
  for (auto _ : state) fs::remove_all(vault());
}
BENCHMARK(BM_Cleanup)->Iterations(1);

}  // namespace
