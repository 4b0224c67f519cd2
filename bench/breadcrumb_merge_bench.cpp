// An incremental import of 100 new entries into a source that already holds
// QM_BENCH_BREADCRUMB_ENTRIES (1,000,000 by default): the merge reads the
// source's data.json, adds what is new and rewrites it with the touched day
// notes. Each run is a child process, so that its peak memory is its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "models/app_config.hpp"
#include "services/importers.hpp"
#include "utils/config_service.hpp"

namespace {
namespace fs = std::filesystem;
using namespace qm;

std::size_t entry_count() {
  const char* v = std::getenv("QM_BENCH_BREADCRUMB_ENTRIES");
  return v ? std::stoul(v) : 1000000;
}

importers::BreadcrumbEntry entry(std::size_t i) {
  const std::int64_t ts = 946684800 + static_cast<std::int64_t>(i) * 600;
  return {ts,     "Git", "repo", importers::day_text_at(ts, 0), 0, fmt::format("commit {}", i),
          "+0000"};
}

struct Vault {
  fs::path root = fs::temp_directory_path() / "qm-bench-breadcrumbs";
  importers::Folders folders{root / "vault" / "Registry", root / "vault" / "Notes"};
  BreadcrumbSource source{"bench", "me",        "", true, BreadcrumbGitLogFile{"", "repo"},
                          "Bench", std::nullopt};

  Vault() {
    fs::remove_all(root);
    fs::create_directories(root / "config");
    ::setenv("QM_CONFIG_DIR", (root / "config").c_str(), 1);
    auto config = app_config::default_app_config();
    config.quillmere_path = (root / "vault").string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    (void)config_service::write_config_file(config);
    std::vector<importers::BreadcrumbEntry> all;
    for (std::size_t i = 0; i < entry_count(); ++i)
      all.push_back(entry(i));
    (void)importers::write_entries(std::move(all), {}, source, folders, "git",
                                   importers::Merge::Replace);
  }
  ~Vault() { fs::remove_all(root); }
};

void BM_AddHundredNewEntries(benchmark::State& state) {
  static Vault vault;
  std::size_t next = entry_count();
  double peak = 0;
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<importers::BreadcrumbEntry> batch;
      for (std::size_t i = 0; i < 100; ++i)
        batch.push_back(entry(next + i));
      auto written = importers::write_entries(std::move(batch), {}, vault.source, vault.folders,
                                              "git", importers::Merge::ByEntry);
      ::_exit(written ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (status != 0) state.SkipWithError("the merge failed");
    next += 100;
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["entries"] = static_cast<double>(entry_count());
}

BENCHMARK(BM_AddHundredNewEntries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
