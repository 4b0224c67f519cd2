// The vault repository at scale, side by side with the git program on the
// same repository of 100,000 small notes (under /dev/shm): status, the
// commit of 100 changed notes (CPU time) and the first commit of the whole
// vault (time and the size of .git afterwards). Each round runs our code and
// then git, alternating. The worker's cycle when nothing changed and the
// merge of two histories that both changed the same 1,000 notes follow.
// Each benchmark reports peak resident memory: ours is the process's VmHWM
// over the job (reset before it), git's the largest child's.
//
// The vaults are made once per run and removed at its end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "services/vault/vault_repo.hpp"
#include "services/vault/vault_sync.hpp"
#include "utils/file_text.hpp"
#include "utils/process.hpp"

extern char** environ;

namespace qm {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// What one run of the git program cost: wall time, CPU of the child and its
// peak resident memory.
struct Cost {
  double wall_ms = 0, cpu_ms = 0, peak_mib = 0;
  Cost& operator+=(const Cost& o) {
    wall_ms += o.wall_ms;
    cpu_ms += o.cpu_ms;
    peak_mib = std::max(peak_mib, o.peak_mib);
    return *this;
  }
};

double cpu_ms(const rusage& r) {
  return r.ru_utime.tv_sec * 1e3 + r.ru_utime.tv_usec / 1e3 + r.ru_stime.tv_sec * 1e3 +
         r.ru_stime.tv_usec / 1e3;
}

// Runs git on the vault with its output dropped; wait4 gives the child's own
// CPU time and peak (its automatic packing runs in the foreground).
Cost timed_git(const fs::path& dir, std::vector<std::string> args) {
  // GNU time tells git's own peak: a child's ru_maxrss also counts the
  // memory of the process it was started from.
  const fs::path peak_file = fs::temp_directory_path() / fmt::format("qm-git-peak-{}", ::getpid());
  std::vector<std::string> full{"time",
                                "-f",
                                "%M",
                                "-o",
                                peak_file.string(),
                                "git",
                                "-C",
                                dir.string(),
                                "-c",
                                "user.name=Bench",
                                "-c",
                                "user.email=b@example.com",
                                "-c",
                                "gc.autoDetach=false"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "time", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "git %s failed\n", args[0].c_str());
    std::abort();
  }
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  auto peak = file_text::read_all(peak_file);
  std::error_code ec;
  fs::remove(peak_file, ec);
  return {wall, cpu_ms(usage), peak ? std::stod(*peak) / 1024.0 : 0.0};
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

fs::path bench_root() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

// The vaults made by this run, removed when it ends (each 100,000-note one
// takes about 400 MB until packed).
struct MadeVaults {
  std::map<std::string, fs::path> dirs;
  ~MadeVaults() {
    std::error_code ec;
    for (const auto& [name, dir] : dirs)
      fs::remove_all(dir, ec);
  }
};
MadeVaults& made_vaults() {
  static MadeVaults vaults;
  return vaults;
}

// The notes of a vault of `count`, written once; committed by git unless
// `kind` is "files".
const fs::path& vault_of(std::size_t count, std::string_view kind = "committed") {
  auto& dir = made_vaults().dirs[fmt::format("{}-{}", kind, count)];
  if (!dir.empty()) return dir;
  dir = bench_root() / fmt::format("qm-vault-sync-bench-{}-{}-{}", kind, count, ::getpid());
  fs::remove_all(dir);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path file = dir / note_path(i);
    if (i % 1000 == 0) fs::create_directories(file.parent_path());
    write(file, note_text(i, "pending"));
  }
  if (kind == "files") return dir;
  git(dir, {"init", "-q", "-b", "main"});
  git(dir, {"add", "-A"});
  git(dir, {"-c", "gc.autoDetach=false", "commit", "-q", "-m", "seed"});
  return dir;
}

std::uint64_t peak_kib() {
  auto text = file_text::read_all("/proc/self/status");
  if (!text) return 0;
  auto at = text->find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoull(text->substr(at + 6));
}

// Starts a new peak for VmHWM (the kernel resets it on "5").
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Our side of a round: wall and CPU time of the calling thread's job and the
// process's peak over it.
template <class Job>
Cost ours(Job&& job) {
  reset_peak();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  job();
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  return {wall, cpu_ms(after) - cpu_ms(before), static_cast<double>(peak_kib()) / 1024.0};
}

void report(benchmark::State& state, const Cost& us, const Cost& them, int rounds,
            std::string_view measure) {
  const double n = rounds;
  const bool cpu = measure == "cpu";
  const double mine = (cpu ? us.cpu_ms : us.wall_ms) / n;
  const double theirs = (cpu ? them.cpu_ms : them.wall_ms) / n;
  state.counters["ours_ms"] = mine;
  state.counters["git_ms"] = theirs;
  state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
  state.counters["ours_peak_MiB"] = us.peak_mib;
  state.counters["git_peak_MiB"] = them.peak_mib;
}

// What a folder takes on disk, as du counts it (a loose object takes a
// whole block).
std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

void BM_StatusSideBySide(benchmark::State& state) {
  const auto& dir = vault_of(static_cast<std::size_t>(state.range(0)));
  auto repo = vault_repo::open(dir, GitProgram::Never);
  Cost us, them;
  int rounds = 0;
  for (auto _ : state) {
    us += ours([&] {
      auto status = vault_repo::status(*repo);
      if (!status || status->dirty != 0) state.SkipWithError("status");
    });
    them += timed_git(dir, {"status", "--porcelain"});
    ++rounds;
  }
  report(state, us, them, rounds, "wall");
}
BENCHMARK(BM_StatusSideBySide)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->UseRealTime();

// The worker's cycle on 100 changed notes (its status, then the commit)
// against `git add -A && git commit`, in CPU time.
void BM_CommitHundredSideBySide(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const auto& dir = vault_of(count);
  auto repo = vault_repo::open(dir, GitProgram::Never);
  std::size_t round = 0;
  Cost us, them;
  auto change = [&](std::size_t offset) {
    ++round;
    for (std::size_t i = 0; i < 100; ++i)
      write(dir / note_path((i * 97 + offset) % count), note_text(i, fmt::format("r{}", round)));
  };
  for (auto _ : state) {
    change(0);
    us += ours([&] {
      auto reading = vault_repo::read_changes(*repo);
      if (!reading || reading->paths.size() != 100) return state.SkipWithError("status");
      auto committed =
          vault_repo::commit_changes(*repo, *reading, vault_sync::commit_message(reading->paths));
      if (!committed || !*committed) state.SkipWithError("commit");
    });
    change(13);
    Cost git_round = timed_git(dir, {"add", "-A"});
    git_round += timed_git(dir, {"commit", "-q", "-m", "hundred"});
    them += git_round;
  }
  report(state, us, them, static_cast<int>(state.iterations()), "cpu");
}
BENCHMARK(BM_CommitHundredSideBySide)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The first commit of a whole vault: ours (open, the worker's reading and
// commit) against `git init && git add -A && git commit` with its automatic
// packing in the foreground; .git removed between rounds.
void BM_FirstCommitSideBySide(benchmark::State& state) {
  const auto& dir = vault_of(static_cast<std::size_t>(state.range(0)), "files");
  Cost us, them;
  double our_bytes = 0, git_bytes = 0;
  for (auto _ : state) {
    fs::remove_all(dir / ".git");
    us += ours([&] {
      auto repo = vault_repo::open(dir, GitProgram::Never);
      auto reading = vault_repo::read_changes(*repo);
      if (!reading) return state.SkipWithError("status");
      auto committed =
          vault_repo::commit_changes(*repo, *reading, vault_sync::commit_message(reading->paths));
      if (!committed || !*committed) state.SkipWithError("commit");
    });
    our_bytes += static_cast<double>(folder_bytes(dir / ".git"));
    fs::remove_all(dir / ".git");
    Cost git_round = timed_git(dir, {"init", "-q", "-b", "main"});
    git_round += timed_git(dir, {"add", "-A"});
    git_round += timed_git(dir, {"commit", "-q", "-m", "first"});
    them += git_round;
    git_bytes += static_cast<double>(folder_bytes(dir / ".git"));
  }
  const double n = static_cast<double>(state.iterations());
  report(state, us, them, static_cast<int>(n), "wall");
  state.counters["ours_cpu_ms"] = us.cpu_ms / n;
  state.counters["git_cpu_ms"] = them.cpu_ms / n;
  state.counters["ours_git_dir_MB"] = our_bytes / n / 1e6;
  state.counters["git_git_dir_MB"] = git_bytes / n / 1e6;
}
BENCHMARK(BM_FirstCommitSideBySide)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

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
