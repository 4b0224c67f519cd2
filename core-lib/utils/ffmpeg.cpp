/*
 * Runs ffmpeg as a child process and turns what it prints into results. A run first locates the
 * program through find_ffmpeg and then works under a time limit. Extraction writes a file,
 * frame_jpeg collects JPEG bytes from standard output, and the probes take the report from
 * standard error and search it as text. The report readers run nothing themselves, so they work on
 * any text handed to them.
 */
#include "utils/ffmpeg.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/log_gate.hpp"
#include "utils/process.hpp"

namespace qm::ffmpeg {
namespace fs = std::filesystem;

namespace {

// Fits the picture into a 600 by 600 box and keeps its shape: 4000x3000 becomes 600x450.
constexpr std::string_view kThumbnailFilter = "scale=600:600:force_original_aspect_ratio=decrease";
// The largest original JPEG that thumbnail() hands back whole when ffmpeg fails; a file of exactly
// this size still passes.
constexpr std::uintmax_t kJpegFallbackLimit = 4 * 1024 * 1024;
constexpr std::string_view kRmsPrefix = "lavfi.astats.Overall.RMS_level=";

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("ffmpeg");
  return l;
}

// Calls `on_line` for each line, line ends (and a carriage return) removed.
template <class OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
  // `on_line` answers true to stop the walk. Empty lines in the middle are passed on, but a final
  // newline does not produce an extra empty line.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (on_line(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Gives none for a name that is not valid UTF-8, so callers can put the text into log lines and
// messages unchanged.
std::optional<std::string> path_text(const fs::path& p) {
  if (!unicode::is_valid_utf8(p.native())) return std::nullopt;
  return p.string();
}

// from_chars stops at the first character it cannot use, so the end test is what refuses "1x".
// `out` has a meaning only when the answer is true.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  if (from + count > s.size()) return false;
  auto [end, ec] = std::from_chars(s.data() + from, s.data() + from + count, out);
  return ec == std::errc() && end == s.data() + from + count;
}

// The whole text must be a number: "1.5x" gives none. Infinities are ordinary answers here, so a
// caller that needs a finite value tests for it, as duration_in_report does.
std::optional<double> parse_double(std::string_view s) {
  if (s == "-inf") return -INFINITY;
  if (s == "inf") return INFINITY;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

Result<process::Output> run_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  process::RunOptions options;
  options.time_limit = limit;
  return process::run(program, args, options);
}

// The shared path of both extractions. `what` names the step in errors, and `done_line` is a
// format text filled with the input and then the output path.
Status extract(const fs::path& video, const fs::path& output, std::vector<std::string> middle,
               std::string_view what, std::string_view done_line,
               std::chrono::milliseconds limit) {
  const std::string program = QM_TRY(find_ffmpeg());
  auto input = path_text(video);
  if (!input) return fail("Invalid video path");
  auto out = path_text(output);
  if (!out) return fail("Invalid output path");
  // Order matters to ffmpeg, which applies options to the next file named: `middle` has to stand
  // after the input and before the output. "-y" overwrites an existing output instead of asking.
  std::vector<std::string> args{"-i", *input};
  args.insert(args.end(), middle.begin(), middle.end());
  args.insert(args.end(), {"-y", *out});
  auto run = run_ffmpeg(program, args, limit);
  if (!run) return fail("Failed to run ffmpeg at {}: {}", program, run.error().display());
  // Tested before the exit status, so that a stopped run carries the timed_out code and callers
  // can tell it from a run that failed by itself.
  if (run->timed_out)
    return fail(Error(fmt::format("ffmpeg {} exceeded {}s for {}", what,
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                                  *input),
                      std::make_error_code(std::errc::timed_out)));
  if (!run->status.success())
    return fail("ffmpeg {} failed: {}", what, unicode::to_utf8_lossy(run->stderr_text));
  logger()->info(fmt::runtime(done_line), *input, *out);
  return {};
}

// ffmpeg's report of an input (it ends with a failure status: no output named).
std::optional<std::string> probe_report(const std::vector<std::string>& args) {
  auto program = find_ffmpeg();
  if (!program) return std::nullopt;
  auto run = run_ffmpeg(*program, args, kProbeLimit);
  // The exit status is left out of this test because a complete report also comes with a failure
  // status. A file ffmpeg cannot open therefore still yields a text, one in which the readers find
  // nothing.
  if (!run || run->timed_out) return std::nullopt;
  return unicode::to_utf8_lossy(run->stderr_text);
}

}  // namespace

// The copy beside the executable wins over one in PATH. If the executable's own folder cannot be
// determined, that error is returned at once and PATH is not searched.
Result<std::string> find_ffmpeg() {
  const fs::path folder = QM_TRY(bundled_programs::executable_dir());
  if (auto bundled = bundled_programs::find_executable_in_dir(folder, "ffmpeg")) {
    if (log_gate::should_log("ffmpeg.bundled", *bundled))
      logger()->info("Using bundled ffmpeg from: {}", *bundled);
    return *bundled;
  }
  // Linux installs ffmpeg system-wide; it is the fallback to the bundled one.
  if (auto system = process::find_in_path("ffmpeg")) {
    const std::string found = unicode::path_to_utf8_lossy(*system);
    if (log_gate::should_log("ffmpeg.system", found))
      logger()->info("Using system ffmpeg from: {}", found);
    return found;
  }
  logger()->error("Bundled ffmpeg not found beside the executable in {}", folder.string());
  return fail("Bundled ffmpeg not found beside the executable in {}", folder.string());
}

// Writes 16 kHz mono audio with 16-bit samples, so each second takes 16000 * 2 = 32000 bytes. The
// limit is the caller's, as the time needed grows with the length of the video.
Status extract_audio(const fs::path& video, const fs::path& output,
                     std::chrono::milliseconds limit) {
  return extract(video, output, {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"},
                 "audio extraction", "Extracted video audio: {} -> {}", limit);
}

// Takes the first video frame only. On the "-q:v" scale lower numbers mean better quality.
Status extract_frame(const fs::path& video, const fs::path& output) {
  return extract(video, output, {"-vframes", "1", "-q:v", "2"}, "frame extraction",
                 "Extracted video frame: {} -> {}", kFrameLimit);
}

bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int year, month, day, hour, minute, second;
  // The shortest valid text, such as "2024-01-02T03:04:05Z", has 20 characters. Testing the size
  // first makes the fixed indexes valid.
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return false;
  // The range test lets any day from 1 upwards through; the calendar test refuses those the month
  // lacks, such as February 30.
  const auto ymd = std::chrono::year_month_day{std::chrono::year{year},
                                               std::chrono::month{static_cast<unsigned>(month)},
                                               std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == start) return false;
  }
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  int zh, zm;
  // An offset must have exactly the form "+02:00"; "+0200" and an empty zone are refused.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, zh) &&
         zone[3] == ':' && digits(zone, 4, 2, zm) && zh < 24 && zm < 60;
}

// The first line with a usable value wins, and a line with an unusable one does not end the
// search. The time is returned as text, with no conversion to another zone.
std::optional<std::string> creation_time_in_report(std::string_view report) {
  std::optional<std::string> found;
  for_each_line(report, [&](std::string_view raw) {
    std::string_view line = unicode::trim_white_space(raw);
    if (!line.starts_with("creation_time")) return false;
    // Only the first colon separates name from value; the later ones belong to the time.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string value(unicode::trim_white_space(line.substr(colon + 1)));
    if (value.size() < 2 || !(value.starts_with("19") || value.starts_with("20"))) return false;
    if (is_rfc3339(value)) {
      found = value;
      return true;
    }
    std::string changed = value;
    for (std::size_t at; (at = changed.find(".000000Z")) != std::string::npos;)
      changed.replace(at, 8, "Z");
    if (is_rfc3339(changed)) {
      found = changed;
      return true;
    }
    return false;
  });
  return found;
}

// "Duration: 00:01:23.45, start: 0.000000" is cut at the comma and split at the colons, giving 0 *
// 3600 + 1 * 60 + 23.45 = 83.45 seconds.
std::optional<double> duration_in_report(std::string_view report) {
  std::optional<double> found;
  for_each_line(report, [&](std::string_view raw) {
    std::string_view line = unicode::trim_white_space(raw);
    if (!line.starts_with("Duration:")) return false;
    std::string_view value = unicode::trim_white_space(line.substr(9));
    value = unicode::trim_white_space(value.substr(0, value.find(',')));
    std::vector<double> parts;
    while (true) {
      auto colon = value.find(':');
      auto number = parse_double(value.substr(0, colon));
      // A value such as "N/A" ends the search with no duration, rather than trying later lines.
      if (!number || !std::isfinite(*number)) return true;
      parts.push_back(*number);
      if (colon == std::string_view::npos) break;
      value.remove_prefix(colon + 1);
    }
    if (parts.size() == 3) found = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;  // only the first Duration line counts
  });
  return found;
}

// None covers an unusable path, a probe that did not run to its end and a file without the tag;
// only the last is logged here.
std::optional<std::string> media_creation_time(const fs::path& media) {
  auto input = path_text(media);
  if (!input) return std::nullopt;
  auto report = probe_report({"-i", *input});
  if (!report) return std::nullopt;
  auto found = creation_time_in_report(*report);
  if (found)
    logger()->debug("Probed creation_time from {}: {}", *input, *found);
  else
    logger()->debug("No creation_time metadata found in {}", *input);
  return found;
}

std::optional<double> probe_duration(const fs::path& media) {
  auto input = path_text(media);
  if (!input) return std::nullopt;
  auto report = probe_report({"-i", *input, "-hide_banner"});
  if (!report) return std::nullopt;
  return duration_in_report(*report);
}

bool report_has_audio(std::string_view report) {
  std::size_t at = 0;
  while ((at = report.find("Stream #", at)) != std::string_view::npos) {
    auto end = report.find('\n', at);
    // The search stays within the line of the stream, so an audio mark elsewhere in the report
    // does not count.
    auto line = report.substr(at, end == std::string_view::npos ? report.size() - at : end - at);
    if (line.find(": Audio: ") != std::string_view::npos) return true;
    // Steps past the 8 characters of "Stream #", so the next search cannot find the same place
    // again.
    at += 8;
  }
  return false;
}

// None means that the probe could not run or timed out. False means that no audio stream was
// listed, which includes a file ffmpeg could not open; a path that is not UTF-8 also answers
// false.
std::optional<bool> has_audio_stream(const fs::path& media) {
  auto input = path_text(media);
  if (!input) return false;
  auto report = probe_report({"-i", *input, "-hide_banner"});
  if (!report) return std::nullopt;
  return report_has_audio(*report);
}

Result<std::string> frame_jpeg(const fs::path& input,
                               const std::optional<std::string>& video_filter,
                               const std::vector<std::string>& input_options) {
  const std::string program = QM_TRY(find_ffmpeg());
  const std::string input_text = unicode::path_to_utf8_lossy(input);
  // With "-v error" standard error holds only error messages, which become the text of the failure
  // below. The input options must precede "-i" to act on the input, and the final "-" sends the
  // picture to standard output. Unlike extract(), this accepts a path that is not UTF-8: the lossy
  // text serves the messages alone.
  std::vector<std::string> args{"-v", "error"};
  args.insert(args.end(), input_options.begin(), input_options.end());
  args.insert(args.end(), {"-i", input.string(), "-frames:v", "1"});
  if (video_filter) args.insert(args.end(), {"-vf", *video_filter});
  args.insert(args.end(), {"-q:v", "4", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
  auto run = run_ffmpeg(program, args, kFrameLimit);
  if (!run) return fail("could not run ffmpeg: {}", run.error().display());
  if (run->timed_out)
    return fail("ffmpeg could not read {}: stopped after {}s", input_text, kFrameLimit.count());
  // ffmpeg can end successfully without having written a frame, so empty output counts as a
  // failure.
  if (run->status.success() && !run->stdout_text.empty()) return std::move(run->stdout_text);
  return fail("ffmpeg could not read {}: {}", input_text,
              unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
}

// The extension, in any letter case, picks the route: HEIC and HEIF take two passes through a
// temporary JPEG, JPEG may use a reduced decode, and everything else is scaled directly.
Result<std::string> thumbnail(const fs::path& path, int jpeg_lowres) {
  std::string ext = ascii::to_lower(path.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  const std::string filter(kThumbnailFilter);
  Result<std::string> result = fail("unreachable");
  if (ext == "heic" || ext == "heif") {
    // A failure returns here, before the temporary file exists, so nothing is left to remove.
    auto full = QM_TRY(frame_jpeg(path, std::nullopt));
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // Process id and clock reading together keep simultaneous calls from sharing a file name.
    const fs::path temp = fs::temp_directory_path() /
                          fmt::format("qm_thumb_{}_{}.jpg", ::getpid(), nanos > 0 ? nanos : 0);
    {
      // The enclosing block closes the stream, and so flushes it, before ffmpeg opens the file.
      std::ofstream out(temp, std::ios::binary);
      out.write(full.data(), static_cast<std::streamsize>(full.size()));
      if (!out) return fail("could not write {}: {}", temp.string(), std::strerror(errno));
    }
    // The result is stored rather than returned, so the temporary file is removed after a failed
    // second pass too.
    result = frame_jpeg(temp, filter);
    std::error_code ec;
    fs::remove(temp, ec);
  } else if ((ext == "jpg" || ext == "jpeg") && jpeg_lowres > 0) {
    // "-lowres" n decodes at 1/2^n of the size, which saves work on large pictures. It is capped
    // at 3, one eighth: 4000x3000 is decoded as 500x375 before the filter runs.
    result = frame_jpeg(path, filter, {"-lowres", std::to_string(std::min(jpeg_lowres, 3))});
  } else {
    result = frame_jpeg(path, filter);
  }
  // Only a JPEG can stand in for its own thumbnail, since callers expect JPEG bytes; for other
  // types ffmpeg's error is the answer.
  if (result || (ext != "jpg" && ext != "jpeg")) return result;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail("{}; and reading the file: {}", result.error().display(), std::strerror(errno));
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return fail("{}; and reading the file: {}", result.error().display(), ec.message());
  // An original above the limit is not returned; the caller gets ffmpeg's error instead.
  if (size > kJpegFallbackLimit) return result;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Gives one entry for each matching line, in output order. An unreadable value stays in its place
// as an error, so it neither shifts nor hides the levels around it, and "-inf" comes back as
// negative infinity.
std::vector<Result<double>> rms_levels(std::string_view output) {
  std::vector<Result<double>> levels;
  for_each_line(output, [&](std::string_view line) {
    if (!line.starts_with(kRmsPrefix)) return false;
    std::string_view value = unicode::trim_white_space(line.substr(kRmsPrefix.size()));
    if (auto number = parse_double(value))
      levels.emplace_back(*number);
    else
      levels.emplace_back(fail("invalid float literal: {}", value));
    return false;
  });
  return levels;
}

}  // namespace qm::ffmpeg
