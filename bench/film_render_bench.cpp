// Film figures: a 30-shot 1080x1920 film at 30 fps (stills, clips, cards
// and music) rendered end to end, its wall time beside the time its ffmpeg
// runs took by themselves (what the same steps cost run one after another
// from a script), and the peak memory of the rendering process with
// ffmpeg's own peak reported apart.
//
// Counters: wall_s, ffmpeg_s (the runs' own time), overhead_pct (what the
// renderer adds to them), self_peak_mb and ffmpeg_peak_mb (the largest
// child). Run it from a release build for the time; the dev build's
// sanitizers inflate this process's memory, not ffmpeg's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "records/film_records.hpp"
#include "services/films/film_render.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

class NoLibrary : public film_render::MediaSource {
 public:
  Result<fs::path> photo_file(std::string_view id, const fs::path&) const override {
    return fail("no library photo {}", id);
  }
  Result<fs::path> clip_file(std::string_view id, const fs::path&) const override {
    return fail("no library clip {}", id);
  }
};

bool make(const std::string& ffmpeg, std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  auto run = process::run(ffmpeg, args);
  return run && run->status.success();
}

double peak_mb(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ThirtyShotFilm(benchmark::State& state) {
  auto ffmpeg = ffmpeg::find_ffmpeg();
  if (!ffmpeg) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  const fs::path vault = fs::temp_directory_path() / fmt::format("qm-film-bench-{}", ::getpid());
  fs::create_directories(vault / "Media/bench");
  const fs::path media = vault / "Media/bench";
  bool ready = true;
  for (int i = 0; i < 4; ++i)
    ready = ready && make(*ffmpeg, {"-f", "lavfi", "-i",
                                    fmt::format("testsrc2=s=4032x3024:d=1,hue=h={}", i * 40),
                                    "-frames:v", "1", (media / fmt::format("still{}.jpg", i)).string()});
  ready = ready && make(*ffmpeg, {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=4", "-f",
                                  "lavfi", "-i", "sine=f=330:d=4", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-shortest",
                                  (media / "clip.mp4").string()});
  ready = ready && make(*ffmpeg, {"-f", "lavfi", "-i", "sine=f=220:d=120", "-af", "volume=0.3",
                                  (media / "music.wav").string()});
  if (!ready) {
    state.SkipWithError("could not make the inputs");
    return;
  }
  nlohmann::json shots = nlohmann::json::array();
  for (int i = 0; i < 30; ++i) {
    nlohmann::json shot;
    if (i % 5 == 4) {
      shot = {{"card", {{"title", fmt::format("Day {}", i / 5 + 1)}, {"lines", {"by the sea"}}}}};
    } else if (i % 5 == 2) {
      shot = {{"clip", "Media/bench/clip.mp4"}, {"sound", i % 10 == 2}, {"seconds", 2.5}};
    } else {
      shot = {{"file", fmt::format("Media/bench/still{}.jpg", i % 4)},
              {"caption", "An evening by the water"},
              {"transition", i % 3 == 0 ? "dissolve" : "cut"}};
    }
    shots.push_back(shot);
  }
  const nlohmann::json edl_json = {{"out", "Media/bench/film.mp4"},
                                   {"music", "Media/bench/music.wav"},
                                   {"end_line", "See you soon"},
                                   {"shots", shots}};
  auto edl = codec::from_value<film_records::Edl>(edl_json);
  if (!edl) {
    state.SkipWithError(edl.error().display().c_str());
    return;
  }
  const NoLibrary sources;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto report = film_render::render(vault, *edl, *ffmpeg, sources);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!report) {
      state.SkipWithError(report.error().display().c_str());
      break;
    }
    state.counters["wall_s"] = wall;
    state.counters["ffmpeg_s"] = report->ffmpeg_seconds;
    state.counters["overhead_pct"] =
        report->ffmpeg_seconds > 0 ? 100.0 * (wall - report->ffmpeg_seconds) / report->ffmpeg_seconds
                                   : 0;
    state.counters["film_s"] = report->seconds;
  }
  state.counters["self_peak_mb"] = peak_mb(RUSAGE_SELF);
  state.counters["ffmpeg_peak_mb"] = peak_mb(RUSAGE_CHILDREN);
  std::error_code ec;
  fs::remove_all(vault, ec);
}
BENCHMARK(BM_ThirtyShotFilm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace qm
