// The ffmpeg side of film rendering: what the installed ffmpeg can do, what a
// media file holds, the one runner of every step, the encoder settings, the
// chat copy and the move of finished files into place.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "services/films/film_render.hpp"
#include "utils/process.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

namespace {

// A render step may take long (a long film at full size); a hung ffmpeg
// still ends.
constexpr auto kStepLimit = std::chrono::hours(2);
constexpr std::size_t kErrorCharacters = 1200;

// The last `count` characters (code points) of a text.
std::string last_characters(const std::string& text, std::size_t count) {
  // Holds the byte offset at which each character begins, so the cut below cannot fall inside a
  // multi-byte character. A step of at least 1 keeps the loop moving where no valid sequence
  // starts.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    i += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, i));
  }
  if (starts.size() <= count) return text;
  return text.substr(starts[starts.size() - count]);
}

// The lines are views into the text, so the text must outlive them; callers keep it in a named
// string for that. A final newline adds no empty line: "a\nb\n" gives two lines, while empty lines
// in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The ffmpeg runs of the functions below all pass through here. An error means that the run itself
// did not come about; a bad exit status comes back inside a good result, and each caller decides
// what it means.
Result<process::Output> run_quietly(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit,
                                    const fs::path& working_dir = {}) {
  process::RunOptions options;
  options.working_dir = working_dir;
  options.time_limit = limit;
  options.terminal = process::Terminal::Detached;
  return process::run(ffmpeg.string(), args, options);
}

}  // namespace

// The H.264 names are the same strings that choose_encoder looks for and that the argument lists
// pass to -c:v. A new kind has to be added in all of these places.
std::string_view encoder_name(EncoderKind kind) {
  switch (kind) {
    case EncoderKind::Libx264: return "libx264";
    case EncoderKind::Libopenh264: return "libopenh264";
    case EncoderKind::H264Mf: return "h264_mf";
    case EncoderKind::H264Videotoolbox: return "h264_videotoolbox";
    case EncoderKind::Mpeg4: return "mpeg4";
  }
  return "mpeg4";
}

// Takes the second word of each line, as in " V....D libx264 ...", where the first word is a
// column of flags. Lines of the legend leave stray words such as "=" in the list, which do no harm
// as long as names are looked up whole.
Result<std::vector<std::string>> list_ffmpeg_names(const fs::path& ffmpeg, std::string_view flag) {
  auto run = run_quietly(ffmpeg, {"-hide_banner", std::string(flag)}, std::chrono::seconds(30));
  if (!run)
    return fail("could not run ffmpeg ({}): {}", path_text(ffmpeg), run.error().display());
  std::vector<std::string> names;
  const std::string text = unicode::to_utf8_lossy(run->stdout_text);
  for (auto line : lines_of(text)) {
    auto words = unicode::split_white_space(line);
    if (words.size() >= 2) names.emplace_back(words[1]);
  }
  return names;
}

// Picks the option that reads a filter graph from a file. "n7.0" gives 7 and the newer form;
// "6.1.1" gives 6 and the older one. Output that shows no version at all is treated as an old
// release.
std::string graph_option_for_version(std::string_view version_output) {
  static const RE2 kVersion(R"(ffmpeg version n?(\d+)\.)");
  int major = 0;
  if (!RE2::PartialMatch(version_output, kVersion, &major)) {
    // A build from the development tree ("N-1234-g...") is newer than any
    // release that lacks the option.
    return version_output.find("ffmpeg version N-") != std::string_view::npos
               ? "-/filter_complex"
               : "-filter_complex_script";
  }
  return major >= 7 ? "-/filter_complex" : "-filter_complex_script";
}

// Both lists are required and their failure is passed on. Without a version the graph option stays
// at what FfmpegCapabilities starts with.
Result<FfmpegCapabilities> probe_ffmpeg(const fs::path& ffmpeg) {
  FfmpegCapabilities caps;
  caps.encoders = QM_TRY(list_ffmpeg_names(ffmpeg, "-encoders"));
  caps.filters = QM_TRY(list_ffmpeg_names(ffmpeg, "-filters"));
  if (auto version = run_quietly(ffmpeg, {"-hide_banner", "-version"}, std::chrono::seconds(30)))
    caps.graph_option = graph_option_for_version(version->stdout_text);
  return caps;
}

// The order is the preference, whatever the order of the list. mpeg4 is the last resort and is
// returned without checking that the list has it.
EncoderKind choose_encoder(const std::vector<std::string>& encoders) {
  auto has = [&](std::string_view name) {
    return std::find(encoders.begin(), encoders.end(), name) != encoders.end();
  };
  if (has("libx264")) return EncoderKind::Libx264;
  if (has("libopenh264")) return EncoderKind::Libopenh264;
  if (has("h264_mf")) return EncoderKind::H264Mf;
  if (has("h264_videotoolbox")) return EncoderKind::H264Videotoolbox;
  return EncoderKind::Mpeg4;
}

// Reads the text ffmpeg prints about an input. Of several pictures in the file, such as a video
// and its cover image, the one with the largest area sets the size and video_line; at equal area
// the first stays. What the report does not say keeps its initial value.
MediaProbe read_probe_report(std::string_view report) {
  // Two digits or more are asked for before the x so that a codec tag such as 0x31637661 in the
  // same line is not taken for a size.
  static const RE2 kSize(R"(\b(\d{2,5})x(\d{2,5})\b)");
  static const RE2 kRotation(R"(rotation of (-?\d+(?:\.\d+)?) degrees)");
  MediaProbe probe;
  const std::string text = unicode::to_utf8_lossy(report);
  std::uint64_t best_area = 0;
  bool seen_picture = false, rotation_set = false;
  for (auto raw : lines_of(text)) {
    auto line = unicode::trim_white_space(raw);
    if (line.starts_with("Duration:")) {
      auto rest = unicode::trim_white_space(line.substr(9));
      rest = unicode::trim_white_space(rest.substr(0, rest.find(',')));
      auto parts = ascii::split(rest, ':');
      // "00:01:02.50" gives 62.5 s. "N/A" has no three parts, so the duration stays unset, and a
      // later Duration line replaces an earlier one.
      probe.duration.reset();
      if (parts.size() == 3) {
        double h = 0, m = 0, s = 0;
        auto num = [](std::string_view p, double& out) {
          try {
            std::size_t used = 0;
            out = std::stod(std::string(p), &used);
            return used == p.size() && !p.empty();
          } catch (...) {
            return false;
          }
        };
        if (num(parts[0], h) && num(parts[1], m) && num(parts[2], s))
          probe.duration = h * 3600 + m * 60 + s;
      }
    }
    if (line.find("Audio:") != std::string_view::npos) probe.has_audio = true;
    // A HEIC photo can be stored as tiles, each with a video line of its own. The tile grid line
    // carries the size of the whole picture, and the area rule then prefers it to a single tile.
    const bool picture = line.find("Video:") != std::string_view::npos ||
                         line.find("Tile Grid:") != std::string_view::npos;
    if (picture) {
      seen_picture = true;
      std::uint32_t w = 0, h = 0;
      if (RE2::PartialMatch(line, kSize, &w, &h)) {
        const std::uint64_t area = std::uint64_t{w} * h;
        if (area > best_area) {
          best_area = area;
          probe.video_line = std::string(line);
          probe.width = w;
          probe.height = h;
        }
      }
    }
    // Rotation counts only after a picture line, and the first one that is not 0 is kept.
    // "rotation of -90.00 degrees" gives -90.
    if (seen_picture && !rotation_set) {
      std::string degrees;
      if (RE2::PartialMatch(line, kRotation, &degrees)) {
        const double value = std::round(std::stod(degrees));
        // Clamped before the cast, because converting a double outside the range of the integer
        // type is undefined.
        probe.rotation = static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
        rotation_set = probe.rotation != 0;
      }
    }
  }
  return probe;
}

// ffmpeg without an output file exits with an error even when it has read the input well, so the
// status is not checked. A file that it cannot read therefore gives an empty probe and not a
// failure; callers have to look at the fields they need.
Result<MediaProbe> probe_media(const fs::path& ffmpeg, const fs::path& file) {
  auto run = run_quietly(ffmpeg, {"-hide_banner", "-noautorotate", "-i", path_text(file)},
                         std::chrono::seconds(60));
  if (!run)
    return fail("could not run ffmpeg ({}): {}", path_text(ffmpeg), run.error().display());
  return read_probe_report(run->stderr_text);
}

// Goes by the first 12 bytes and not by the file name. Nothing is returned for a file that cannot
// be opened or has no known signature.
std::optional<std::string> sniff_kind(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char b[12] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  const auto n = static_cast<std::size_t>(in.gcount());
  // Compares only bytes that were really read, so a short file cannot match on the zeros the
  // buffer starts with.
  auto at = [&](std::size_t pos, std::string_view s) {
    return n >= pos + s.size() && std::equal(s.begin(), s.end(), b + pos);
  };
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (n >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
  // MP4, MOV and HEIC share one container layout: "ftyp" at bytes 4 to 7 and the brand at 8 to 11.
  // The still-picture brands, AVIF among them, are all reported as heic; any other brand except
  // QuickTime's counts as mp4.
  if (n == 12 && at(4, "ftyp")) {
    const std::string brand(reinterpret_cast<const char*>(b + 8), 4);
    for (std::string_view heic : {"avif", "heic", "heim", "heis", "heix", "hevc", "hevx", "mif1",
                                  "msf1"})
      if (brand == heic) return "heic";
    return brand == "qt  " ? "mov" : "mp4";
  }
  if (n == 12 && at(0, "RIFF") && at(8, "WEBP")) return "webp";
  // The two TIFF byte orders: "II" is followed by 42 with the low byte first, "MM" by 42 with the
  // high byte first.
  if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ||
                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A)))
    return "tif";
  return std::nullopt;
}

// Runs a step that writes a file. -y lets it overwrite, which chat_copy needs when it encodes to
// the same path again. The time of a failed run is counted too, but not that of one that never
// started.
Status run_ffmpeg(FilmJob& job, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const auto started = std::chrono::steady_clock::now();
  auto run = run_quietly(job.ffmpeg, all, kStepLimit);
  if (!run) return fail("could not run {}: {}", path_text(job.ffmpeg), run.error().display());
  job.ffmpeg_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (run->status.success()) return {};
  std::string text(unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
  // ffmpeg can end without a message, for example when it is killed. The exit status then stands
  // in, so the error is not blank.
  if (text.empty()) text = run->status.describe();
  return fail(last_characters(text, kErrorCharacters));
}

// For runs whose printed output is the result. Unlike run_ffmpeg it adds no options, so the caller
// sets the log level, and it hands back a bad exit status instead of failing.
Result<MeasureRun> run_ffmpeg_measure(FilmJob& job, const std::vector<std::string>& args,
                                      const fs::path& working_dir) {
  const auto started = std::chrono::steady_clock::now();
  auto run = run_quietly(job.ffmpeg, args, kStepLimit, working_dir);
  if (!run) return fail("could not run {}: {}", path_text(job.ffmpeg), run.error().display());
  job.ffmpeg_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return MeasureRun{run->status.success(), unicode::to_utf8_lossy(run->stderr_text)};
}

Status run_step(FilmJob& job, std::string_view label, const std::vector<std::string>& args) {
  auto done = run_ffmpeg(job, args);
  if (!done) return fail("ffmpeg failed at {}: {}", label, done.error().message());
  return {};
}

// libx264 works to a constant quality, and mpeg4 to a fixed quantiser. The other encoders are
// given a bit rate instead.
std::vector<std::string> master_encoder_args(EncoderKind kind) {
  switch (kind) {
    case EncoderKind::Libx264:
      return {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-profile:v", "high"};
    case EncoderKind::Libopenh264:
      return {"-c:v", "libopenh264", "-b:v", "12M", "-maxrate", "16M", "-allow_skip_frames", "0"};
    case EncoderKind::H264Mf: return {"-c:v", "h264_mf", "-b:v", "12M"};
    case EncoderKind::H264Videotoolbox:
      return {"-c:v", "h264_videotoolbox", "-b:v", "12M", "-profile:v", "high"};
    case EncoderKind::Mpeg4: return {"-c:v", "mpeg4", "-q:v", "2"};
  }
  return {};
}

// rate_k is in kbit/s and is rounded to a whole number: 2500.4 gives "2500k" and a buffer of
// "5000k". For libx264 it is only a ceiling over a quality setting, so easy films come out
// smaller; the others aim at the rate itself.
std::vector<std::string> chat_encoder_args(EncoderKind kind, double rate_k) {
  const auto rounded = static_cast<long long>(std::llround(rate_k));
  const std::string r = fmt::format("{}k", rounded), r2 = fmt::format("{}k", 2 * rounded);
  switch (kind) {
    case EncoderKind::Libx264:
      return {"-c:v", "libx264", "-preset", "medium", "-profile:v", "high", "-crf", "23",
              "-maxrate", r, "-bufsize", r2};
    case EncoderKind::Libopenh264:
      return {"-c:v", "libopenh264", "-b:v", r, "-maxrate", r, "-allow_skip_frames", "0"};
    case EncoderKind::H264Mf: return {"-c:v", "h264_mf", "-b:v", r};
    case EncoderKind::H264Videotoolbox:
      return {"-c:v", "h264_videotoolbox", "-b:v", r, "-profile:v", "high"};
    case EncoderKind::Mpeg4: return {"-c:v", "mpeg4", "-b:v", r};
  }
  return {};
}

// Brings the shorter side down to 720 and leaves smaller films as they are. 1440x1080 becomes
// 960x720. Scaled sides are rounded to even numbers because yuv420p needs them.
std::pair<std::uint32_t, std::uint32_t> chat_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t shorter = std::min(width, height);
  if (shorter <= 720) return {width, height};
  const double g = 720.0 / shorter;
  auto even = [&](std::uint32_t side) {
    return static_cast<std::uint32_t>(2 * std::llround(side * g / 2));
  };
  return {even(width), even(height)};
}

// The 128 taken off is the sound's bit rate in chat_copy, so the rest is for the picture. 60 s
// gives 1962.7 - 128 = 1834.7 kbit/s; 10 s would give 11648 and is held at 4500. From about 312 s
// on the result falls below 250, and for very long films below 0.
double chat_start_rate(double seconds) {
  return std::min(117760.0 / std::max(seconds, 1.0) - 128.0, 4500.0);
}

// Encodes from the master up to four times, each time at a lower rate, until the file fits. A copy
// still too large after the last attempt is kept with a warning, so only a failing ffmpeg step
// makes this fail.
Status chat_copy(FilmJob& job, const fs::path& master, double seconds, const fs::path& chat) {
  const auto [w, h] = chat_size(job.width, job.height);
  double rate = chat_start_rate(seconds);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    // Also catches a rate that was lowered by an earlier attempt, so the warning can come on a
    // retry as well. The floor is what keeps a negative start rate from reaching the encoder.
    if (rate < 250) {
      job.warn(fmt::format("the film is {:.0f} s, too long for a good 16 MB chat copy", seconds));
      rate = 250;
    }
    std::vector<std::string> args = {"-i", path_text(master), "-vf",
                                     fmt::format("scale={}:{}:flags=lanczos,setsar=1", w, h)};
    for (auto& a : chat_encoder_args(job.encoder, rate)) args.push_back(std::move(a));
    for (const char* a : {"-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc",
                          "bt709", "-colorspace", "bt709", "-c:a", "aac", "-b:a", "128k",
                          "-movflags", "+faststart"})
      args.emplace_back(a);
    args.push_back(path_text(chat));
    QM_TRY(run_step(job, "chat copy", args));
    std::error_code ec;
    const auto size = fs::file_size(chat, ec);
    // A size that cannot be read counts as infinite: it never fits, and the next attempt goes
    // straight to 250.
    const double bytes = ec ? INFINITY : static_cast<double>(size);
    if (bytes <= job.chat_limit_bytes) return {};
    if (attempt == 4) {
      job.warn(fmt::format("the chat copy is {:.1f} MB, over 16 MB", bytes / 1'000'000));
      return {};
    }
    // Scales the rate by how far the file overshot, with 10 % to spare. At 3000 kbit/s and a file
    // 1.25 times the limit, the next rate is 3000 * 0.9 / 1.25 = 2160.
    rate = std::isfinite(bytes) ? rate * 0.9 * job.chat_limit_bytes / bytes : 250;
  }
  return {};
}

// A rename is quick but fails between file systems, and then the file is copied over the target.
// The target can be seen half written during that copy. A source that cannot be removed afterwards
// is left behind without an error, as the target is complete by then.
Status move_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("could not write {}: {}", path_text(to), ec.message());
  fs::remove(from, ec);
  return {};
}

}  // namespace qm::film_render
