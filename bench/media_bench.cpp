// Media figures: the media watcher's first scan of a folder of photos (time
// and the peak memory of the scan), the same scan side by side with the
// exiv2 program reading the same photos, and photo previews through the running
// daemon (median and 95th percentile for a JPEG and a HEIC, and a grid of
// 50 previews asked for at once), with the peak memory of the daemon and
// the ffmpeg runs it starts, and previews side by side with vipsthumbnail
// on the same camera JPEGs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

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

// SQLite set up as the daemon sets it up at start, before any connection.
[[maybe_unused]] const bool kSqliteConfigured = (qm::registry::configure_sqlite(), true);
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A line per note on the terminal would be measured with the scan.
[[maybe_unused]] const int kQuietLogs = ::setenv("QM_LOG", "warn", 0);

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

// Bytes this process has handed to write() and its kin so far.
std::uint64_t bytes_written_so_far() {
  std::ifstream in("/proc/self/io");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("wchar:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Runs a program with its output dropped; answers its peak resident memory
// in MiB, or a negative number when it failed.
double run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  // exiv2 answers 253 when a file has no metadata of a kind it was asked for.
  if (!WIFEXITED(status)) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The capture date text of photo `i`: eight photos a day from 2023-01-01.
std::string capture_date_of(int i) {
  using namespace std::chrono;
  const year_month_day day{sys_days(2023y / January / 1) + days(i / 8)};
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:00", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                     8 + i % 8, (i * 7) % 60);
}

// A camera photo's EXIF: capture date and offset, camera, position, turn.
fs::path make_camera_photo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v",
                  "1", path.string()});
  tool("exiv2", {"-Mset Exif.Photo.DateTimeOriginal Ascii 2024:05:01 10:00:00",
                 "-Mset Exif.Photo.DateTimeDigitized Ascii 2024:05:01 10:00:00",
                 "-Mset Exif.Photo.OffsetTimeOriginal Ascii +02:00",
                 "-Mset Exif.Image.Make Ascii Bench", "-Mset Exif.Image.Model Ascii Camera 1",
                 "-Mset Exif.Image.Orientation Short 1",
                 "-Mset Exif.GPSInfo.GPSLatitudeRef Ascii N",
                 "-Mset Exif.GPSInfo.GPSLatitude Rational 48/1 51/1 2400/100",
                 "-Mset Exif.GPSInfo.GPSLongitudeRef Ascii E",
                 "-Mset Exif.GPSInfo.GPSLongitude Rational 2/1 21/1 300/100", path.string()});
  return path;
}

// The first scan of `count` camera photos (a thousand a folder, each with a
// capture date of its own) against the exiv2 program printing every entry
// of the same files (`exiv2 -pa`, one run a folder, one after another),
// alternating. Time, peak memory of each, and the bytes the scan writes
// beyond the notes themselves (the index's log and its copy into the file).
void BM_FirstScanVsExiv2(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  const fs::path root = fs::path("/dev/shm") / fmt::format("qm-scan-bench-{}", ::getpid());
  fs::remove_all(root);
  const fs::path photos = root / "Pictures";
  const fs::path sample = make_camera_photo(root / "sample.jpg");
  std::string bytes;
  {
    std::ifstream in(sample, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string sample_date = "2024:05:01 10:00:00";
  std::vector<std::vector<std::string>> exiv2_runs;
  for (int i = 0; i < count; ++i) {
    const fs::path folder = photos / fmt::format("{:03}", i / 1000);
    if (i % 1000 == 0) {
      fs::create_directories(folder);
      exiv2_runs.push_back({"exiv2", "-pa"});
    }
    std::string photo = bytes;
    const std::string date = capture_date_of(i);
    for (auto at = photo.find(sample_date); at != std::string::npos;
         at = photo.find(sample_date, at))
      photo.replace(at, date.size(), date);
    const fs::path file = folder / fmt::format("IMG_{:05}.jpg", i);
    std::ofstream(file, std::ios::binary) << photo;
    exiv2_runs.back().push_back(file.string());
  }
  std::vector<double> scan_s, exiv2_s;
  double scan_peak = 0, scan_growth = 0, exiv2_peak = 0, written_per_note = 0;
  bool ok = true;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      for (const auto& run : exiv2_runs) {
        const double peak = run_quietly(run);
        ok = ok && peak >= 0;
        exiv2_peak = std::max(exiv2_peak, peak);
      }
      exiv2_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());

      const fs::path vault = root / "vault";
      fs::remove_all(vault);
      fs::remove(root / "index.sqlite");
      fs::remove(root / "index.sqlite-wal");
      fs::remove(root / "index.sqlite-shm");
      fs::create_directories(vault / "Registry");
      auto slot = std::make_shared<RegistrySlot>();
      slot->index = registry::open(vault / "Registry", root / "index.sqlite").value();
      reset_peak_rss();
      const double before = peak_rss_mib();
      const std::uint64_t written_before = bytes_written_so_far();
      start = Clock::now();
      media_watcher::Scanner scanner(vault / "Media", vault / "Registry", "me", std::string("me"),
                                     nullptr, slot, nullptr);
      const auto counts = scanner.scan({photos});
      scan_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      const std::uint64_t written = bytes_written_so_far() - written_before;
      ok = ok && counts.created == count;
      scan_peak = std::max(scan_peak, peak_rss_mib());
      scan_growth = std::max(scan_growth, peak_rss_mib() - before);
      std::uint64_t note_bytes = 0;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(vault / "Registry", ec), end; !ec && it != end;
           it.increment(ec))
        if (it->is_regular_file()) note_bytes += it->file_size();
      written_per_note = static_cast<double>(written - std::min(written, note_bytes)) / count;
      slot->publish(std::nullopt);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["scan_s"] = median(scan_s);
  state.counters["exiv2_s"] = median(exiv2_s);
  state.counters["ratio"] = median(scan_s) / median(exiv2_s);
  state.counters["scan_peak_rss_mib"] = scan_peak;
  state.counters["scan_rss_growth_mib"] = scan_growth;
  state.counters["exiv2_peak_rss_mib"] = exiv2_peak;
  state.counters["index_kib_written_per_note"] = written_per_note / 1024.0;
  if (!ok) state.SkipWithError("a scan or an exiv2 run failed");
  fs::remove_all(root);
}
BENCHMARK(BM_FirstScanVsExiv2)
    ->Args({3000, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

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
