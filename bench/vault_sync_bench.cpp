// The vault repository at scale: status and a commit of 100 changed notes in
// a 100,000-note vault, the worker's cycle when nothing changed, and the
// merge of two histories that both changed the same 1,000 notes. Each
// benchmark reports the process's peak resident memory (VmHWM) as well.
//
// The vault is made once per run under the temporary folder (about a
// minute for 100,000 notes).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "services/vault_repo.hpp"
#include "services/vault_sync.hpp"
#include "utils/file_text.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> full{
      "-C", dir.string(), "-c", "user.name=Bench", "-c", "user.email=b@example.com"};
  full.insert(full.end(), args.begin(), args.end());
  auto ran = process::run("git", full);
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "git %s failed: %s\n", args[0].c_str(),
                 ran ? ran->stderr_text.c_str() : "");
    std::abort();
  }
}

std::string note_text(std::size_t i, std::string_view status) {
  return fmt::format(
      "---\nstatus: {}\nmedia_type: photo\ncaptured_at: 2024-{:02}-{:02}T10:00:00Z\ncaption: photo number {}\n"
      "people:\n- Ann\n---\nA note about photo {}.\n",
      status, i % 12 + 1, i % 28 + 1, i, i);
}

fs::path note_path(std::size_t i) {
  return fs::path("Registry/me/media") / fmt::format("{:03}", i / 1000) /
         fmt::format("n{:06}.md", i);
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The vaults made by this run, removed when it ends (each 100,000-note one
// takes about 400 MB).
struct MadeVaults {
  std::map<std::size_t, fs::path> dirs;
  ~MadeVaults() {
    std::error_code ec;
    for (const auto& [count, dir] : dirs)
      fs::remove_all(dir, ec);
  }
};

// A committed vault of `count` notes, made once.
const fs::path& vault_of(std::size_t count) {
  static MadeVaults vaults;
  auto& made = vaults.dirs;
  auto& dir = made[count];
  if (!dir.empty()) return dir;
  dir = fs::temp_directory_path() / fmt::format("qm-vault-sync-bench-{}-{}", count, ::getpid());
  fs::remove_all(dir);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path file = dir / note_path(i);
    if (i % 1000 == 0) fs::create_directories(file.parent_path());
    write(file, note_text(i, "pending"));
  }
  git(dir, {"init", "-q", "-b", "main"});
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "seed"});
  return dir;
}

std::uint64_t peak_kib() {
  auto text = file_text::read_all("/proc/self/status");
  if (!text) return 0;
  auto at = text->find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoull(text->substr(at + 6));
}

void BM_Status(benchmark::State& state) {
  const auto& dir = vault_of(static_cast<std::size_t>(state.range(0)));
  auto repo = vault_repo::open(dir, GitProgram::Never);
  for (auto _ : state) {
    auto status = vault_repo::status(*repo);
    if (!status || status->dirty != 0) state.SkipWithError("status");
    benchmark::DoNotOptimize(status);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_Status)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CommitHundredChanged(benchmark::State& state) {
  const auto& dir = vault_of(static_cast<std::size_t>(state.range(0)));
  auto repo = vault_repo::open(dir, GitProgram::Never);
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (std::size_t i = 0; i < 100; ++i)
      write(dir / note_path(i * 97 % static_cast<std::size_t>(state.range(0))),
            note_text(i, round % 2 ? "done" : "failed"));
    state.ResumeTiming();
    auto paths = vault_repo::changed_paths(*repo);
    auto committed = vault_repo::commit_all(*repo, vault_sync::commit_message(*paths));
    if (!committed || !*committed || paths->size() != 100) state.SkipWithError("commit");
  }
  state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_CommitHundredChanged)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The worker on a quiet vault: every fast tick, CPU of the whole process
// divided by the ticks (the snapshot refresh, a status read, comes every
// twelfth tick and is part of the figure).
void BM_IdleCycle(benchmark::State& state) {
  const auto& dir = vault_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    vault_sync::WorkerInputs inputs;
    inputs.vault_root = dir;
    inputs.git_program = GitProgram::Never;
    inputs.timings.fast_tick = std::chrono::milliseconds(50);
    inputs.timings.slow_tick = std::chrono::hours(1);
    std::jthread worker([&](std::stop_token stop) { (void)vault_sync::run(inputs, stop); });
    // Let the start-up (status, watches) pass, then measure 120 ticks.
    std::this_thread::sleep_for(std::chrono::seconds(3 + state.range(0) / 20'000));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * 120));
    getrusage(RUSAGE_SELF, &after);
    worker.request_stop();
    worker.join();
    auto cpu = [](const rusage& r) {
      return r.ru_utime.tv_sec * 1e3 + r.ru_utime.tv_usec / 1e3 + r.ru_stime.tv_sec * 1e3 +
             r.ru_stime.tv_usec / 1e3;
    };
    state.counters["cpu_ms_per_tick"] = (cpu(after) - cpu(before)) / 120.0;
  }
  state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_IdleCycle)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Both histories changed the front matter of the same 1,000 notes (status
// on one side, caption on the other at the same line): every note goes
// through the merge policy.
void BM_MergeThousandEach(benchmark::State& state) {
  const auto& dir = vault_of(static_cast<std::size_t>(state.range(0)));
  static std::pair<std::string, std::string> heads;
  if (heads.first.empty()) {
    git(dir, {"checkout", "-q", "-b", "theirs"});
    for (std::size_t i = 0; i < 1000; ++i)
      write(dir / note_path(i * 7), note_text(i * 7, "failed"));
    git(dir, {"commit", "-qam", "theirs"});
    git(dir, {"checkout", "-q", "main"});
    git(dir, {"checkout", "-q", "-b", "ours"});
    for (std::size_t i = 0; i < 1000; ++i)
      write(dir / note_path(i * 7), note_text(i * 7, "done"));
    git(dir, {"commit", "-qam", "ours"});
    auto repo = vault_repo::open(dir, GitProgram::Never);
    heads.first = *vault_repo::head_commit(*repo);
    git(dir, {"checkout", "-q", "theirs"});
    heads.second = *vault_repo::head_commit(*repo);
    git(dir, {"checkout", "-q", "main"});
  }
  auto repo = vault_repo::open(dir, GitProgram::Never);
  for (auto _ : state) {
    auto merged = vault_repo::preview_merge(*repo, heads.first, heads.second);
    if (!merged || merged->entries.size() != 1000) state.SkipWithError("merge");
  }
  state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_MergeThousandEach)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm
