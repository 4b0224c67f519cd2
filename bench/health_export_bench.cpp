// Reading a generated health export (export.xml of QM_BENCH_HEALTH_MB, 100 by
// default, and the same file in a ZIP) against expat alone (xmlwf) and
// `xmllint --stream --noout` on the same file. Each read runs in a child
// process, so that its peak memory is its own (counter peak_rss_mib).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "services/importers/apple_health.hpp"
#include "utils/process.hpp"

namespace {
namespace fs = std::filesystem;
using namespace qm;

// The folder has a fixed name and is not removed at the end, so later runs find the generated
// exports again. The static makes the set-up happen once per process.
const fs::path& bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "qm-bench-health";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// In units of 1024 * 1024 bytes. The number is also part of the export's file names, so different
// sizes lie side by side.
std::size_t size_mb() {
  const char* v = std::getenv("QM_BENCH_HEALTH_MB");
  return v ? std::stoul(v) : 100;
}

// Records of a phone and a watch every few minutes, day after day.
const fs::path& export_xml() {
  static const fs::path file = [] {
    const fs::path f = bench_dir() / fmt::format("export-{}.xml", size_mb());
    // A file of this name is used as it is. After a change to the generator below, delete the old
    // one, or the change has no effect.
    if (fs::exists(f)) return f;
    std::FILE* out = std::fopen(f.c_str(), "wb");
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HealthData locale=\"en_SE\">\n", out);
    const std::size_t limit = size_mb() * 1024 * 1024;
    std::size_t written = 0;
    for (int day = 0; written < limit; ++day) {
      // Twelve months of 28 days make a year of 336, so every date exists. Day 340 becomes
      // 2001-01-05.
      const auto date =
          fmt::format("{:04}-{:02}-{:02}", 2000 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
      // A full day has 480 steps of two sources with two records each, 1,920 records. The limit is
      // checked at every step, so the last day may be cut short.
      for (int minute = 0; minute < 1440 && written < limit; minute += 3) {
        const auto at = fmt::format("{} {:02}:{:02}:00 +0100", date, minute / 60, minute % 60);
        const auto to = fmt::format("{} {:02}:{:02}:59 +0100", date, minute / 60, minute % 60);
        for (const char* source : {"Phone", "Watch"})
          written += static_cast<std::size_t>(std::fprintf(
              out,
              " <Record type=\"HKQuantityTypeIdentifierStepCount\" sourceName=\"%s\" "
              "unit=\"count\" creationDate=\"%s\" startDate=\"%s\" endDate=\"%s\" value=\"%d\"/>\n"
              " <Record type=\"HKQuantityTypeIdentifierHeartRate\" sourceName=\"%s\" "
              "unit=\"count/min\" creationDate=\"%s\" startDate=\"%s\" endDate=\"%s\" "
              "value=\"%d\"/>\n",
              source, at.c_str(), at.c_str(), to.c_str(), 10 + minute % 50, source, at.c_str(),
              at.c_str(), to.c_str(), 60 + minute % 40));
      }
    }
    // Written wherever the limit struck, so that the document is still well-formed.
    std::fputs("</HealthData>\n", out);
    std::fclose(out);
    return f;
  }();
  return file;
}

const fs::path& export_zip() {
  static const fs::path zip = [] {
    const fs::path z = bench_dir() / fmt::format("export-{}.zip", size_mb());
    if (!fs::exists(z)) {
      fs::create_directories(bench_dir() / "apple_health_export");
      // The copy in this folder is shared by all sizes, so one left from another size must be
      // overwritten.
      fs::copy_file(export_xml(), bench_dir() / "apple_health_export" / "export.xml",
                    fs::copy_options::overwrite_existing);
      process::RunOptions options;
      // zip stores the path as given, relative to this folder, so the entry is named
      // apple_health_export/export.xml.
      options.working_dir = bench_dir();
      (void)process::run("zip", {"-q", "-r", z.string(), "apple_health_export"}, options);
    }
    return z;
  }();
  return zip;
}

// Reads the export the way the import does: each day rendered, then let go.
std::size_t read_days(const fs::path& file) {
  // The count gives the caller a result to keep, so that the reading cannot be optimised away.
  std::size_t days = 0;
  (void)apple_health::for_each_day(file, [&](health_day::HealthDay) { ++days; });
  return days;
}

// Runs `work` in a child; answers its peak resident memory in MiB.
template <class Work>
double in_child(Work work) {
  // The child works on a copy of this process's memory: whatever `work` changes is lost when it
  // ends.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ending with _exit skips the exit handlers and the flushing of stdio buffers inherited from
    // the parent, which would otherwise be written twice.
    work();
    ::_exit(0);
  }
  int status = 0;
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would give the largest of all
  // children so far.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state, double peak_mib, std::uintmax_t bytes) {
  state.counters["peak_rss_mib"] = peak_mib;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_ReadExportXml(benchmark::State& state) {
  // Fetched before the loop, so that generating the export is not timed.
  const fs::path xml = export_xml();
  double peak = 0;
  for (auto _ : state)
    peak = in_child([&] { benchmark::DoNotOptimize(read_days(xml)); });
  report(state, peak, fs::file_size(xml));
}

void BM_ReadExportZip(benchmark::State& state) {
  const fs::path zip = export_zip();
  double peak = 0;
  for (auto _ : state)
    peak = in_child([&] { benchmark::DoNotOptimize(read_days(zip)); });
  // Bytes are those of the unpacked XML, not of the archive, so that the throughput compares with
  // the other benchmarks.
  report(state, peak, fs::file_size(export_xml()));
}

void run_tool(benchmark::State& state, const char* program, std::vector<const char*> args) {
  const fs::path xml = export_xml();
  double peak = 0;
  for (auto _ : state) {
    peak = in_child([&] {
      // These changes happen in the child's copy, so args starts unchanged in the next iteration.
      // {"--stream", "--noout"} becomes xmllint --stream --noout and the file.
      args.push_back(xml.c_str());
      args.insert(args.begin(), program);
      // execvp needs the closing null pointer. It returns only on failure, and the child then
      // exits with 127, as a shell does for an unknown command.
      args.push_back(nullptr);
      ::execvp(program, const_cast<char* const*>(args.data()));
      ::_exit(127);
    });
  }
  report(state, peak, fs::file_size(xml));
}

void BM_Xmlwf(benchmark::State& state) {
  // Checked before run_tool, which would first build the export.
  if (!process::find_in_path("xmlwf")) return state.SkipWithError("xmlwf is not installed");
  run_tool(state, "xmlwf", {});
}

void BM_XmllintStream(benchmark::State& state) {
  // With --stream the parser does not build the whole tree in memory, and --noout suppresses the
  // printed result.
  run_tool(state, "xmllint", {"--stream", "--noout"});
}

// Real time is needed in all four, since the work is done in a child and this process spends
// hardly any CPU time while it waits.
BENCHMARK(BM_ReadExportXml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadExportZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Xmlwf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
