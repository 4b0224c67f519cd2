// The master film: the shot clips joined with cuts and dissolves, the end
// line, the closing fade, and the sound: the clips' own sounds and the music
// bed mixed to the film's length and brought to -17 LUFS in two passes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "services/films/film_render.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

namespace {

// All three loudnorm strings, the measuring pass, the measured second pass and its plain fallback,
// take their target from here. They have to agree, because the measured figures are only of use
// for the target they were measured against.
constexpr std::string_view kLoudness = "I=-17:TP=-1.5:LRA=11";
// Ties a line number in the level file to a time. It must stay equal to the block size of
// asetnsamples divided by the rate of aresample in the scan of mix_sound, 1200 / 48000 = 0.025, or
// holes would be reported at wrong times.
constexpr double kLevelBlock = 0.025;  // 1200 samples at 48 kHz
constexpr std::string_view kLevelKey = "lavfi.astats.Overall.RMS_level=";

// Numbers the music level files of every render of this process.
std::atomic<unsigned> level_scans{0};

// Gives one level per block, in file order, so that the index times kLevelBlock is the time. Lines
// with other content, such as the frame headers ametadata prints, are skipped. A file that cannot
// be opened gives an empty list, in which music_holes finds nothing.
std::vector<double> read_levels(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<double> levels;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= 30 || !line.starts_with(kLevelKey)) continue;
    const std::string value(unicode::trim_white_space(std::string_view(line).substr(kLevelKey.size())));
    // Digital silence is printed as "-inf", which is not finite and so stays at -120 dB. A value
    // that cannot be read gets the same figure instead of being dropped, since a missing entry
    // would shift the times of all later blocks.
    double level = -120;
    try {
      std::size_t used = 0;
      const double read = std::stod(value, &used);
      if (used == value.size() && std::isfinite(read)) level = read;
    } catch (...) {
    }
    levels.push_back(level);
  }
  return levels;
}

// The loudness figures of loudnorm's first pass, as its second pass takes
// them; none for a report without them or a silent mix.
std::optional<std::string> measured_filter(std::string_view report) {
  // loudnorm prints its JSON after the rest of the log, so the last opening brace is the one that
  // counts. The object is flat, which is why the first closing brace after it ends it.
  const auto open = report.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = report.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  auto value = codec::parse_json_value(report.substr(open, close - open + 1));
  if (!value || !value->is_object()) return std::nullopt;
  std::vector<std::string> figures;
  for (const char* key : {"input_i", "input_tp", "input_lra", "input_thresh", "target_offset"}) {
    // loudnorm writes its figures as quoted strings. They go into the second pass as the same
    // text, with no rounding in between.
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    figures.push_back(it->get<std::string>());
  }
  try {
    std::size_t used = 0;
    // A silent mix measures as "-inf", which the second pass cannot use as measured_I. Returning
    // nothing makes mix_sound fall back to loudnorm without figures.
    if (!std::isfinite(std::stod(figures[0], &used))) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // linear=true asks for one constant gain over the whole mix, which loudnorm can only apply when
  // it is given the measured values. The resampling follows because loudnorm may put out 192 kHz.
  return fmt::format(
      "loudnorm={}:measured_I={}:measured_TP={}:measured_LRA={}:measured_thresh={}:offset={}:"
      "linear=true,aresample=48000",
      kLoudness, figures[0], figures[1], figures[2], figures[3], figures[4]);
}

// Must give the same label that mix_sound writes at the end of each clip's adelay chain, or amix
// would name inputs that do not exist.
std::string stereo_label(std::size_t i) { return fmt::format("[s{}]", i); }

}  // namespace

// Finds quiet stretches inside the track, relative to its own loudness. A block is quiet when it
// lies 25 dB under the median, but the limit is never above -40 dB: a median of -18 gives -43, a
// median of -10 gives -40 and not -35. Quiet intros and endings do not count as holes.
std::vector<std::pair<double, double>> music_holes(const std::vector<double>& levels) {
  std::vector<std::pair<double, double>> holes;
  if (levels.empty()) return holes;
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const double threshold = std::min(sorted[sorted.size() / 2] - 25, -40.0);
  const double total = static_cast<double>(levels.size()) * kLevelBlock;
  for (std::size_t i = 0; i < levels.size();) {
    if (levels[i] >= threshold) {
      ++i;
      continue;
    }
    // The run is half-open, from block k up to but not including i. Blocks 80 to 99 give k = 80
    // and i = 100, so 2.0 to 2.5 s, which is a hole in a track of 10 s.
    const std::size_t k = i;
    while (i < levels.size() && levels[i] < threshold) ++i;
    const double start = static_cast<double>(k) * kLevelBlock;
    const double end = static_cast<double>(i) * kLevelBlock;
    // A hole starts no earlier than 1.5 s, ends at least 2 s before the end and lasts 0.4 s or
    // more, which is 16 blocks. The 1e-9 keeps a run exactly on a limit from being lost to
    // rounding in the block times.
    if (start >= 1.5 - 1e-9 && end <= total - 2 + 1e-9 && end - start >= 0.4 - 1e-9)
      holes.emplace_back(start, end);
  }
  return holes;
}

// Returns the normalised wav, or no path when there are neither clip sounds nor a usable bed. A
// missing music file only costs the bed and a warning, while music that cannot be read or has a
// hole fails the whole film before anything is mixed.
Result<std::optional<fs::path>> mix_sound(FilmJob& job, const std::vector<ClipSound>& sounds,
                                          double seconds) {
  std::string graph;
  std::vector<std::string> inputs;
  std::vector<std::string> labels;
  if (!sounds.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
      inputs.insert(inputs.end(), {"-i", path_text(sounds[i].wav)});
      // adelay takes milliseconds, one figure for each of the two channels: a start of 2.3456 s
      // becomes 2346|2346. A negative start is played from 0.
      const long delay = std::max(0L, std::lround(sounds[i].start * 1000));
      graph += fmt::format("[{}:a]adelay={}|{},apad=whole_dur={:.3f}[s{}];", i, delay, delay,
                           seconds, i);
      joined += stereo_label(i);
    }
    // normalize=0 keeps each clip at its own level. By default amix would scale its inputs down by
    // their number, and a film with more sounds would have quieter ones. Sounds running past the
    // film's end are cut here by atrim.
    graph += fmt::format("{}amix=inputs={}:normalize=0:duration=longest,atrim=0:{:.3f}[clips];",
                         joined, sounds.size(), seconds);
    labels.emplace_back("[clips]");
  }
  const std::string music(unicode::trim_white_space(job.edl->music.value_or("")));
  if (!music.empty()) {
    const fs::path path = QM_TRY(resolve_in_vault(job.vault_root, music));
    std::error_code ec;
    // With the error code this call does not throw, so a path that cannot be examined ends in the
    // same warning as a missing file.
    if (!fs::is_regular_file(path, ec)) {
      job.warn(fmt::format("music {} does not exist; the film has no bed", music));
    } else {
      // The counter keeps the scans of two renders from writing to one file. The name goes into
      // the filter without a folder, so no path has to be escaped there, and ffmpeg runs in
      // job.work so that the file lands where read_levels looks for it.
      const std::string levels_name = fmt::format("music-levels-{}.txt", level_scans++);
      auto scan = QM_TRY(run_ffmpeg_measure(
          job,
          {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", path_text(path), "-af",
           fmt::format("aresample=48000,asetnsamples={},astats=metadata=1:reset=1,ametadata=print:"
                       "key=lavfi.astats.Overall.RMS_level:file={}",
                       1200, levels_name),
           "-f", "null", "-"},
          job.work));
      if (!scan.success)
        return fail("could not read the music {}: {}", path_text(path),
                    unicode::trim_white_space(scan.error_output));
      const auto holes = music_holes(read_levels(job.work / levels_name));
      if (!holes.empty()) {
        std::string where;
        for (const auto& [from, to] : holes)
          where += fmt::format("{}{:.1f}–{:.1f} s", where.empty() ? "" : ", ", from, to);
        return fail(
            "the music {} has a near-silent hole at {}: a broken take. Make another take, or use another track",
            music, where);
      }
      // The probe serves the warning alone, so its failure does not stop the mix. The slack of
      // 0.05 s keeps a track that is short by a rounding error from being reported as looping.
      if (auto probe = probe_media(job.ffmpeg, path);
          probe && probe->duration && seconds > *probe->duration + 0.05)
        job.warn(fmt::format("the music is {:.1f} s and the film {:.1f} s; it loops",
                             *probe->duration, seconds));
      // ffmpeg numbers inputs in the order they are given. The clips' wavs take 0 to sounds.size()
      // - 1, so the music must be added right after them. It loops without end, and the atrim in
      // its chain stops it.
      const std::size_t input = sounds.size();
      inputs.insert(inputs.end(), {"-stream_loop", "-1", "-i", path_text(path)});
      std::string ducking;
      if (!sounds.empty()) {
        std::string sum;
        // Each sound adds a term that climbs from 0 to 1 in the 0.3 s before it and falls back in
        // the 0.3 s after it. A sound from 5 to 7 s lowers the bed from 4.7 s on and releases it
        // by 7.3 s.
        for (const auto& s : sounds)
          sum += fmt::format("{}clip((t-{:.3f})/0.3,0,1)*clip(({:.3f}-t)/0.3,0,1)",
                             sum.empty() ? "" : "+", s.start - 0.3, s.start + s.length + 0.3);
        // min(1, ...) keeps overlapping sounds from ducking twice. At full ducking the gain is 1 -
        // 0.69 = 0.31, about -10 dB. eval=frame is needed because volume otherwise works out its
        // expression only once, and the quoting keeps the commas from ending the filter.
        ducking = fmt::format(",volume={}:eval=frame",
                              quote_filter_value(fmt::format("1-0.69*min(1,{})", sum)));
      }
      // The fades take at most a quarter and a third of the film, so they cannot overlap. A film
      // of 4 s fades in for 1 s and out for 1.333 s; one of 12 s gets the full 1.5 s and 3 s.
      const double fade_in = std::min(0.25 * seconds, 1.5);
      const double fade_out = std::min(seconds / 3, 3.0);
      graph += fmt::format(
          "[{}:a]atrim=0:{:.3f},asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:"
          "channel_layouts=stereo,volume={}dB{},afade=t=in:d={:.3f},afade=t=out:st={:.3f}:d={:.3f}"
          "[bed];",
          input, seconds, number_text(job.edl->music_db.value_or(-10)), ducking, fade_in,
          seconds - fade_out, fade_out);
      labels.emplace_back("[bed]");
    }
  }
  if (labels.empty()) return std::optional<fs::path>();
  const std::string mix = labels.size() == 1
                              ? labels[0] + "anull"
                              : labels[0] + labels[1] + "amix=inputs=2:normalize=0:duration=longest";
  // The chains before this one end in a semicolon, so the last one can simply be appended. Padding
  // and then trimming gives the mix exactly the film's length.
  graph += fmt::format("{},aresample=48000,apad=whole_dur={:.3f},atrim=0:{:.3f}[mix]", mix,
                       seconds, seconds);
  const fs::path graph_file = job.work / "audio.graph.txt";
  QM_TRY(write_work_file(graph_file, graph));
  const fs::path mixed = job.work / "mix.wav", normalised = job.work / "norm.wav";
  std::vector<std::string> args = inputs;
  // Float samples keep peaks above full scale, which the unscaled sums can reach. With integer
  // samples they would be clipped before the loudness pass could bring them down.
  args.insert(args.end(), {job.graph_option, path_text(graph_file), "-map", "[mix]", "-c:a",
                           "pcm_f32le", path_text(mixed)});
  QM_TRY(run_step(job, "sound mix", args));
  // No "-loglevel error" here, unlike the music scan: loudnorm's report is an info message and
  // would vanish with it. The exit status is not looked at, since a run without usable figures
  // leads to the fallback below.
  auto measured = QM_TRY(run_ffmpeg_measure(
      job, {"-hide_banner", "-nostdin", "-i", path_text(mixed), "-af",
            fmt::format("loudnorm={}:print_format=json", kLoudness), "-f", "null", "-"}));
  const std::string second =
      measured_filter(measured.error_output)
          .value_or(fmt::format("loudnorm={},aresample=48000", kLoudness));
  // Debian's ffmpeg 5.1 loses the channel layout in loudnorm; "-ac 2"
  // restores the stereo layout the mix has.
  QM_TRY(run_step(job, "loudness",
                  {"-i", path_text(mixed), "-af", second, "-ac", "2", "-c:a", "pcm_s16le",
                   path_text(normalised)}));
  return std::optional<fs::path>(normalised);
}

// Joins the clips in order, draws the end line, fades out and adds the sound. There must be at
// least one clip, and the inputs have to be the clips first and then the sound, because the graph
// addresses them by number.
Status assemble(FilmJob& job, const std::vector<SegmentClip>& clips,
                const std::vector<ClipSound>& sounds, double seconds, const fs::path& master) {
  std::vector<std::string> inputs;
  std::string graph;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    inputs.insert(inputs.end(), {"-i", path_text(clips[k].path)});
    // xfade refuses inputs whose frame rate or time base differ, so every clip gets the same ones
    // before joining.
    graph += fmt::format("[{}:v]setpts=PTS-STARTPTS,fps={},settb=1/{},format=yuv420p,setsar=1[v{}];",
                         k, job.fps, job.fps, k);
  }
  // The dissolve is rounded to whole frames and then turned back into seconds, so that the frame
  // count and the filter agree. At 24 fps 0.7 s is 16.8 frames, so it becomes 17 frames or 0.7083
  // s.
  const auto dissolve = static_cast<std::uint32_t>(std::lround(0.7 * job.fps));
  const double dissolve_seconds = static_cast<double>(dissolve) / job.fps;
  std::string current = "v0";
  std::uint32_t frames = clips.front().frames;
  for (std::size_t k = 1; k < clips.size(); ++k) {
    const std::string label = fmt::format("c{}", k);
    if (clips[k].dissolves_in) {
      // frames is the length of the film joined so far and must be at least one dissolve, as it is
      // unsigned. It is reduced first because the offset is where the overlap begins. At 30 fps,
      // 90 frames and a dissolving clip of 60 give 90 - 21 = 69, an offset of 2.3 s and a new
      // length of 129.
      frames -= dissolve;
      graph += fmt::format(
          "[{}][v{}]xfade=transition=fade:duration={:.4f}:offset={:.4f},settb=1/{}[{}];", current,
          k, dissolve_seconds, static_cast<double>(frames) / job.fps, job.fps, label);
    } else {
      // concat puts out a time base of its own. Without settb a dissolve after a cut would be
      // refused.
      graph += fmt::format("[{}][v{}]concat=n=2:v=1:a=0,settb=1/{}[{}];", current, k, job.fps,
                           label);
    }
    frames += clips[k].frames;
    current = label;
  }
  std::string end_line_filters;
  const std::string end_line(unicode::trim_white_space(job.edl->end_line.value_or("")));
  if (!end_line.empty() && job.font) {
    const double words = static_cast<double>(unicode::split_white_space(end_line).size());
    // Reading time is 0.3 s a word plus 0.5 s, and at least 2 s: 5 words get 2 s, 10 words get 3.5
    // s. In a shorter film the line shows from the first frame.
    const double needed = std::max(0.3 * words + 0.5, 2.0);
    if (needed > seconds + 0.000001)
      job.warn(fmt::format("the end line needs {:.1f} s and the film is {:.1f} s", needed, seconds));
    const double from = seconds - std::min(seconds, needed);
    const double v = std::min(job.width, job.height) / 1080.0;
    const double size = std::round(60 * v);
    const auto lines = wrap_words(end_line, line_limit(job.width, size));
    for (std::size_t j = 0; j < lines.size(); ++j) {
      TextLayer layer;
      layer.text = lines[j];
      layer.text_file = QM_TRY(write_text_file(job, lines[j]));
      layer.font = job.italic_font.value_or(*job.font);
      layer.size = size;
      // Centres the block of lines on 68 % of the height with a step of 1.5 sizes. In a 1920x1080
      // film the size is 60, and two lines start at 644 and 734, so the block reaches from 644 to
      // 824.
      layer.y = fmt::format("{:.0f}", 0.68 * job.height +
                                          1.5 * size * (static_cast<double>(j) -
                                                        static_cast<double>(lines.size()) / 2));
      layer.box = TextBox{0.45, std::round(16 * v)};
      layer.alpha = fmt::format("if(lt(t,{:.3f}),0,min(1,(t-{:.3f})/0.4))", from, from);
      end_line_filters += drawtext_filter(layer, job.fonts_dir);
      end_line_filters += ":enable=" + quote_filter_value(fmt::format("gte(t,{:.3f})", from));
    }
  }
  const double fade = std::min(0.25 * seconds, 0.5);
  // null gives the chain a first filter even when there is no end line. The fade comes after the
  // text, so the end line darkens together with the picture.
  graph += fmt::format("[{}]null{},fade=t=out:st={:.3f}:d={:.3f},format=yuv420p[vout];", current,
                       end_line_filters, seconds - fade, fade);
  auto sound = QM_TRY(mix_sound(job, sounds, seconds));
  if (sound) {
    inputs.insert(inputs.end(), {"-i", path_text(*sound)});
    graph += fmt::format("[{}:a]anull[aout]", clips.size());
  } else {
    // A film without sound still gets a silent stereo track, so that the [aout] mapped below
    // exists in both cases.
    graph += fmt::format("anullsrc=r=48000:cl=stereo,atrim=0:{:.3f}[aout]", seconds);
  }
  const fs::path graph_file = job.work / "assemble.graph.txt";
  QM_TRY(write_work_file(graph_file, graph));
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {job.graph_option, path_text(graph_file), "-map", "[vout]", "-map",
                           "[aout]"});
  for (auto& a : master_encoder_args(job.encoder)) args.push_back(std::move(a));
  // faststart moves the index to the front of the file, so playback can begin before all of it is
  // loaded. -t holds picture and sound to the same length.
  args.insert(args.end(),
              {"-pix_fmt", "yuv420p", "-r", std::to_string(job.fps), "-color_primaries", "bt709",
               "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac", "-b:a", "192k", "-ar",
               "48000", "-t", fmt::format("{:.3f}", seconds), "-movflags", "+faststart",
               path_text(master)});
  return run_step(job, "assemble", args);
}

}  // namespace qm::film_render
