// Writing 10,000 transcription entries as the sorted-key JSON array of GET
// /transcriptions: straight from the records (the descriptor knows its keys'
// sorted order) against building the value tree and printing it. The ratio
// is taken in one run, from alternating rounds, so that the machine's load
// hits both alike. Peak heap use is counted by the replaced operator new.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "records/transcription_records.hpp"

namespace {

// Keeps two process-wide counters, the live heap bytes and their high-water mark, which the
// replaced operator new and delete update on every call. The first two benchmarks each time one
// writer over the same generated records, then call it once more through peak_of, outside the
// timed loop, for its heap figure. The last one compares the writers' output before it times them
// against each other, since a ratio means nothing if the texts differ.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Counts the block's usable size, which can exceed the size asked for. operator delete subtracts
// the same measure, so a block that comes and goes leaves g_live where it was.
void note_alloc(void* p) {
  const std::size_t now = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends either when this thread has stored now or
  // when another thread has already stored a value at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// The replacements pair malloc with free themselves; GCC cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // malloc(0) may return null, which the next line would take for exhausted memory; asking for one
  // byte avoids that.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read before free, while the block still belongs to the program.
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
#pragma GCC diagnostic pop

namespace {

using qm::transcription_records::TranscriptionEntry;

constexpr int kEntries = 10'000;

// Builds the same records on each call, with a mix of set and unset fields. Entry 0 is failed, has
// an error text and a title, but no transcription_accepted; entry 1 is done, has
// transcription_accepted false and no title.
std::vector<TranscriptionEntry> make_entries() {
  std::vector<TranscriptionEntry> out;
  out.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    TranscriptionEntry e;
    e.file_path = "Registry/me/voice/2025/03/2025-03-14-" + std::to_string(i) + ".md";
    // 10 + i % 50 stays between 10 and 59, so the seconds have two digits without padding.
    e.captured_at = "2025-03-14T09:30:" + std::to_string(10 + i % 50) + "Z";
    e.transcription =
        "We talked about the garden, the new fence and whether the apples will come early this year. " +
        std::to_string(i);
    e.audio_status = "done";
    e.status = i % 7 == 0 ? "failed" : "done";
    e.voice_source = "phone";
    if (i % 3 != 0) e.transcription_accepted = i % 2 == 0;
    e.transcript_only = false;
    e.source_file = "/home/me/Voice/" + std::to_string(i) + ".m4a";
    e.duration_secs = 12.5 + i;
    if (i % 7 == 0) e.transcription_error = "sidecar exited";
    if (i % 2 == 0) e.title = "Morning walk " + std::to_string(i);
    out.push_back(std::move(e));
  }
  return out;
}

std::string write_sorted(const std::vector<TranscriptionEntry>& entries) {
  return qm::codec::to_json(entries, qm::codec::JsonStyle::Compact, qm::codec::KeyOrder::Sorted);
}

std::string write_through_tree(const std::vector<TranscriptionEntry>& entries) {
  return qm::codec::write_json_value(qm::codec::to_value(entries));
}

// Peak heap above what was live before, for one call.
template <class F>
std::size_t peak_of(F&& f) {
  const std::size_t base = g_live.load();
  // Lowers the mark left by earlier work; without this an older, higher peak would be reported.
  g_peak = base;
  benchmark::DoNotOptimize(f());
  return g_peak.load() - base;
}

void BM_SortedArrayFromRecords(benchmark::State& state) {
  const auto entries = make_entries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = write_sorted(entries);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap_bytes"] =
      static_cast<double>(peak_of([&] { return write_sorted(entries); }));
}
BENCHMARK(BM_SortedArrayFromRecords)->Unit(benchmark::kMillisecond);

void BM_SortedArrayThroughValueTree(benchmark::State& state) {
  const auto entries = make_entries();
  for (auto _ : state) {
    std::string out = write_through_tree(entries);
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_heap_bytes"] =
      static_cast<double>(peak_of([&] { return write_through_tree(entries); }));
}
BENCHMARK(BM_SortedArrayThroughValueTree)->Unit(benchmark::kMillisecond);

// Seven alternating rounds; the ratio is the median of the rounds' ratios.
void BM_TreeOverRecordsRatio(benchmark::State& state) {
  const auto entries = make_entries();
  if (write_sorted(entries) != write_through_tree(entries)) {
    state.SkipWithError("the two writers disagree");
    return;
  }
  using clock = std::chrono::steady_clock;
  // Returns the fastest of five calls in milliseconds, which drops calls slowed by other load.
  // Destroying the returned string falls inside the timed span for both writers.
  auto time_of = [](auto&& f) {
    constexpr int kReps = 5;
    auto best = clock::duration::max();
    for (int r = 0; r < kReps; ++r) {
      const auto t0 = clock::now();
      benchmark::DoNotOptimize(f());
      best = std::min(best, clock::now() - t0);
    }
    return std::chrono::duration<double, std::milli>(best).count();
  };
  for (auto _ : state) {
    std::vector<double> ratios;
    double records_ms = 0;
    for (int round = 0; round < 7; ++round) {
      const double a = time_of([&] { return write_sorted(entries); });
      const double b = time_of([&] { return write_through_tree(entries); });
      // Above 1 means the value tree is slower: 6 ms against 2 ms gives 3.
      ratios.push_back(b / a);
      // Round 0 seeds the minimum, because the initial 0 would win every comparison.
      records_ms = round == 0 ? a : std::min(records_ms, a);
    }
    // With seven ratios, index 3 has three on either side, so it is the median; a full sort is not
    // needed.
    std::nth_element(ratios.begin(), ratios.begin() + 3, ratios.end());
    state.counters["median_ratio"] = ratios[3];
    state.counters["records_best_ms"] = records_ms;
  }
}
// One iteration already holds 7 rounds of 5 calls for each writer, 70 calls in all.
BENCHMARK(BM_TreeOverRecordsRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
