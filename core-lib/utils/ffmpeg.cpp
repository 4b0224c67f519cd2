#include "utils/ffmpeg.hpp"

#include <chrono>
#include <vector>

#include "base/unicode.hpp"
#include "utils/process.hpp"

namespace qm::ffmpeg {
namespace fs = std::filesystem;

namespace {

// A probe or a frame of a broken file must not hold a worker for ever.
constexpr std::chrono::seconds kTimeLimit{60};

}  // namespace

Result<std::string> find_ffmpeg() {
  auto found = process::find_program("ffmpeg");
  if (!found) return fail("ffmpeg not found beside the daemon nor on PATH");
  return found->string();
}

std::optional<std::string> creation_time_in_report(std::string_view report) {
  while (!report.empty()) {
    auto end = report.find('\n');
    std::string_view line = unicode::trim_white_space(report.substr(0, end));
    report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
    if (!line.starts_with("creation_time")) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(unicode::trim_white_space(line.substr(colon + 1)));
    // ffmpeg writes "2024-05-01T10:00:00.000000Z"; a year before 1971 is a
    // container's zero date, not a capture time.
    if (value.size() < 20 || value[4] != '-' || value[10] != 'T' || value.compare(0, 4, "1971") < 0)
      continue;
    if (auto dot = value.find(".000000Z"); dot != std::string::npos) value.replace(dot, 8, "Z");
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> media_creation_time(const fs::path& media) {
  auto program = find_ffmpeg();
  if (!program) return std::nullopt;
  process::RunOptions options;
  options.time_limit = kTimeLimit;
  // Without an output ffmpeg only reports the input and ends with a failure.
  auto run = process::run(*program, {"-hide_banner", "-i", media.string()}, options);
  if (!run) return std::nullopt;
  return creation_time_in_report(run->stderr_text);
}

Result<std::string> frame_jpeg(const fs::path& input,
                               const std::optional<std::string>& video_filter) {
  const std::string program = QM_TRY(find_ffmpeg());
  std::vector<std::string> args{"-v", "error", "-i", input.string(), "-frames:v", "1"};
  if (video_filter) args.insert(args.end(), {"-vf", *video_filter});
  args.insert(args.end(), {"-q:v", "4", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
  process::RunOptions options;
  options.time_limit = kTimeLimit;
  auto run = process::run(program, args, options);
  if (!run) return fail("could not run ffmpeg: {}", run.error().display());
  if (run->status.success() && !run->stdout_text.empty()) return std::move(run->stdout_text);
  return fail("ffmpeg could not read {}: {}", unicode::path_to_utf8_lossy(input),
              unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
}

}  // namespace qm::ffmpeg
