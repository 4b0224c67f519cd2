// Photo captions through the GPU dispatch loop, against the model server
// stand-in:
// - N pending photos (100, then 1,000) captioned by the real loop with the
//   real caption worker, the caption scanner's part played by a top-up of at
//   most 20 pending photos from the registry index whenever fewer wait;
// - the loop's own cost per job: the time between the end of one worker call
//   and the start of the next (taking the request, the heartbeat, the log
//   line, the configuration load, the index update of the note, the job
//   record), so the stand-in's answer and the caption worker are left out;
//   as wall time and as the loop thread's processor time;
// - voice memos that become pending while a caption runs (the whisper
//   scanner's two priorities: High for an imported memo, Immediate for one
//   recorded in the application), the k-th at place k % 10 + 1 of the
//   caption model's streak: how many jobs each waited, counting the one
//   running, and how long, before the loop dispatched it;
// - peak RSS after each size, which must not grow with the number of photos,
//   and the resident memory after the 100th caption and after the last.
// BM_StandInAnswer is the stand-in's own answer for one caption (the model
// check and the description); BM_LoopStep times the loop's steps one by one.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "daemon/caption_scanner.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "daemon/gpu_scheduler_loop.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/vision_model_client.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "utils/base64.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/process.hpp"
#include "workers/caption_note.hpp"
#include "workers/caption_worker.hpp"
#include "workers/gpu_job.hpp"
#include "model_server_standin.hpp"

namespace {
namespace fs = std::filesystem;
using namespace qm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gpu_scheduler::Priority;
using gpu_scheduler::WorkType;
using gpu_scheduler_loop::JobOutcome;

constexpr std::uint16_t kPort = 21997;
constexpr std::string_view kModel = "moondream:1.8b";
// A voice memo becomes pending about every 45 captions.
constexpr std::uint64_t kMemoGap = 40;

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("qm-captions-bench-{}", ::getpid());
    fs::create_directories(d / "config");
    ::setenv("QM_CONFIG_DIR", (d / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", d.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
    ::setenv("HOME", d.c_str(), 1);
    auto config = app_config::default_app_config();
    config.quillmere_path = (d / "vault").string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    config.vlm_model = std::string(kModel);
    AppFeatures features;
    features.caption_photos = true;
    config.features = features;
    (void)config_service::save_config(config);
    return d;
  }();
  return dir;
}

fs::path registry() {
  return work_dir() / "vault" / "Registry";
}

double thread_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The resident memory now.
double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The stand-in, started once for the whole program.
struct StandIn {
  process::Child child = bench::start_model_server_standin(QM_STANDIN_OLLAMA, kPort);
  vision_model_client::VisionModelClient client = vision_model_client::ollama_backend(
      std::make_shared<const ollama_client::OllamaClient>(fmt::format("http://localhost:{}", kPort)));
};

StandIn& stand_in() {
  static StandIn server;
  return server;
}

// One test picture shared by every photo note (ffmpeg's test pattern).
const fs::path& picture() {
  static const fs::path file = [] {
    auto path = work_dir() / "files" / "photo.jpg";
    fs::create_directories(path.parent_path());
    auto made = process::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=96x64", "-frames:v", "1", path.string()});
    if (!made || !made->status.success()) std::abort();
    return path;
  }();
  return file;
}

fs::path photo_note(int i) {
  return registry() / "me" / "photos" / "2024" / fmt::format("{:02}", i % 12 + 1) /
         fmt::format("photo-{:05}.md", i);
}

std::string pending_photo_text(int i) {
  return fmt::format(
      "---\nstatus: pending\nvisual_status: pending\naudio_status: not_applicable\n"
      "media_type: photo\ncaptured_at: 2024-{:02}-{:02}T10:{:02}:{:02}Z\nsource_file: {}\n---\n"
      "# Photo\n",
      i % 12 + 1, i % 28 + 1, (i / 60) % 60, i % 60, picture().string());
}

class NullEmitter final : public EventEmitter {
 public:
  void emit(std::string_view, nlohmann::json) override {}
};

struct MemoWait {
  Clock::time_point enqueued;
  std::uint64_t captions_started_at_enqueue = 0;
  bool immediate = false;
};

// What one run saw, filled in by the workers the loop calls.
struct Run {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::uint64_t captions_started = 0;
  std::uint64_t captions_done = 0;
  std::uint64_t caption_failures = 0;
  std::uint64_t next_memo_at = 25;  // the caption during which the next memo comes
  int memos_queued = 0;
  int memos_dispatched = 0;
  std::map<std::string, MemoWait> memos;
  // Per-kind waits: jobs (counting the one running) and milliseconds.
  std::vector<double> high_jobs, high_ms, immediate_jobs, immediate_ms;
  // The loop's own time between two worker calls.
  std::optional<Clock::time_point> last_worker_end;
  double loop_ns_total = 0;
  double loop_ns_max = 0;
  std::uint64_t gaps = 0;
  double worker_ns_total = 0;
  // Resident memory after the 100th caption and after the last one.
  double rss_after_100 = 0;
  double rss_at_end = 0;

  // The loop thread's own processor time, which a loaded machine does not
  // stretch the way it stretches wall time.
  double last_worker_end_cpu_ns = 0;
  double loop_cpu_ns_total = 0;

  void worker_started(Clock::time_point now) {
    const double cpu = thread_cpu_ns();
    if (last_worker_end) {
      double gap = std::chrono::duration<double, std::nano>(now - *last_worker_end).count();
      loop_ns_total += gap;
      loop_ns_max = std::max(loop_ns_max, gap);
      loop_cpu_ns_total += cpu - last_worker_end_cpu_ns;
      ++gaps;
    }
  }
  void worker_ended(Clock::time_point now) {
    last_worker_end = now;
    last_worker_end_cpu_ns = thread_cpu_ns();
  }
};

// The caption scanner's share: at most 20 pending photos queued that are
// neither waiting already nor the one being captioned.
void top_up(gpu_scheduler::GpuScheduler& queue, RegistrySlot& slot, const fs::path& running) {
  if (queue.vlm_waiting() >= caption_scanner::kQueuedPerPass) return;
  auto pending = caption_scanner::find_pending_visual_assets(registry(), slot);
  if (!pending) return;
  std::size_t queued = 0;
  const std::size_t looked_at = std::min(pending->size(), caption_scanner::kLookedAtPerPass);
  for (std::size_t i = 0; i < looked_at && queued < caption_scanner::kQueuedPerPass; ++i) {
    const auto& asset = (*pending)[i];
    if (asset.path == running || queue.is_queued(asset.path)) continue;
    queue.enqueue_request(asset.captured_at, std::string(kModel), asset.path, WorkType::Vlm,
                          Priority::Low);
    ++queued;
  }
}

// The second argument 0 leaves the index update of each captioned note out
// of the loop (the caption worker's wrapper does it instead), to tell the
// loop's bookkeeping from the index write.
void BM_CaptionLoop(benchmark::State& bench) {
  const int photos = static_cast<int>(bench.range(0));
  const bool index_in_loop = bench.range(1) != 0;
  auto scanner_slot = std::make_shared<RegistrySlot>();
  auto& server = stand_in();
  NullEmitter events;
  auto state = DaemonState::create();
  state->events = std::make_shared<NullEmitter>();

  for (auto _ : bench) {
    bench.PauseTiming();
    std::error_code ec;
    fs::remove_all(registry(), ec);
    for (int i = 0; i < photos; ++i) {
      fs::create_directories(photo_note(i).parent_path());
      std::ofstream(photo_note(i)) << pending_photo_text(i);
    }
    fs::remove(work_dir() / "index.sqlite", ec);
    {
      auto index = registry::open(registry(), work_dir() / "index.sqlite");
      if (!index) {
        bench.SkipWithError(index.error().display().c_str());
        return;
      }
      (void)registry::build_full_index(*index, [](std::uint32_t, const std::string&) {});
      scanner_slot->index = *index;
      std::unique_lock lock(state->registry->mutex);
      if (index_in_loop) state->registry->index = std::move(*index);
    }
    auto queue = gpu_scheduler::create();
    Run run;

    gpu_scheduler_loop::Workers workers;
    workers.caption = [&](const fs::path& note, const AppConfig& config) -> Result<nlohmann::json> {
      const auto start = Clock::now();
      std::uint64_t started = 0;
      {
        std::lock_guard lock(run.mutex);
        run.worker_started(start);
        started = ++run.captions_started;
      }
      // A voice memo becomes pending while this caption runs: the k-th one
      // at place k % 10 + 1 of the caption model's streak of ten, which
      // starts again after each memo; memos 10 to 19 are recordings made
      // in the application.
      std::optional<std::pair<fs::path, bool>> memo;
      {
        std::lock_guard lock(run.mutex);
        if (started == run.next_memo_at) {
          const int k = run.memos_queued;
          memo.emplace(registry() / "me" / "voice" / fmt::format("memo-{}.md", k), (k / 10) % 2 == 1);
          run.memos[memo->first.string()] = MemoWait{Clock::now(), started, memo->second};
          ++run.memos_queued;
          run.next_memo_at = 0;
        }
      }
      if (memo)
        queue->enqueue_request(std::nullopt, "whisper-base", memo->first, WorkType::Whisper,
                               memo->second ? Priority::Immediate : Priority::High);
      top_up(*queue, *scanner_slot, note);
      auto status = caption_worker::caption_asset(note, config.vlm_model, server.client, events,
                                                 caption_worker::kFallbackPhotoLinkPort);
      if (!index_in_loop) (void)registry::upsert_item(*scanner_slot->index, note);
      const auto end = Clock::now();
      std::lock_guard lock(run.mutex);
      run.worker_ns_total += std::chrono::duration<double, std::nano>(end - start).count();
      run.worker_ended(end);
      if (status)
        ++run.captions_done;
      else
        ++run.caption_failures;
      if (run.captions_started == 100) run.rss_after_100 = rss_mib();
      run.rss_at_end = rss_mib();
      run.done_cv.notify_all();
      return status;
    };
    workers.transcription = [&](const gpu_scheduler::GpuWorkRequest& request) {
      const auto now = Clock::now();
      std::lock_guard lock(run.mutex);
      run.worker_started(now);
      auto& memo = run.memos[request.asset_path.string()];
      const double jobs = static_cast<double>(run.captions_started - memo.captions_started_at_enqueue + 1);
      const double ms = std::chrono::duration<double, std::milli>(now - memo.enqueued).count();
      (memo.immediate ? run.immediate_jobs : run.high_jobs).push_back(jobs);
      (memo.immediate ? run.immediate_ms : run.high_ms).push_back(ms);
      ++run.memos_dispatched;
      // The next memo comes at place (k % 10) + 1 of a streak that begins
      // with the next caption.
      run.next_memo_at = run.captions_started + kMemoGap + static_cast<std::uint64_t>(run.memos_dispatched % 10) + 1;
      run.worker_ended(Clock::now());
      run.done_cv.notify_all();
      return JobOutcome::success();
    };
    workers.triage = [](const fs::path&, const AppConfig&) -> Status { return {}; };

    top_up(*queue, *scanner_slot, {});
    bench.ResumeTiming();
    std::jthread loop([&](std::stop_token stop) {
      gpu_scheduler_loop::gpu_dispatch_loop(*queue, workers, state, stop);
    });
    {
      std::unique_lock lock(run.mutex);
      bool finished = run.done_cv.wait_for(lock, 600s, [&] {
        return run.captions_done + run.caption_failures >= static_cast<std::uint64_t>(photos) &&
               run.memos_dispatched == run.memos_queued;
      });
      if (!finished) bench.SkipWithError("the loop did not finish in time");
    }
    loop.request_stop();
    loop.join();
    bench.PauseTiming();

    if (run.caption_failures != 0 ||
        run.captions_done != static_cast<std::uint64_t>(photos)) {
      bench.SkipWithError(
          fmt::format("{} captions done, {} failed", run.captions_done, run.caption_failures)
              .c_str());
    }
    auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    auto max = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    const double jobs = static_cast<double>(run.gaps);
    bench.counters["loop_us_per_job"] = jobs ? run.loop_ns_total / jobs / 1e3 : 0;
    bench.counters["loop_us_max"] = run.loop_ns_max / 1e3;
    bench.counters["loop_cpu_us_per_job"] = jobs ? run.loop_cpu_ns_total / jobs / 1e3 : 0;
    bench.counters["worker_ms_per_caption"] =
        run.worker_ns_total / static_cast<double>(run.captions_started) / 1e6;
    bench.counters["memos"] = run.memos_dispatched;
    bench.counters["immediate_wait_jobs_max"] = max(run.immediate_jobs);
    bench.counters["immediate_wait_ms_max"] = max(run.immediate_ms);
    bench.counters["high_wait_jobs_mean"] = mean(run.high_jobs);
    bench.counters["high_wait_jobs_max"] = max(run.high_jobs);
    bench.counters["high_wait_ms_max"] = max(run.high_ms);
    bench.counters["peak_rss_mib"] = peak_rss_mib();
    bench.counters["rss_mib_after_100"] = run.rss_after_100;
    bench.counters["rss_mib_at_end"] = run.rss_at_end;
    {
      std::unique_lock lock(state->registry->mutex);
      state->registry->index.reset();
      scanner_slot->index.reset();
    }
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_CaptionLoop)
    ->ArgNames({"photos", "index_in_loop"})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The stand-in's answer for one caption: the model list and the description
// of the same picture the loop sends.
void BM_StandInAnswer(benchmark::State& bench) {
  auto& server = stand_in();
  auto encoded = base64::encode(file_text::read_all(picture()).value_or(""));
  for (auto _ : bench) {
    auto listed = vision_model_client::list_models(server.client);
    auto text = vision_model_client::describe_image(server.client, kModel, encoded,
                                           caption_worker::kPhotoPrompt);
    if (!listed || !text) bench.SkipWithError("the stand-in did not answer");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StandInAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop's own steps around one caption, one at a time, on a captioned
// note of a 1,000-row index: the configuration load of the caption
// dispatch, the index update of the note, the job record (which reads the
// note for its preview), and taking a request from a queue of twenty.
void BM_LoopStep(benchmark::State& bench) {
  auto state = DaemonState::create();
  state->events = std::make_shared<NullEmitter>();
  std::error_code ec;
  fs::remove_all(registry(), ec);
  fs::remove(work_dir() / "index.sqlite", ec);
  for (int i = 0; i < 1000; ++i) {
    fs::create_directories(photo_note(i).parent_path());
    std::ofstream(photo_note(i)) << pending_photo_text(i);
  }
  const auto note = photo_note(0);
  std::ofstream(note) << "---\nstatus: done\nvisual_status: done\naudio_status: not_applicable\n"
                         "media_type: photo\ncaption: A landscape picture, mostly blue and green.\n"
                         "---\n# Photo Memory\n";
  {
    auto index = registry::open(registry(), work_dir() / "index.sqlite");
    if (!index) return bench.SkipWithError(index.error().display().c_str());
    (void)registry::build_full_index(*index, [](std::uint32_t, const std::string&) {});
    state->registry->index = std::move(*index);
  }
  gpu_scheduler::GpuWorkRequest request;
  request.work_type = WorkType::Vlm;
  request.model_name = std::string(kModel);
  request.asset_path = note;
  request.enqueued_at = Clock::now();
  gpu_scheduler_loop::CaptionBreaker breaker;
  auto queue = gpu_scheduler::create();
  const auto step = bench.range(0);
  for (auto _ : bench) {
    switch (step) {
      case 0:
        benchmark::DoNotOptimize(config_service::load_config());
        break;
      case 1:
        gpu_job::update_index_for_file(*state->registry, *state->events, note);
        break;
      case 2:
        gpu_scheduler_loop::record_job(request, JobOutcome::success(), breaker, state.get());
        break;
      case 3:
        bench.PauseTiming();
        while (queue->vlm_waiting() < caption_scanner::kQueuedPerPass)
          queue->enqueue_request(1, std::string(kModel), note, WorkType::Vlm, Priority::Low);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(queue->next_request());
        queue->finish_request();
        break;
    }
  }
  bench.SetLabel(std::array{"config load", "index update", "job record", "next request"}[step]);
}
BENCHMARK(BM_LoopStep)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
