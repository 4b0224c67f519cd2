// The text catalogs: the store is built from the embedded documents on first
// use (every screen's first text waits for it), and every text after that is
// a lookup along the locale's fallback chain.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "decisions/i18n.hpp"

namespace {

// Resident memory in kilobytes, from /proc/self/statm.
long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * 4;
}

// Registered first, so that it runs before anything else touches the store.
void BM_CatalogFirstUse(benchmark::State& state) {
  for (auto _ : state) {
    const long before = resident_kb();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(qm::i18n::text("shell", "perm_allow", {"en", std::nullopt}));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    state.counters["store_kb"] = static_cast<double>(resident_kb() - before);
  }
}
BENCHMARK(BM_CatalogFirstUse)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// sv-FI, then sv, then en: the key is found only at the chain's end.
void BM_LookupAlongThreeTags(benchmark::State& state) {
  const qm::i18n::Locale locale{"sv", "FI"};
  for (auto _ : state) benchmark::DoNotOptimize(qm::i18n::text("map", "cards_need_you_other", locale));
}
BENCHMARK(BM_LookupAlongThreeTags)->Unit(benchmark::kNanosecond);

void BM_RenderCount(benchmark::State& state) {
  const qm::i18n::Locale locale{"pl", "PL"};
  std::int64_t count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qm::i18n::render_count("map", "cards_need_you", ++count, {}, locale));
}
BENCHMARK(BM_RenderCount)->Unit(benchmark::kNanosecond);

}  // namespace
