// An incremental import of 100 new entries into a source that already holds
// QM_BENCH_BREADCRUMB_ENTRIES (1,000,000 by default), as a sync does it: the
// merge streams the source's data.json, adds what is new and rewrites it
// with the touched day notes, then the index replaces the source's rows.
// Each run is a child process, so that its peak memory is its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "services/importers/importers.hpp"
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
    // Written by a child, so that the runs' children do not inherit the
    // memory it took.
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<importers::BreadcrumbEntry> all;
      for (std::size_t i = 0; i < entry_count(); ++i)
        all.push_back(entry(i));
      if (!importers::write_entries(std::move(all), {}, source, folders, "git",
                                    importers::Merge::Replace))
        ::_exit(1);
      // The source's rows as the last sync left them.
      auto index = registry::open(folders.registry_dir, root / "index.sqlite");
      ::_exit(index && registry::index_time_log_file(*index, importers::data_file(folders.notes_dir, source.id))
                  ? 0
                  : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ~Vault() { fs::remove_all(root); }
};

// Argument 0: the merge alone; 1: the merge and the index step.
void BM_AddHundredNewEntries(benchmark::State& state) {
  static Vault vault;
  const bool with_index = state.range(0) == 1;
  // Shared by both runs: each batch is new to the file.
  static std::size_t next = entry_count();
  double peak = 0;
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<importers::BreadcrumbEntry> batch;
      for (std::size_t i = 0; i < 100; ++i)
        batch.push_back(entry(next + i));
      auto written = importers::write_entries(std::move(batch), {}, vault.source, vault.folders,
                                              "git", importers::Merge::ByEntry);
      if (!written) ::_exit(1);
      if (!with_index) ::_exit(0);
      auto index = registry::open(vault.folders.registry_dir, vault.root / "index.sqlite");
      if (!index) ::_exit(2);
      auto indexed = registry::index_time_log_file(
          *index, importers::data_file(vault.folders.notes_dir, vault.source.id));
      ::_exit(indexed && *indexed == next + 100 ? 0 : 3);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (status != 0) state.SkipWithError("the merge or the index step failed");
    next += 100;
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["entries"] = static_cast<double>(entry_count());
}

BENCHMARK(BM_AddHundredNewEntries)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
