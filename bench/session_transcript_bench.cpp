// The last messages of a 50 MB Claude Code transcript: the first read (the
// search by session id, the read from the end) and a cached read of the
// unchanged file.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "integrations/session_transcript.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr std::string_view kSession = "qm-dreamer-weekly-v0f3a9c21-1767225600";
constexpr std::size_t kBytes = 50 * 1024 * 1024;

struct World {
  fs::path root;
  fs::path transcript;
  ~World() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

World& world() {
  static World w = [] {
    World made;
    char pattern[] = "/tmp/qm-transcript-bench-XXXXXX";
    made.root = ::mkdtemp(pattern);
    ::setenv("HOME", (made.root / "home").c_str(), 1);
    ::setenv("TMPDIR", made.root.c_str(), 1);
    ::setenv("QM_LOG", "error", 1);
    made.transcript = made.root / "home" / ".claude" / "projects" / "-vault" / "abc.jsonl";
    fs::create_directories(made.transcript.parent_path());
    std::ofstream out(made.transcript);
    const std::string line =
        R"({"type":"assistant","timestamp":"2026-01-01T00:00:00Z","message":{"content":[{"type":"text","text":"Reading the notes of the week and writing the summary."},{"type":"tool_use","name":"Bash","input":{"command":"ls -la Registry"}}]}})"
        "\n";
    for (std::size_t written = 0; written < kBytes; written += line.size()) out << line;
    return made;
  }();
  return w;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FirstRead(benchmark::State& state) {
  World& w = world();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A new session each time: a new record, so the search runs, and a
    // touched file, so the cache does not answer.
    const std::string session = std::string(kSession) + std::to_string(++n);
    session_transcript::write_record(session, {"claude", "abc", std::nullopt, std::nullopt});
    fs::last_write_time(w.transcript, fs::file_time_type::clock::now());
    auto found = session_transcript::find_session_transcripts(session);
    benchmark::DoNotOptimize(found);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_CachedRead(benchmark::State& state) {
  World& w = world();
  (void)w;
  const std::string session(kSession);
  session_transcript::write_record(session, {"claude", "abc", std::nullopt, std::nullopt});
  (void)session_transcript::find_session_transcripts(session);
  for (auto _ : state) benchmark::DoNotOptimize(session_transcript::find_session_transcripts(session));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

BENCHMARK(BM_FirstRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedRead)->Unit(benchmark::kMicrosecond);

}  // namespace
