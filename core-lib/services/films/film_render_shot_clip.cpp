// One shot into one clip of exactly its frames: a slow move over a still, a
// piece of a video fitted to the frame (tone-mapped when it is HDR), or a
// text card, with the shot's texts burnt in.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "services/films/film_render.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

namespace {

// Limits for how far a picture's shape may differ from the frame's, as a factor: about 2.13 wider
// or, as its reciprocal, 0.47 for taller. Beyond them cropping would lose more than half of the
// picture.
constexpr double kTooWide = 32.0 / 15.0;
constexpr double kTooTall = 15.0 / 32.0;

// Maps the EXIF orientation values 1 to 8 to the filters that set a photo upright. The trailing
// comma is part of the text, so it can be put in front of another filter; 1 and unknown values add
// nothing. It relies on render_shot opening photos with -noautorotate, or they would be turned
// twice.
std::string orientation_filter(int orientation) {
  switch (orientation) {
    case 2: return "hflip,";
    case 3: return "hflip,vflip,";
    case 4: return "vflip,";
    case 5: return "transpose=cclock_flip,";
    case 6: return "transpose=clock,";
    case 7: return "transpose=clock_flip,";
    case 8: return "transpose=cclock,";
    default: return "";
  }
}

// The blurred, darkened copy of a picture that a too wide or too tall one
// is shown over.
std::string blurred_background(const FilmJob& job) {
  // A quarter of the side, made even and at least 2: 1920x1080 gives 480x270. Blurring the small
  // copy costs far less, and sigma 10 spreads to about 40 pixels once it is scaled back up.
  const auto small = [](std::uint32_t side) {
    return std::max<long>(2, 2 * std::lround(side * 0.25 * 0.5));
  };
  const long w = small(job.width), h = small(job.height);
  return fmt::format(
      "scale={}:{}:force_original_aspect_ratio=increase,crop={}:{},gblur=sigma=10,"
      "colorchannelmixer=rr=0.55:gg=0.55:bb=0.55,scale={}:{}:flags=bicubic,setsar=1",
      w, h, w, h, job.width, job.height);
}

// Compares the two aspect ratios. In a 16:9 frame a 4:3 photo gives 0.75 and is cropped, while a
// 9:16 photo gives 0.32 and is shown whole over the blurred background.
bool needs_whole_view(double width, double height, const FilmJob& job) {
  const double ratio = (width / height) / (static_cast<double>(job.width) / job.height);
  return ratio > kTooWide || ratio < kTooTall;
}

// Turns one still into the given number of frames. The crop comes after the orientation filter, so
// the photo's width and height must be those of the upright picture.
std::string photo_graph(const FilmJob& job, const PhotoSource& photo, const PreparedShot& shot,
                        std::uint32_t frames) {
  const std::string o = orientation_filter(photo.orientation);
  const bool calm = job.style == Style::Calm;
  const double start = calm ? 1.0 : 1.04, end = calm ? 1.09 : 1.18, pan = calm ? 1.1 : 1.18;
  const double d = end - start;
  // zoompan counts its output frames from 0, so dividing by frames - 1 makes the last frame reach
  // the end value exactly: 90 frames give n = 89. The minimum of 2 prevents a division by 0 for a
  // single frame.
  const std::uint32_t n = std::max<std::uint32_t>(frames, 2) - 1;
  const double pw = photo.width, ph = photo.height;
  if (photo.width < 2 || photo.height < 2 || needs_whole_view(pw, ph, job)) {
    // Here only the background moves, while the whole photo stands still on top. There is no room
    // for a pan, so pans get the slow push as well. The photo is a single frame, which
    // eof_action=repeat holds to the end.
    const std::string z = shot.motion == Motion::Pull   ? fmt::format("1.08-0.08*on/{}", n)
                          : shot.motion == Motion::None ? std::string("1")
                                                        : fmt::format("1+0.08*on/{}", n);
    return fmt::format(
        "[0:v]{}format=yuv420p,split=2[a][b];[a]{},zoompan=z='{}':x='iw/2-iw/zoom/2':y='ih/2-ih/"
        "zoom/2':d={}:s={}x{}:fps={}[bg];[b]scale={}:{}:force_original_aspect_ratio=decrease:"
        "flags=lanczos,setsar=1[fg];[bg][fg]overlay=(W-w)/2:(H-h)/2:eof_action=repeat,setsar=1,"
        "format=yuv420p",
        o, blurred_background(job), z, frames, job.width, job.height, job.fps, job.width,
        job.height);
  }
  const double frame_ratio = static_cast<double>(job.width) / job.height;
  double cw = 0, ch = 0;
  // Finds the largest window of the frame's shape in the photo. For 4000x3000 in a 16:9 frame that
  // is the full width and a height of 2250.
  if (pw / ph > frame_ratio) {
    cw = std::round(ph * frame_ratio);
    ch = ph;
  } else {
    cw = pw;
    ch = std::round(pw / frame_ratio);
  }
  cw = std::max(2.0, std::min(cw, pw));
  ch = std::max(2.0, std::min(ch, ph));
  // Centres the window on the focus point but keeps it inside the photo. In the 3000 high photo, a
  // focus of 0.2 would put the top at 600 - 1125, so it becomes 0.
  const double cx = std::round(std::clamp(pw * shot.focus[0] - cw / 2, 0.0, pw - cw));
  const double cy = std::round(std::clamp(ph * shot.focus[1] - ch / 2, 0.0, ph - ch));
  // Where the focus lies inside the cropped window. In that example it is 600 / 2250 = 0.27, so
  // the zoom still closes in on the point although the crop could not centre on it.
  const double fx = std::clamp((pw * shot.focus[0] - cx) / cw, 0.0, 1.0);
  const double fy = std::clamp((ph * shot.focus[1] - cy) / ch, 0.0, 1.0);
  // iw - iw/zoom is the room the zoomed window has to move in. Taking a fraction from 0 to 1 of it
  // keeps the window within the picture at every zoom.
  const std::string follow_x = fmt::format("{:.4f}*(iw-iw/zoom)", fx);
  const std::string follow_y = fmt::format("{:.4f}*(ih-ih/zoom)", fy);
  std::string z, x = follow_x, y = follow_y;
  switch (shot.motion) {
    case Motion::Push: z = fmt::format("{}+{}*on/{}", number_text(start), number_text(d), n); break;
    case Motion::Pull: z = fmt::format("{}-{}*on/{}", number_text(end), number_text(d), n); break;
    case Motion::PanLeft:
      // A pan needs a fixed zoom above 1 to have any room. At 1.18 that is about 15 % of the
      // width; the window starts at the right end of it and finishes at the left.
      z = number_text(pan);
      x = fmt::format("(iw-iw/zoom)*(1-on/{})", n);
      break;
    case Motion::PanRight:
      z = number_text(pan);
      x = fmt::format("(iw-iw/zoom)*on/{}", n);
      break;
    case Motion::None: z = "1", x = "0", y = "0"; break;
  }
  // zoompan moves its window in whole pixels, so the picture is enlarged to twice the frame first
  // to make the steps finer. yuv444p keeps the steps from being rounded to the coarser grid of
  // yuv420p's colour planes.
  return fmt::format(
      "[0:v]{}crop={}:{}:{}:{},scale={}:{}:flags=lanczos,format=yuv444p,zoompan=z='{}':x='{}':y='{}"
      "':d={}:s={}x{}:fps={},setsar=1,format=yuv420p",
      o, cw, ch, cx, cy, 2 * job.width, 2 * job.height, z, x, y, frames, job.width, job.height,
      job.fps);
}

// Builds the chain in the order tone mapping, frame rate, fitting, exact length. Colours come
// first so that the blurred background and the crop both work on the converted picture.
std::string clip_graph(FilmJob& job, const ClipSource& clip, const PreparedShot& shot,
                       std::uint32_t frames) {
  const double seconds = static_cast<double>(frames) / job.fps;
  std::string prefix;
  // Looks for the two HDR transfer names, HLG and PQ, in the stream line that the probe kept. An
  // ordinary clip matches neither and gets no prefix.
  for (std::string_view transfer : {"arib-std-b67", "smpte2084"}) {
    if (clip.video_line.find(transfer) == std::string::npos) continue;
    if (job.can_tone_map) {
      // tonemap works on linear light in float, hence the detour through gbrpf32le. The primaries
      // are converted before it, and the bt709 curve and matrix are put back after it.
      prefix = fmt::format(
          "zscale=tin={}:pin=bt2020:min=bt2020nc:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
          "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p,",
          transfer);
    } else {
      job.warn("an HDR clip was converted without zscale; its colours may be flat");
      prefix = "colorspace=all=bt709:iall=bt2020:itrc=bt2020-10:fast=1:format=yuv420p,";
    }
    break;
  }
  // Brings negative angles to the same form: -90, 90 and 270 all give 90 and count as turned, 180
  // gives 0. ffmpeg turns videos itself here, so the graph sees the swapped sides, and the choice
  // below must use them too.
  const bool turned = ((clip.rotation % 180) + 180) % 180 == 90;
  const double w = turned ? clip.height : clip.width, h = turned ? clip.width : clip.height;
  std::string fit;
  if (needs_whole_view(w, h, job)) {
    fit = fmt::format(
        "split=2[a][b];[a]{}[bg];[b]scale={}:{}:force_original_aspect_ratio=decrease:flags=lanczos,"
        "setsar=1[fg];[bg][fg]overlay=(W-w)/2:(H-h)/2",
        blurred_background(job), job.width, job.height);
  } else {
    // The crop is worked out by ffmpeg from the real picture size and cut to even sides. A
    // 1440x1080 clip in a 1920x1080 frame keeps 1440x810. The clip() calls hold the window inside
    // the picture when the focus is near an edge.
    fit = fmt::format(
        "crop=w='trunc(min(iw,ih*{}/{})/2)*2':h='trunc(min(ih,iw*{}/{})/2)*2':x='clip(iw*{:.4f}-ow/"
        "2,0,iw-ow)':y='clip(ih*{:.4f}-oh/2,0,ih-oh)',scale={}:{}:flags=lanczos,setsar=1",
        job.width, job.height, job.height, job.width, std::clamp(shot.focus[0], 0.0, 1.0),
        std::clamp(shot.focus[1], 0.0, 1.0), job.width, job.height);
  }
  // Repeats the last frame for up to the length of the shot and then cuts at the frame count, so a
  // source that ends early still fills its clip.
  return fmt::format(
      "[0:v]{}fps={},{},tpad=stop_mode=clone:stop_duration={:.3f},trim=end_frame={},setpts=PTS-"
      "STARTPTS,format=yuv420p",
      prefix, job.fps, fit, seconds, frames);
}

double luminance(std::string_view hex) {
  auto channel = [&](std::size_t at) {
    return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16) / 255.0;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

struct TextLine {
  std::string text;
  bool italic = false;
  double size = 0;
};

// Returns the drawtext filters that render_shot appends to the picture's graph, or nothing without
// a font. A card shows its title and lines only; its tag and caption are not drawn.
Result<std::string> shot_texts(FilmJob& job, const PreparedShot& shot, std::uint32_t frames) {
  if (!job.font) return std::string();
  const double seconds = static_cast<double>(frames) / job.fps;
  const double v = std::min(job.width, job.height) / 1080.0;
  // All texts of a shot fade in over the first 0.3 s and out over the last 0.3 s. In a shot of 3 s
  // they are fully visible from 0.3 to 2.7 s.
  const std::string alpha =
      fmt::format("if(lt(t,0.3),t/0.3,if(gt(t,{:.3f}),max(0,({:.3f}-t)/0.3),1))", seconds - 0.3,
                  seconds);
  const std::string& italic = job.italic_font ? *job.italic_font : *job.font;
  std::string out;
  auto add = [&](const TextLine& line, std::string y, std::string colour,
                 std::optional<TextBox> box) -> Status {
    TextLayer layer;
    layer.text = line.text;
    layer.text_file = QM_TRY(write_text_file(job, line.text));
    layer.font = line.italic ? italic : *job.font;
    layer.size = line.size;
    layer.y = std::move(y);
    layer.colour = std::move(colour);
    layer.box = box;
    layer.alpha = alpha;
    out += drawtext_filter(layer, job.fonts_dir);
    return {};
  };
  if (const auto* card = std::get_if<CardSource>(&shot.source)) {
    const std::string colour = luminance(card->background) > 0.6 ? "0x1d1b19" : "0xf4efe6";
    std::vector<TextLine> lines;
    auto wrap_into = [&](std::string_view text, bool is_italic, double size) {
      for (auto& l : wrap_words(text, line_limit(job.width, size)))
        lines.push_back({std::move(l), is_italic, size});
    };
    if (card->title) wrap_into(*card->title, false, std::round(84 * v));
    for (const auto& line : card->lines) wrap_into(line, true, std::round(52 * v));
    // The height is added up first so that the block can be centred on 45 % of the frame. At
    // 1920x1080 a title line of 84 and a line of 52 take 197.2, so they start at 387 and 509.
    double block = 0;
    for (const auto& l : lines) block += 1.45 * l.size;
    double y = 0.45 * job.height - block / 2;
    for (const auto& l : lines) {
      QM_TRY(add(l, fmt::format("{:.0f}", y), colour, std::nullopt));
      y += 1.45 * l.size;
    }
    return out;
  }
  if (shot.tag) {
    QM_TRY(add({*shot.tag, false, std::round(34 * v)}, fmt::format("{:.0f}", 0.07 * job.height),
               "white", TextBox{0.5, std::round(16 * v)}));
  }
  if (shot.caption) {
    const double size = std::round(52 * v);
    const auto lines = wrap_words(*shot.caption, line_limit(job.width, size));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Counts upwards from 86 % of the height, so a longer caption grows towards the middle and
      // its last line stays in place. With size 52 at 1080 high, two lines start at 768 and 848.
      const double y = 0.86 * job.height - 1.55 * size * static_cast<double>(lines.size() - i);
      QM_TRY(add({lines[i], true, size}, fmt::format("{:.0f}", y), "white",
                 TextBox{0.42, std::round(14 * v)}));
    }
  }
  return out;
}

}  // namespace

// Writes a clip of the given number of frames, without sound, since the sound is mixed apart. It
// builds the graph for the kind of source and puts the texts after it, so that they stay still
// while the picture moves.
Status render_shot(FilmJob& job, const PreparedShot& shot, std::uint32_t frames,
                   const fs::path& clip) {
  const double seconds = static_cast<double>(frames) / job.fps;
  std::vector<std::string> inputs;
  std::string graph;
  if (const auto* photo = std::get_if<PhotoSource>(&shot.source)) {
    inputs = {"-noautorotate", "-i", path_text(photo->path)};
    graph = photo_graph(job, *photo, shot, frames);
  } else if (const auto* video = std::get_if<ClipSource>(&shot.source)) {
    // Before -i these options limit what is read, which spares decoding the video from its start.
    // The extra 0.5 s leaves frames to spare for the change of frame rate.
    inputs = {"-ss", fmt::format("{:.3f}", video->from), "-t", fmt::format("{:.3f}", seconds + 0.5),
              "-i", path_text(video->path)};
    graph = clip_graph(job, *video, shot, frames);
  } else {
    const auto& card = std::get<CardSource>(shot.source);
    inputs = {"-f", "lavfi", "-i",
              fmt::format("color=c=0x{}:s={}x{}:r={}:d={:.3f}", card.background.substr(1),
                          job.width, job.height, job.fps, seconds)};
    graph = "[0:v]format=yuv420p,setsar=1";
  }
  graph += QM_TRY(shot_texts(job, shot, frames));
  graph += "[v]";
  fs::path graph_file = clip;
  // The graph lies beside the clip under the same stem, so shots need clip names that differ in
  // more than the extension.
  graph_file.replace_extension("graph.txt");
  QM_TRY(write_work_file(graph_file, graph));
  std::vector<std::string> args = std::move(inputs);
  // ffv1 is lossless, so the clips lose nothing more on the way to the master's own encoding.
  // -frames:v is a second guard on the exact length that assemble counts on for its dissolves.
  for (std::string a :
       {job.graph_option, path_text(graph_file), std::string("-map"), std::string("[v]"),
        std::string("-an"), std::string("-frames:v"), std::to_string(frames), std::string("-r"),
        std::to_string(job.fps), std::string("-c:v"), std::string("ffv1"), std::string("-level"),
        std::string("3"), std::string("-slices"), std::string("12"), std::string("-pix_fmt"),
        std::string("yuv420p"), path_text(clip)})
    args.push_back(std::move(a));
  return run_step(job, fmt::format("shot {}", shot.index + 1), args);
}

}  // namespace qm::film_render
