/*
 * Turns an edit list into three files: a master film, a smaller chat copy and a poster still.
 * render() sets up a work folder, validates the list, probes ffmpeg and fills one FilmJob, then
 * hands it to render_in(), which does the actual work. There each prepared shot becomes its own
 * segment, the segments and clip sounds are assembled into the master, and the other two files are
 * made from that finished master. The FilmJob is the state shared by the steps: it carries
 * settings in and gathers warnings and ffmpeg time for the report.
 */
#include "services/films/film_render.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

namespace {

auto logger() {
  static auto log = qm::log::get("film_render");
  return log;
}

// The default faces of film text, serif first.
constexpr const char* kRegularFaces[] = {"DejaVuSerif.ttf", "DejaVuSans.ttf"};
constexpr const char* kItalicFaces[] = {"DejaVuSerif-Italic.ttf", "DejaVuSans-Oblique.ttf"};

// The error_code overload keeps a path that cannot be examined from throwing; it simply counts as
// no file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Order in `names` is preference: the first name present in the folder wins.
std::optional<fs::path> first_file(const fs::path& folder, std::span<const char* const> names) {
  for (const char* name : names)
    if (is_file(folder / name)) return folder / name;
  return std::nullopt;
}

Result<fs::path> make_work_folder(const fs::path& vault) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const auto since = now.time_since_epoch();
  // Keeps only the part below one second, and gives 0 for a clock set before 1970, so the cast to
  // unsigned never sees a negative value.
  const auto nanos = since.count() < 0
                         ? 0
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                               1'000'000'000;
  // The stamp is only precise to the second; mixing the process id with the nanoseconds sets apart
  // renders that start within the same one.
  const auto n = static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(nanos);
  const fs::path work = vault / ".tmp" / fmt::format("film-{}-{}", stamp, n);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail("could not make {}: {}", path_text(work), ec.message());
  return work;
}

Status check_edit_list(const film_records::Edl& edl, std::uint32_t width, std::uint32_t height,
                       std::uint32_t fps) {
  // 1080x1920 passes; 1081x1920 fails as odd and 62x64 as too small.
  if (width % 2 != 0 || height % 2 != 0 || width < 64 || width > 4096 || height < 64 ||
      height > 4096)
    return fail("width and height must be even numbers from 64 to 4096 (got {}x{})", width,
                height);
  if (fps < 1 || fps > 60) return fail("fps must be 1 to 60 (got {})", fps);
  if (edl.shots.empty()) return fail("the edit list has no shots");
  if (unicode::trim_white_space(edl.out).empty())
    return fail(
        "`out` is empty: name the master's path, e.g. Media/studios/memories/<brief>/c1.mp4");
  return {};
}

// A derived file may replace an earlier one only on a re-render of the same
// master: an out of Media/x/IMG_1.mp4 never overwrites the photo
// Media/x/IMG_1.jpg.
Status check_derived(const fs::path& vault, const fs::path& master, const fs::path& derived) {
  std::error_code ec;
  // symlink_status does not follow links, so a link at the derived path, even a dangling one,
  // counts as something already there.
  const auto state = fs::symlink_status(derived, ec);
  if (ec || !fs::exists(state)) return {};
  // A plain file next to an existing master is taken for the result of an earlier render. A folder
  // or a link is refused even then.
  if (fs::is_regular_file(state) && is_file(master)) return {};
  return fail("`{}` is there already and is not this film's; name the master differently",
              vault_relative(vault, derived));
}

// Decides whether fonts are looked up at all, so a film without captions, tags, cards or an end
// line renders on a system that has none of the default faces.
bool needs_text(const std::vector<PreparedShot>& shots, const film_records::Edl& edl) {
  if (!unicode::trim_white_space(edl.end_line.value_or("")).empty()) return true;
  for (const auto& s : shots)
    if (s.caption || s.tag || std::holds_alternative<CardSource>(s.source)) return true;
  return false;
}

// A font named in the edit list serves for both upright and italic text. If the file is missing,
// the default faces are used with a warning, but a name that resolve_in_vault refuses ends the
// render.
Status choose_fonts(FilmJob& job, const RenderOptions& options) {
  const std::string named(unicode::trim_white_space(job.edl->font.value_or("")));
  if (!named.empty()) {
    const fs::path font = QM_TRY(resolve_in_vault(job.vault_root, named));
    if (is_file(font)) {
      job.font = job.italic_font = path_text(font);
      return {};
    }
    job.warn(fmt::format("font {} does not exist; the default serif is used", named));
  }
  auto regular = first_file(options.fonts_dir, kRegularFaces);
  if (!regular) return fail("no font file found for the film's text; name one with `font`");
  job.font = path_text(*regular);
  // Without an italic face the regular one stands in, so italic_font is set whenever font is.
  job.italic_font = path_text(first_file(options.fonts_dir, kItalicFaces).value_or(*regular));
  return {};
}

std::string seconds_text(double seconds) { return fmt::format("{:.3f}", seconds); }

struct Outputs {
  fs::path master, chat, poster;
};

Result<film_records::RenderReport> render_in(FilmJob& job, const RenderOptions& options) {
  const auto& edl = *job.edl;
  Outputs out;
  // All three output paths are settled before any shot is rendered, so a bad name fails early
  // instead of after long ffmpeg work.
  out.master = QM_TRY(resolve_in_vault(job.vault_root, edl.out, PathUse::Write));
  if (ascii::to_lower(out.master.extension().string()) != ".mp4")
    return fail("`out` must be an .mp4 file (got {})", edl.out);
  const auto derived = derived_paths(out.master);
  out.chat = derived.chat;
  out.poster = derived.poster;
  QM_TRY(check_derived(job.vault_root, out.master, out.chat));
  QM_TRY(check_derived(job.vault_root, out.master, out.poster));

  const auto shots = QM_TRY(prepare_shots(job));
  if (needs_text(shots, edl)) QM_TRY(choose_fonts(job, options));

  // A dissolve lasts 0.7 seconds in whole frames: 21 at 30 fps, 18 at 25 fps.
  const auto overlap = static_cast<std::uint32_t>(std::lround(0.7 * job.fps));
  std::vector<SegmentClip> clips;
  std::vector<ClipSound> sounds;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const auto& shot = shots[i];
    const bool next_dissolves = i + 1 < shots.size() && shots[i + 1].dissolve;
    // The outgoing shot is rendered longer so that the dissolve has picture to overlap. At 30 fps
    // a 90-frame shot before a dissolve becomes a 111-frame segment, yet still takes up 90 frames
    // of the film's timeline.
    const std::uint32_t frames = shot.frames + (next_dissolves ? overlap : 0);
    const fs::path segment = job.work / fmt::format("seg{:03}.mkv", i);
    QM_TRY(render_shot(job, shot, frames, segment));
    if (const auto* clip = std::get_if<ClipSource>(&shot.source); clip && clip->keep_sound) {
      if (clip->has_audio) {
        // Uses the shot's own frames without the dissolve's extra ones, so the sound ends where
        // the next shot starts.
        const double length = static_cast<double>(shot.frames) / job.fps;
        const fs::path wav = job.work / fmt::format("aud{:03}.wav", i);
        // apad fills a short sound with silence and atrim cuts a long one, so the file lasts
        // exactly as long as the shot; asetpts makes its timestamps start at zero.
        QM_TRY(run_step(
            job, "clip sound",
            {"-ss", seconds_text(clip->from), "-i", path_text(clip->path), "-filter_complex",
             fmt::format("[0:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                         "apad=whole_dur={},atrim=0:{},asetpts=PTS-STARTPTS[a]",
                         seconds_text(length), seconds_text(length)),
             "-map", "[a]", "-c:a", "pcm_s16le", path_text(wav)}));
        // `total` does not yet include this shot, so it gives the start time: after one 90-frame
        // shot at 30 fps the sound begins at 3.0 seconds. Adding to it earlier would shift every
        // clip sound.
        sounds.push_back({wav, static_cast<double>(total) / job.fps, length});
      } else {
        job.warn(fmt::format("shot {}: the clip has no sound to keep", shot.index + 1));
      }
    }
    // The first shot has nothing to dissolve from, so its flag is ignored.
    clips.push_back({segment, frames, i > 0 && shot.dissolve});
    total += shot.frames;
  }
  double seconds = static_cast<double>(total) / job.fps;
  std::error_code ec;
  fs::create_directories(out.master.parent_path(), ec);
  if (ec) return fail("could not make {}: {}", path_text(out.master.parent_path()), ec.message());

  const fs::path work_master = job.work / "master.mp4";
  // The master is built in the work folder and moved only when complete, so a failed assembly does
  // not touch an earlier master. The chat copy and poster read the moved file and must come after
  // it.
  QM_TRY(assemble(job, clips, sounds, seconds, work_master));
  QM_TRY(move_into_place(work_master, out.master));
  const fs::path work_chat = job.work / "chat.mp4";
  QM_TRY(chat_copy(job, out.master, seconds, work_chat));
  QM_TRY(move_into_place(work_chat, out.chat));
  const fs::path work_poster = job.work / "poster.jpg";
  // The poster is the frame at 1 second, or the middle of a film of 2 seconds or less: 1.5 seconds
  // gives 0.750.
  QM_TRY(run_step(job, "poster",
                  {"-ss", seconds_text(seconds > 2 ? 1.0 : seconds / 2), "-i",
                   path_text(out.master), "-frames:v", "1", "-q:v", "2", "-update", "1",
                   path_text(work_poster)}));
  QM_TRY(move_into_place(work_poster, out.poster));
  // The measured duration replaces the one calculated from frames; if the probe fails, the
  // calculated value is reported.
  if (auto probe = probe_media(job.ffmpeg, out.master); probe && probe->duration)
    seconds = *probe->duration;

  film_records::RenderReport report;
  report.master = vault_relative(job.vault_root, out.master);
  report.chat = vault_relative(job.vault_root, out.chat);
  report.poster = vault_relative(job.vault_root, out.poster);
  report.seconds = std::round(seconds * 100) / 100;
  report.master_bytes = film_render::file_size(out.master);
  report.chat_bytes = film_render::file_size(out.chat);
  report.poster_bytes = film_render::file_size(out.poster);
  report.ffmpeg_seconds = std::round(job.ffmpeg_seconds * 10) / 10;
  report.shots_rendered = shots.size();
  // prepare_shots may return fewer shots than the edit list names; the difference is reported as
  // skipped.
  report.shots_skipped = edl.shots.size() - shots.size();
  report.encoder = std::string(encoder_name(job.encoder));
  // Moves the warnings out of the job, so any step that may warn has to run before this.
  report.warnings = std::move(job.warnings);
  return report;
}

}  // namespace

Result<film_records::RenderReport> render(const fs::path& vault_root, const film_records::Edl& edl,
                                          const fs::path& ffmpeg, const MediaSource& sources,
                                          const RenderOptions& options) {
  std::error_code ec;
  // weakly_canonical follows links and accepts a path whose last parts do not exist; if it fails,
  // the path is used as given.
  fs::path vault = fs::weakly_canonical(vault_root, ec);
  if (ec) vault = vault_root;
  const fs::path work = QM_TRY(make_work_folder(vault));
  // Called on failures before render_in, when the folder holds nothing worth inspecting, and after
  // success. A failed removal is ignored through `ec`.
  auto drop_work = [&] { fs::remove_all(work, ec); };

  const std::uint32_t width = edl.width.value_or(1080), height = edl.height.value_or(1920);
  const std::uint32_t fps = edl.fps.value_or(30);
  if (auto checked = check_edit_list(edl, width, height, fps); !checked) {
    drop_work();
    return fail(checked.error());
  }
  FilmJob job;
  const std::string style(unicode::trim_white_space(edl.style.value_or("")));
  // Matching is exact after trimming: an empty style or "calm" keeps the default, while "Cut" with
  // a capital gets the warning and renders calm.
  if (style == "cut")
    job.style = Style::Cut;
  else if (!style.empty() && style != "calm")
    job.warn(fmt::format("style `{}` is not calm or cut; rendered calm", style));

  auto caps = probe_ffmpeg(ffmpeg);
  if (!caps) {
    drop_work();
    return fail(caps.error());
  }
  job.encoder = choose_encoder(caps->encoders);
  if (job.encoder == EncoderKind::Mpeg4)
    job.warn(
        "this ffmpeg has no H.264 encoder; the film is MPEG-4 Part 2, which some phones will not play");
  auto has_filter = [&](std::string_view name) {
    return std::find(caps->filters.begin(), caps->filters.end(), name) != caps->filters.end();
  };
  // These four are required of every film, even one without text or dissolves, so an unsuitable
  // ffmpeg is rejected before any rendering.
  for (std::string_view filter : {"zoompan", "drawtext", "xfade", "loudnorm"}) {
    if (!has_filter(filter)) {
      drop_work();
      return fail("this ffmpeg ({}) has no `{}` filter", path_text(ffmpeg), filter);
    }
  }
  // Tone mapping is optional and needs both filters; lacking either only clears the flag.
  job.can_tone_map = has_filter("zscale") && has_filter("tonemap");
  job.graph_option = caps->graph_option;
  job.work = work;
  job.vault_root = vault;
  // The job only borrows the edit list and the media source; both belong to the caller and must
  // outlive this call. render_in dereferences `edl` without a check, so it has to be set first.
  job.edl = &edl;
  job.ffmpeg = ffmpeg;
  job.sources = &sources;
  job.width = width;
  job.height = height;
  job.fps = fps;
  job.fonts_dir = options.fonts_dir;

  // From here on a failure keeps the work folder and names it in the error, so the segments made
  // so far can be examined.
  auto report = render_in(job, options);
  if (!report) {
    logger()->warn("film {} failed: {}", edl.out, report.error().display());
    return fail("{} (work files kept in {})", report.error().message(), path_text(work));
  }
  drop_work();
  return report;
}

}  // namespace qm::film_render
