// Registry index figures on a synthetic vault: full rebuild against the
// walk-and-parse floor, incremental passes, single-note upsert, full text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "services/vault/note_changes.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/rows.hpp"
#include "utils/file_text.hpp"
#include "utils/heap.hpp"
#include "utils/vault_walk.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

const char* kWords[] = {"river",   "beach",  "café",  "mountain", "dinner",
                        "meeting", "garden", "train", "sunset",   "market"};

/// Writes `n` asset notes (photos, videos, voice memos with transcripts up to
/// 50 KB, people and places) and time-log data files, deterministic from
/// `seed`. Other benchmarks and the demo reuse it.
fs::path make_vault(size_t n, unsigned seed) {
  fs::path root = fs::temp_directory_path() / fmt::format("qm-bench-vault-v2-{}-{}", n, seed);
  if (fs::exists(root / "done")) return root;
  fs::remove_all(root);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) {
    int kind = static_cast<int>(rng() % 10);
    std::string folder = kind < 6 ? "photos" : kind < 8 ? "media" : "voice";
    fs::path dir = root / "Registry" / "me" / folder / fmt::format("{}", 2015 + i % 10);
    fs::create_directories(dir);
    std::string text = fmt::format("---\ncaptured_at: {}-{:02}-{:02}T10:00:00Z\nstatus: done\n",
                                   2015 + i % 10, 1 + i % 12, 1 + i % 28);
    if (folder == "voice") {
      size_t len = 200 + rng() % 50000;
      std::string t;
      while (t.size() < len)
        t += std::string(kWords[rng() % 10]) + " ";
      text +=
          fmt::format("audio_status: done\nvoice_source: app_recorded\ntranscription: \"{}\"\n", t);
    } else {
      text += fmt::format("visual_status: done\nsource_file: /p/{}.jpg\ncaption: A {} by the {}\n",
                          i, kWords[rng() % 10], kWords[rng() % 10]);
      text +=
          fmt::format("people: [P{}, P{}]\nlocality: Town{}\n", rng() % 50, rng() % 50, rng() % 30);
      text += fmt::format("latitude: {:.5f}\nlongitude: {:.5f}\nlocation_name: Place {}\n",
                          40 + (rng() % 1000) / 100.0, (rng() % 1000) / 100.0, rng() % 200);
      if (folder == "media") text += "media_type: video\n";
    }
    text += "---\nbody\n";
    std::ofstream(dir / fmt::format("n{}.md", i)) << text;
  }
  // Time logs: one data file per 1,000 notes, 100 entries each.
  for (size_t log = 0; log <= n / 1000; ++log) {
    fs::path dir = root / "Notes/parsed-time-logs" / fmt::format("log{}", log);
    fs::create_directories(dir);
    std::string json = "{\"entries\": [";
    for (int e = 0; e < 100; ++e)
      json += fmt::format(
          "{}{{\"ts\": {}, \"client\": \"C{}\", \"project\": \"P{}\", \"hours\": 0.{}, \"text\": \"work\"}}",
          e ? ", " : "", 1600000000 + log * 86400 + e * 3600, rng() % 9, rng() % 20, 1 + rng() % 9);
    std::ofstream(dir / "data.json") << json << "]}";
  }
  std::ofstream(root / "done") << "";
  return root;
}

void noop(uint32_t, const std::string&) {}

/// Peak resident memory of the process so far, in MB.
double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

/// The benchmark never reads the user's configuration.
const bool kPrivateConfig = [] {
  fs::path dir = fs::temp_directory_path() / "qm-bench-config";
  fs::create_directories(dir);
  setenv("QM_CONFIG_DIR", dir.c_str(), 1);
  return true;
}();

fs::path first_note(const fs::path& dir) {
  auto files = registry::collect_note_files(dir, dir);
  return files.empty() ? fs::path() : files.front();
}

/// The floor of a full rebuild: the same walk and the same parallel parse
/// of every note (same pool, same thread count), without SQLite.
void BM_Floor(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  for (auto _ : st) {
    std::vector<fs::path> files;
    for (auto& d : {vault_walk::photos_dirs(v / "Registry"), vault_walk::media_dirs(v / "Registry"),
                    vault_walk::voice_dirs(v / "Registry")})
      for (auto& dir : d)
        for (auto& f : registry::collect_note_files(dir, v / "Registry"))
          files.push_back(std::move(f));
    std::vector<std::optional<registry::RegistryRow>> rows(files.size());
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      if (auto r = registry::row_from_asset_note(files[i])) rows[i] = std::move(*r);
    });
    benchmark::DoNotOptimize(rows.data());
  }
  st.counters["notes_per_s"] =
      benchmark::Counter(double(st.range(0)), benchmark::Counter::kIsIterationInvariantRate);
  st.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_FullRebuild(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  auto idx = *registry::open(v / "Registry", v / "cache/registry_index.sqlite");
  for (auto _ : st)
    benchmark::DoNotOptimize(registry::build_full_index(idx, noop));
  st.counters["notes_per_s"] =
      benchmark::Counter(double(st.range(0)), benchmark::Counter::kIsIterationInvariantRate);
  st.counters["peak_rss_mb"] = peak_rss_mb();
}

/// The same on a file that does not exist yet (removed before the run).
void BM_FullRebuildNewFile(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  fs::path dir = v / "cache-new";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(dir);
    st.ResumeTiming();
    auto idx = *registry::open(v / "Registry", dir / "registry_index.sqlite");
    benchmark::DoNotOptimize(registry::build_full_index(idx, noop));
  }
  st.counters["notes_per_s"] =
      benchmark::Counter(double(st.range(0)), benchmark::Counter::kIsIterationInvariantRate);
  st.counters["peak_rss_mb"] = peak_rss_mb();
}

struct Built {
  fs::path vault;
  std::optional<RegistryIndex> idx;
};
Built& built(size_t n) {
  static std::map<size_t, Built> cache;
  auto& b = cache[n];
  if (!b.idx) {
    b.vault = make_vault(n, 7);
    b.idx = *registry::open(b.vault / "Registry", b.vault / "cache/registry_index.sqlite");
    (void)registry::build_full_index(*b.idx, noop);
  }
  return b;
}

void BM_IncrementalUnchanged(benchmark::State& st) {
  auto& b = built(st.range(0));
  for (auto _ : st)
    benchmark::DoNotOptimize(registry::incremental_update(*b.idx, noop));
}

void BM_IncrementalOneChanged(benchmark::State& st) {
  auto& b = built(st.range(0));
  fs::path note = b.vault / "Registry/me/photos/2015/n0.md";
  if (!fs::exists(note)) note = first_note(vault_walk::photos_dirs(b.vault / "Registry")[0]);
  int64_t t = 0;
  for (auto _ : st) {
    fs::last_write_time(note, fs::file_time_type::clock::now() + std::chrono::seconds(++t));
    benchmark::DoNotOptimize(registry::incremental_update(*b.idx, noop));
  }
}

void BM_SingleUpsert(benchmark::State& st) {
  auto& b = built(st.range(0));
  fs::path note = first_note(vault_walk::voice_dirs(b.vault / "Registry")[0]);
  for (auto _ : st)
    benchmark::DoNotOptimize(registry::upsert_item(*b.idx, note));
}

/// The same note with its transcript changed before each write (the file
/// write is not timed): the full-text entries are replaced every time.
void BM_SingleUpsertNewText(benchmark::State& st) {
  auto& b = built(st.range(0));
  fs::path note = first_note(vault_walk::voice_dirs(b.vault / "Registry")[0]);
  std::string original = file_text::read_all(note).value_or(std::string());
  std::string changed = original;
  if (size_t at = changed.find("transcription: \""); at != std::string::npos)
    changed.insert(at + 16, "harbour ");
  bool flip = false;
  for (auto _ : st) {
    st.PauseTiming();
    std::ofstream(note, std::ios::binary | std::ios::trunc)
        << ((flip = !flip) ? changed : original);
    st.ResumeTiming();
    benchmark::DoNotOptimize(registry::upsert_item(*b.idx, note));
  }
  std::ofstream(note, std::ios::binary | std::ios::trunc) << original;
  (void)registry::upsert_item(*b.idx, note);
}

/// How long a reader of the daemon's own connection (an item count, as a
/// status request makes it) waits at most while a full rebuild runs, and how
/// many reads it completes meanwhile.
void BM_ReaderWaitDuringRebuild(benchmark::State& st) {
  auto& b = built(st.range(0));
  for (auto _ : st) {
    std::atomic<bool> done{false};
    double longest_ms = 0;
    uint64_t reads = 0;
    std::thread reader([&] {
      while (!done) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(registry::count_items(*b.idx));
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        ++reads;
      }
    });
    (void)registry::build_full_index(*b.idx, noop);
    done = true;
    reader.join();
    st.counters["longest_read_wait_ms"] = longest_ms;
    st.counters["reads_during_rebuild"] = static_cast<double>(reads);
  }
}

void BM_FullText(benchmark::State& st) {
  auto& b = built(st.range(0));
  for (auto _ : st)
    benchmark::DoNotOptimize(registry::search_text(*b.idx, "sunset garden", 50));
}

// ---- side by side, each run in a child process of its own ---------------------
// Every figure below comes from a fresh child (fork), so that its peak
// resident memory is its own: the parent reads it from wait4. Run in one
// program, one after another, on the same vault.

struct ChildFigures {
  double wall_s = 0, cpu_s = 0, peak_mb = 0;
  /// A value the child reports (resident memory after a pass, in MB).
  double reported = 0;
};

double resident_mb() {
  std::string statm = file_text::read_all("/proc/self/statm").value_or("0 0");
  long pages = std::strtol(statm.c_str() + statm.find(' ') + 1, nullptr, 10);
  return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

/// Runs `body` in a child with the daemon's heap and SQLite settings; the
/// child writes the value `body` answers.
ChildFigures in_child(const std::function<double()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    heap::keep_freed_heap_small();
    registry::configure_sqlite();
    double value = body();
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildFigures out;
  (void)!::read(fds[0], &out.reported, sizeof out.reported);
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  out.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return out;
}

void report(benchmark::State& st, const ChildFigures& f) {
  st.SetIterationTime(f.wall_s);
  st.counters["wall_s"] = f.wall_s;
  st.counters["cpu_s"] = f.cpu_s;
  st.counters["peak_mb"] = f.peak_mb;
}

fs::path side_index(size_t n) {
  return make_vault(n, 7) / "cache-side/registry_index.sqlite";
}

/// The full rebuild of a new index file (wall_s includes opening the file
/// and the secondary indexes built after the rebuild has answered:
/// then_indexes_s).
void BM_Side_Rebuild(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  for (auto _ : st) {
    fs::remove_all(side_index(st.range(0)).parent_path());
    auto f = in_child([&] {
      auto idx = *registry::open(v / "Registry", side_index(st.range(0)));
      auto start = std::chrono::steady_clock::now();
      (void)registry::build_full_index(idx, noop);
      double rebuilt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (void)registry::complete_indexes(idx);
      double then = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "  rebuild answered in %.2f s, the remaining indexes built by %.2f s\n",
                   rebuilt, then);
      return then - rebuilt;
    });
    report(st, f);
    st.counters["then_indexes_s"] = f.reported;
  }
}

/// The naive single-threaded indexer (bench/naive_indexer.py: PyYAML with
/// libyaml, sqlite3 FTS5) on the same vault.
void BM_Side_NaivePython(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  std::string script = fs::path(QM_BENCH_DIR) / "naive_indexer.py";
  std::string registry = (v / "Registry").string(), out = (v / "naive.sqlite").string();
  for (auto _ : st)
    report(st, in_child([&]() -> double {
             ::execlp("python3", "python3", script.c_str(), registry.c_str(), out.c_str(), nullptr);
             ::_exit(127);
           }));
}

/// The floor: every note read once with plain open/read on all cores (the
/// fastest reader), not through the program's own path.
void BM_Side_ReadEveryNote(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  for (auto _ : st)
    report(st, in_child([&] {
             std::vector<fs::path> files;
             for (auto it = fs::recursive_directory_iterator(v / "Registry");
                  it != fs::recursive_directory_iterator(); ++it)
               if (it->is_regular_file() && it->path().extension() == ".md")
                 files.push_back(it->path());
             std::atomic<uint64_t> bytes{0};
             tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
               char buf[65536];
               int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
               if (fd < 0) return;
               ssize_t n;
               while ((n = ::read(fd, buf, sizeof buf)) > 0)
                 bytes += static_cast<uint64_t>(n);
               ::close(fd);
             });
             return static_cast<double>(bytes.load());
           }));
}

/// One pass with nothing changed on the index that BM_Side_Rebuild made;
/// also reports the resident memory after the pass (what an idle daemon
/// keeps of it) and the CPU seconds it costs (one pass a minute).
void BM_Side_UnchangedPass(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  for (auto _ : st) {
    auto f = in_child([&] {
      auto idx = *registry::open(v / "Registry", side_index(st.range(0)));
      double before = resident_mb();
      auto start = std::chrono::steady_clock::now();
      (void)registry::incremental_update(idx, noop);
      double pass_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      std::fprintf(stderr, "  unchanged pass: %.1f ms, resident %.1f MB before, %.1f MB after\n",
                   pass_ms, before, resident_mb());
      return pass_ms;
    });
    report(st, f);
    st.counters["pass_ms"] = f.reported;
  }
}

double cpu_seconds_so_far() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

/// The watch loop's own idle cost: the notes watched for a minute with
/// nothing changed and asked once a second whether anything did (the loop
/// asks once a minute), plus a sixtieth of one unchanged pass (the walk it
/// makes once an hour all the same). Answers CPU seconds a minute.
void BM_Side_WatchLoopIdle(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  for (auto _ : st) {
    auto f = in_child([&] {
      auto idx = *registry::open(v / "Registry", side_index(st.range(0)));
      double start = cpu_seconds_so_far();
      auto changes = note_changes::NoteChanges::watch(v / "Registry");
      if (!changes) return -1.0;
      (void)(*changes)->take_changes();
      double watch_start_cpu = cpu_seconds_so_far() - start;
      start = cpu_seconds_so_far();
      int reported = 0;
      for (int second = 0; second < 60; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        reported += (*changes)->take_changes() ? 1 : 0;
      }
      double quiet_minute_cpu = cpu_seconds_so_far() - start;
      start = cpu_seconds_so_far();
      (void)registry::incremental_update(idx, noop);
      double pass_cpu = cpu_seconds_so_far() - start;
      std::fprintf(stderr,
                   "  watch loop idle: watching began with %.3f CPU-s; a quiet minute %.4f CPU-s "
                   "(%d changes reported); one unchanged pass %.3f CPU-s; resident %.1f MB\n",
                   watch_start_cpu, quiet_minute_cpu, reported, pass_cpu, resident_mb());
      return quiet_minute_cpu + pass_cpu / 60;
    });
    report(st, f);
    st.counters["idle_cpu_s_per_min"] = f.reported;
  }
}

/// 10,000 notes changed (their times moved), then one pass.
void BM_Side_TenThousandChanged(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  std::vector<fs::path> notes;
  for (auto it = fs::recursive_directory_iterator(v / "Registry");
       it != fs::recursive_directory_iterator() && notes.size() < 10000; ++it)
    if (it->is_regular_file() && it->path().extension() == ".md") notes.push_back(it->path());
  static int64_t shift = 0;
  ++shift;
  for (const auto& note : notes)
    fs::last_write_time(note, fs::last_write_time(note) + std::chrono::seconds(shift));
  for (auto _ : st)
    report(st, in_child([&] {
             auto idx = *registry::open(v / "Registry", side_index(st.range(0)));
             (void)registry::incremental_update(idx, noop);
             return 0.0;
           }));
}

/// 10,000 notes edited (a new caption each: their rows and full-text
/// entries change), then one pass.
void BM_Side_TenThousandEdited(benchmark::State& st) {
  fs::path v = make_vault(st.range(0), 7);
  std::vector<fs::path> notes;
  for (auto it = fs::recursive_directory_iterator(v / "Registry");
       it != fs::recursive_directory_iterator() && notes.size() < 10000; ++it)
    if (it->is_regular_file() && it->path().extension() == ".md" &&
        it->path().native().find("/voice/") == std::string::npos)
      notes.push_back(it->path());
  // A caption no earlier run wrote.
  const auto edit = std::chrono::system_clock::now().time_since_epoch().count();
  for (const auto& note : notes) {
    std::string text;
    {
      std::ifstream in(note);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto at = text.find("\ncaption: ");
    if (at == std::string::npos) continue;
    auto end = text.find('\n', at + 1);
    text.replace(at, end - at, fmt::format("\ncaption: Edited {} time {}", note.filename().string(), edit));
    std::ofstream(note, std::ios::trunc) << text;
    fs::last_write_time(note, fs::last_write_time(note) + std::chrono::seconds(1));
  }
  for (auto _ : st)
    report(st, in_child([&] {
             auto idx = *registry::open(v / "Registry", side_index(st.range(0)));
             (void)registry::incremental_update(idx, noop);
             return 0.0;
           }));
}

}  // namespace

BENCHMARK(BM_Side_ReadEveryNote)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Side_Rebuild)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(300000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Side_NaivePython)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Side_UnchangedPass)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Side_WatchLoopIdle)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Side_TenThousandChanged)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Side_TenThousandEdited)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Floor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FullRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FullRebuildNewFile)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IncrementalUnchanged)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IncrementalOneChanged)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SingleUpsert)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleUpsertNewText)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderWaitDuringRebuild)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FullText)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
