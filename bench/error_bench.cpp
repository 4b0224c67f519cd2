// Cost of the error path: building a chained error and rendering it.
#include <benchmark/benchmark.h>

#include "base/error.hpp"

static qm::Result<int> fails(int i) {
  if (i >= 0) return qm::fail("value {} out of range", i);
  return i;
}

static qm::Result<int> outer(int i) {
  int v = QM_TRY_CTX(fails(i), "Failed to read record {}", i);
  return v;
}

static void BM_ErrorChainDisplay(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    auto r = outer(i++);
    benchmark::DoNotOptimize(r.error().display());
  }
}
BENCHMARK(BM_ErrorChainDisplay);
