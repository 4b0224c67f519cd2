// Media figures: the media watcher's first scan of a folder of photos (time
// and the peak memory of the scan), photo previews through the running
// daemon (median and 95th percentile for a JPEG and a HEIC, and a grid of
// 50 previews asked for at once), with the peak memory of the daemon and
// the ffmpeg runs it starts, and previews side by side with vipsthumbnail
// on the same camera JPEGs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <semaphore>
#include <thread>
#include <vector>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon_child.hpp"
#include "integrations/photo_facts.hpp"
#include "integrations/photo_preview.hpp"
#include "registry/index.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/jpeg_thumbnail.hpp"
#include "utils/process.hpp"
#include "workers/media_watcher.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool tool(const std::string& program, const std::vector<std::string>& args) {
  auto run = process::run(program, args);
  return run && run->status.success();
}

// A test-pattern JPEG of the given size with an EXIF capture date.
fs::path make_photo(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  tool("ffmpeg",
       {"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("testsrc=size={}x{}", width, height),
        "-frames:v", "1", path.string()});
  tool("exiv2", {"-Mset Exif.Photo.DateTimeOriginal Ascii 2024:05:01 10:00:00",
                 "-Mset Exif.Photo.OffsetTimeOriginal Ascii +02:00",
                 "-Mset Exif.Image.Make Ascii Bench", path.string()});
  return path;
}

// Peak resident memory since the last reset, in MiB.
double peak_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_FirstScan(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const fs::path root = fs::temp_directory_path() / fmt::format("qm-media-bench-{}", ::getpid());
  fs::remove_all(root);
  const fs::path photos = root / "Pictures";
  const fs::path sample = make_photo(root / "sample.jpg", 640, 480);
  // A thousand photos per folder, as a camera's import folders hold them.
  for (int i = 0; i < count; ++i) {
    const fs::path folder = photos / fmt::format("{:03}", i / 1000);
    if (i % 1000 == 0) fs::create_directories(folder);
    fs::copy_file(sample, folder / fmt::format("IMG_{:05}.jpg", i));
  }
  auto slot = std::make_shared<RegistrySlot>();
  fs::create_directories(root / "vault" / "Registry");
  slot->index = registry::open(root / "vault" / "Registry", root / "index.sqlite").value();
  for (auto _ : state) {
    reset_peak_rss();
    const double before = peak_rss_mib();
    media_watcher::Scanner scanner(root / "vault" / "Media", root / "vault" / "Registry", "me",
                                   std::string("me"), nullptr, slot, nullptr);
    auto counts = scanner.scan({photos});
    state.counters["created"] = counts.created;
    state.counters["scan_peak_rss_mib"] = peak_rss_mib();
    state.counters["scan_rss_growth_mib"] = peak_rss_mib() - before;
  }
  fs::remove_all(root);
}
BENCHMARK(BM_FirstScan)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

struct Latencies {
  double median_ms = 0, p95_ms = 0;
};
Latencies summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

double timed_get(std::uint16_t port, const std::string& target, bool& ok) {
  const auto start = Clock::now();
  auto reply = test::http_get(port, target);
  ok = ok && reply.status == 200;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory of a process and its children (the preview's ffmpeg runs),
// in MiB.
double tree_rss_mib(pid_t pid) {
  double total = bench::vm_rss_mib(pid);
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char kind = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &kind, &parent) == 2 && parent == pid)
      total += bench::vm_rss_mib(static_cast<pid_t>(std::stol(name)));
  }
  return total;
}

// The highest tree_rss_mib while it runs.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid)
      : thread_([this, pid](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), tree_rss_mib(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  double stop() {
    thread_.request_stop();
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<double> peak_{0};
  std::jthread thread_;
};

void BM_PhotoPreviews(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("qm-preview-bench-{}", ::getpid());
  fs::remove_all(root);
  auto env = bench::private_daemon_env(root);
  fs::create_directories(root / "vault");
  const fs::path photos = root / "Pictures";
  auto config = config_service::load_config().value();
  config.media_folders = std::vector<std::string>{photos.string()};
  (void)config_service::write_config_file(config);
  // A phone-sized JPEG and HEIC, and a grid of 50 camera JPEGs.
  const fs::path jpeg = make_photo(photos / "big.jpg", 4032, 3024);
  const fs::path heic = photos / "big.HEIC";
  tool("heif-enc", {"-q", "60", "-o", heic.string(), jpeg.string()});
  std::vector<fs::path> grid;
  const fs::path grid_sample = make_photo(root / "grid.jpg", 2048, 1536);
  for (int i = 0; i < 50; ++i) {
    grid.push_back(photos / "grid" / fmt::format("G_{:02}.jpg", i));
    fs::create_directories(grid.back().parent_path());
    fs::copy_file(grid_sample, grid.back());
  }
  process::SpawnOptions options;
  options.env = env;
  options.stderr_mode = process::Stdio::Pipe;
  auto child = process::spawn(QM_DAEMON_BIN, {"daemon", "--port", "0"}, options).value();
  std::string err;
  if (!bench::read_until(child, err, bench::kListening) ||
      !bench::read_until(child, err, bench::kWatching)) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  const auto port = static_cast<std::uint16_t>(
      std::stoi(err.substr(err.find(bench::kListening) + bench::kListening.size())));
  auto target = [](const fs::path& file) {
    return "/photos/" + *registry::derive_photo_uuid("photo", file.string());
  };
  // Wait for the watcher and the index.
  for (auto deadline = Clock::now() + std::chrono::minutes(2); Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    bool ok = true;
    timed_get(port, target(grid.back()), ok);
    timed_get(port, target(heic), ok);
    if (ok) break;
  }
  bool ok = true;
  for (auto _ : state) {
    std::vector<double> jpeg_ms, heic_ms, grid_ms;
    PeakSampler single(child.pid());
    for (int i = 0; i < 20; ++i) {
      jpeg_ms.push_back(timed_get(port, target(jpeg), ok));
      heic_ms.push_back(timed_get(port, target(heic), ok));
    }
    state.counters["single_peak_tree_mib"] = single.stop();
    PeakSampler grid_peak(child.pid());
    const auto start = Clock::now();
    std::vector<std::future<double>> at_once;
    for (const auto& file : grid)
      at_once.push_back(std::async(std::launch::async, [&, t = target(file)] {
        bool one = true;
        double ms = timed_get(port, t, one);
        return one ? ms : -1.0;
      }));
    for (auto& f : at_once) {
      double ms = f.get();
      ok = ok && ms >= 0;
      grid_ms.push_back(ms);
    }
    const double grid_wall =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["grid50_peak_tree_mib"] = grid_peak.stop();
    auto j = summarize(jpeg_ms), h = summarize(heic_ms), g = summarize(grid_ms);
    state.counters["jpeg_median_ms"] = j.median_ms;
    state.counters["jpeg_p95_ms"] = j.p95_ms;
    state.counters["heic_median_ms"] = h.median_ms;
    state.counters["heic_p95_ms"] = h.p95_ms;
    state.counters["grid50_median_ms"] = g.median_ms;
    state.counters["grid50_p95_ms"] = g.p95_ms;
    state.counters["grid50_wall_ms"] = grid_wall;
    state.counters["daemon_rss_mib"] = bench::vm_rss_mib(child.pid());
  }
  if (!ok) state.SkipWithError("a preview failed");
  (void)child.kill();
  fs::remove_all(root);
}
BENCHMARK(BM_PhotoPreviews)->Iterations(1)->Unit(benchmark::kSecond);

// Who makes a preview: this process, the vipsthumbnail program, or one
// ffmpeg run per preview as the previews were made before.
enum class PreviewMaker { InProcess, Vipsthumbnail, FfmpegRun };
constexpr PreviewMaker kPreviewMakers[] = {PreviewMaker::InProcess, PreviewMaker::Vipsthumbnail,
                                           PreviewMaker::FfmpegRun};
constexpr const char* kPreviewMakerNames[] = {"ours", "vips", "ffmpeg"};

// Twelve-megapixel JPEGs with a camera's grain (about 4.5 MB each) and
// EXIF, every other one turned; `count` files made of five distinct ones.
std::vector<fs::path> make_camera_photos(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<fs::path> distinct;
  for (int i = 0; i < 5; ++i) {
    distinct.push_back(folder / fmt::format("source_{}.jpg", i));
    tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                    fmt::format("testsrc2=size=4032x3024,noise=alls=10:allf=t:all_seed={}", i),
                    "-frames:v", "1", "-q:v", "2", distinct.back().string()});
    tool("exiv2", {"-Mset Exif.Photo.DateTimeOriginal Ascii 2024:05:01 10:00:00",
                   "-Mset Exif.Image.Make Ascii Bench",
                   fmt::format("-Mset Exif.Image.Orientation Short {}", i % 2 ? 6 : 1),
                   distinct.back().string()});
  }
  std::vector<fs::path> photos;
  for (int i = 0; i < count; ++i) {
    photos.push_back(folder / fmt::format("IMG_{:04}.jpg", i));
    fs::copy_file(distinct[static_cast<std::size_t>(i % 5)], photos.back());
  }
  return photos;
}

bool make_preview(PreviewMaker maker, const fs::path& photo, const fs::path& out) {
  switch (maker) {
    case PreviewMaker::InProcess:
      return photo_preview::thumbnail_jpeg(photo).has_value();
    case PreviewMaker::Vipsthumbnail:
      return tool("vipsthumbnail",
                  {photo.string(), "--size", "600x600", "-o", (out / "%s.jpg[Q=80]").string()});
    case PreviewMaker::FfmpegRun: {
      // As many at once as the previews allowed then.
      static std::counting_semaphore<> slots(
          static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u)));
      slots.acquire();
      auto size = photo_facts::pixel_size(photo);
      const int halvings =
          size ? jpeg_thumbnail::halvings(std::max(size->first, size->second), 600) : 0;
      const bool ok = ffmpeg::thumbnail(photo, halvings).has_value();
      slots.release();
      return ok;
    }
  }
  return false;
}

struct PreviewRun {
  double ms = 0, peak_mib = 0;
  bool ok = true;
};

// Makes the previews of `photos` at once (one thread each) and measures the
// wall time and the peak memory above the resident memory before: this
// process's high-water mark for previews made here, the sampled memory of
// this process and its children for programs.
PreviewRun run_previews(PreviewMaker maker, const std::vector<fs::path>& photos,
                        const fs::path& out) {
  PreviewRun run;
  const double before = bench::vm_rss_mib(::getpid());
  reset_peak_rss();
  std::optional<PeakSampler> sampler;
  if (maker != PreviewMaker::InProcess) sampler.emplace(::getpid());
  const auto start = Clock::now();
  std::vector<std::future<bool>> at_once;
  for (const auto& photo : photos)
    at_once.push_back(
        std::async(std::launch::async, [&, photo] { return make_preview(maker, photo, out); }));
  for (auto& done : at_once)
    run.ok = done.get() && run.ok;
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.peak_mib = (sampler ? sampler->stop() : peak_rss_mib()) - before;
  return run;
}

void BM_PreviewsAgainstVipsthumbnail(benchmark::State& state) {
  const fs::path root = fmt::format("/dev/shm/qm-preview-vips-bench-{}", ::getpid());
  fs::remove_all(root);
  const auto photos = make_camera_photos(root / "photos", 50);
  const fs::path out = root / "out";
  fs::create_directories(out);
  constexpr int kMakers = std::size(kPreviewMakers);
  for (auto _ : state) {
    // One at a time: each maker in turn, the order turning every round.
    std::vector<double> single_ms[kMakers], single_peak[kMakers];
    std::vector<double> fifty_ms[kMakers], fifty_peak[kMakers];
    bool ok = true;
    for (int round = 0; round < 15; ++round)
      for (int i = 0; i < kMakers; ++i) {
        const int m = (round + i) % kMakers;
        auto run =
            run_previews(kPreviewMakers[m], {photos[static_cast<std::size_t>(round % 5)]}, out);
        ok = ok && run.ok;
        single_ms[m].push_back(run.ms);
        single_peak[m].push_back(run.peak_mib);
      }
    for (int round = 0; round < 5; ++round)
      for (int i = 0; i < kMakers; ++i) {
        const int m = (round + i) % kMakers;
        auto run = run_previews(kPreviewMakers[m], photos, out);
        ok = ok && run.ok;
        fifty_ms[m].push_back(run.ms);
        fifty_peak[m].push_back(run.peak_mib);
      }
    if (!ok) state.SkipWithError("a preview failed");
    auto max_of = [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end());
    };
    for (int m = 0; m < kMakers; ++m) {
      const std::string name = kPreviewMakerNames[m];
      state.counters["single_" + name + "_ms"] = summarize(single_ms[m]).median_ms;
      state.counters["single_" + name + "_peak_mib"] = max_of(single_peak[m]);
      state.counters["fifty_" + name + "_ms"] = summarize(fifty_ms[m]).median_ms;
      state.counters["fifty_" + name + "_peak_mib"] = max_of(fifty_peak[m]);
    }
    for (int m : {0, 2}) {
      const std::string name = kPreviewMakerNames[m];
      state.counters["single_" + name + "_per_vips"] =
          summarize(single_ms[m]).median_ms / summarize(single_ms[1]).median_ms;
      state.counters["fifty_" + name + "_per_vips"] =
          summarize(fifty_ms[m]).median_ms / summarize(fifty_ms[1]).median_ms;
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_PreviewsAgainstVipsthumbnail)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qm
