// Shot preparation: each shot of the edit list is found, measured, timed and
// given its defaults; whatever is doubtful becomes a warning, and a shot
// that cannot be used is skipped.

#include <atomic>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "integrations/photo_facts.hpp"
#include "integrations/photo_preview.hpp"
#include "services/films/film_render.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

namespace {

// Numbers the decoded copies of every render of this process.
std::atomic<unsigned> decoded_counter{0};

// The largest side a HEIC still is decoded at: more than any frame needs
// twice over, little enough to keep a decode's memory modest.
constexpr int kHeicMaxSide = 4096;

// The error_code overload keeps a failed check from throwing; a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::size_t word_count(std::string_view text) { return unicode::split_white_space(text).size(); }

// Turns any still into a file the renderer can use: JPEG and PNG stay where they are, everything
// else is decoded to a PNG in the media folder. The width and height returned are those of the
// upright picture, while the orientation says what turning the pixels still need.
Result<PhotoSource> measure_image(FilmJob& job, const fs::path& file, const fs::path& media) {
  PhotoSource photo;
  auto exif = photo_facts::read_exif_entries(file);
  // EXIF orientations run from 1 to 8; a missing or other value leaves the default of PhotoSource
  // in place.
  if (exif && exif->orientation && *exif->orientation >= 1 && *exif->orientation <= 8)
    photo.orientation = *exif->orientation;
  // Taken from the original file, so that the decoded copy can be compared with it further down.
  const auto stored = photo_facts::pixel_size(file);
  fs::path image = file;
  const auto kind = sniff_kind(file);
  bool decoded = false;
  // A kind that could not be recognised equals neither name, so such a file also goes through the
  // decoder instead of being refused here.
  if (kind != "jpg" && kind != "png") {
    // The number comes from a counter shared by the whole process, so two stills decoded at the
    // same time never write to the same name.
    const fs::path png = media / fmt::format("decoded-{}.png", decoded_counter++);
    if (kind == "heic") {
      // Debian's ffmpeg cannot read HEIC: libheif decodes it, upright (the
      // container's rotation and mirroring applied), into the PNG.
      auto ppm = photo_preview::heic_to_ppm(file, kHeicMaxSide);
      if (!ppm)
        return fail("{} could not be decoded ({})", vault_relative(job.vault_root, file),
                    ppm.error().display());
      const fs::path raw = png.parent_path() / (png.stem().string() + ".ppm");
      {
        // The enclosing block closes the stream, and so flushes it, before ffmpeg opens the file.
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(ppm->data(), static_cast<std::streamsize>(ppm->size()));
      }
      auto written = run_ffmpeg(job, {"-i", path_text(raw), "-frames:v", "1", "-update", "1",
                                      path_text(png)});
      // The intermediate PPM is removed before the outcome is looked at, so it goes away after a
      // failed conversion too. A failure to remove it is ignored.
      std::error_code ec;
      fs::remove(raw, ec);
      if (!written)
        return fail("{} could not be decoded ({})", vault_relative(job.vault_root, file),
                    written.error().message());
      // The pixels are already upright; keeping the EXIF value would turn the picture a second
      // time.
      photo.orientation = 1;
    } else {
      // Without -noautorotate ffmpeg could turn the picture itself, and the orientation kept in
      // the result would then be applied on top.
      auto written = run_ffmpeg(job, {"-noautorotate", "-i", path_text(file), "-frames:v", "1",
                                      "-update", "1", path_text(png)});
      if (!written)
        return fail("{} could not be decoded ({})", vault_relative(job.vault_root, file),
                    written.error().message());
    }
    image = png;
    decoded = true;
  }
  // The file measured is the one that will be rendered, which for a decoded still is the PNG and
  // not the original.
  const auto probe = QM_TRY(probe_media(job.ffmpeg, image));
  if (probe.width == 0 || probe.height == 0)
    return fail("{} is not an image ffmpeg can read", vault_relative(job.vault_root, image));
  // Catches a decoder that turned the picture all the same. With 4000x3000 stored and 3000x4000
  // decoded, the sides have changed places, so a quarter turn has been done and the orientation
  // goes back to 1. Equal sides prove nothing, so a square picture keeps its value.
  if (decoded && photo.orientation >= 5 && stored && stored->first != stored->second &&
      static_cast<int>(probe.width) == stored->second &&
      static_cast<int>(probe.height) == stored->first)
    photo.orientation = 1;
  photo.path = image;
  // Orientations 5 to 8 include a quarter turn, which swaps the sides: 4000x3000 with orientation
  // 6 is reported as 3000x4000.
  const bool quarter = photo.orientation >= 5;
  photo.width = quarter ? probe.height : probe.width;
  photo.height = quarter ? probe.width : probe.height;
  return photo;
}

// The clip text may be a path or a library id, and it is tried as a path first. The caller must
// have made sure that the shot has a clip, since the value is read without a check.
Result<ClipSource> measure_clip(FilmJob& job, const film_records::Shot& shot,
                                const fs::path& media) {
  const std::string text(unicode::trim_white_space(*shot.clip));
  fs::path path;
  auto resolved = resolve_in_vault(job.vault_root, text);
  // An existing file wins whatever its text looks like, even a bare name that could also be an id.
  if (resolved && path_exists(*resolved)) {
    path = *resolved;
  } else if (text.find('.') != std::string::npos &&
             (text.find('/') != std::string::npos || text.find('\\') != std::string::npos)) {
    // Text with both a dot and a slash is taken for a path, so the user hears about the path and
    // not about an unknown id. An id such as AB12/L0/001 has slashes but no dot and goes on to the
    // library.
    if (!resolved) return fail(resolved.error().message());
    return fail("{} does not exist", text);
  } else {
    auto file = job.sources->clip_file(text, media);
    if (!file) return fail("clip {} could not be read ({})", text, file.error().message());
    path = *file;
  }
  const auto probe = QM_TRY(probe_media(job.ffmpeg, path));
  // A file with sound only has no picture size and cannot fill a shot.
  if (probe.width == 0) return fail("{} has no picture", vault_relative(job.vault_root, path));
  ClipSource clip;
  clip.path = path;
  clip.duration = probe.duration;
  clip.video_line = probe.video_line;
  clip.width = probe.width;
  clip.height = probe.height;
  clip.rotation = probe.rotation;
  clip.has_audio = probe.has_audio;
  // A negative start is moved to the beginning of the clip.
  clip.from = std::max(0.0, shot.from.value_or(0));
  clip.keep_sound = shot.sound.value_or(false);
  return clip;
}

// Needs a shot whose card is set. A blank background leaves the default colour of CardSource; a
// malformed one is an error, which makes prepare_shots skip the whole card.
Result<CardSource> read_card(const film_records::Shot& shot) {
  CardSource card;
  card.lines = shot.card->lines;
  card.title = shot.card->title;
  const std::string background(unicode::trim_white_space(shot.background.value_or("")));
  if (background.empty()) return card;
  std::string_view hex = background;
  // The hash sign is optional and the result is in lower case, so A1B2C3 and #a1b2c3 both become
  // #a1b2c3.
  if (hex.starts_with('#')) hex.remove_prefix(1);
  bool ok = hex.size() == 6;
  for (char c : hex)
    ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!ok) return fail("background `{}` is not #rrggbb", background);
  card.background = "#" + ascii::to_lower(hex);
  return card;
}

// Relies on prepare_shots having checked that exactly one source is given: the last return reads
// the card without testing for it.
Result<PreparedShot::Source> find_source(FilmJob& job, const film_records::Shot& shot,
                                         const fs::path& media) {
  if (shot.file) {
    auto path = QM_TRY(resolve_in_vault(job.vault_root, *shot.file));
    if (!path_exists(path)) return fail("{} does not exist", *shot.file);
    return measure_image(job, path, media);
  }
  if (shot.photo) {
    const std::string id(unicode::trim_white_space(*shot.photo));
    auto file = job.sources->photo_file(id, media);
    if (!file) return fail("photo {} could not be read ({})", id, file.error().message());
    return measure_image(job, *file, media);
  }
  if (shot.clip) return measure_clip(job, shot, media);
  return read_card(shot);
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// Problems with a single shot go to the job's warnings and the loop carries on. The call itself
// fails only when the media folder cannot be made or no shot is left.
Result<std::vector<PreparedShot>> prepare_shots(FilmJob& job) {
  const fs::path media = job.work / "media";
  std::error_code ec;
  fs::create_directories(media, ec);
  if (ec) return fail(ec.message());
  std::vector<PreparedShot> prepared;
  const auto& shots = job.edl->shots;
  for (std::size_t k = 0; k < shots.size(); ++k) {
    const auto& shot = shots[k];
    // Messages count shots from 1, while the index kept in the result counts from 0.
    const std::size_t n = k + 1;
    const int given = int{shot.photo.has_value()} + int{shot.file.has_value()} +
                      int{shot.clip.has_value()} + int{shot.card.has_value()};
    if (given != 1) {
      job.warn(fmt::format("shot {}: needs exactly one of photo, file, clip or card; skipped", n));
      continue;
    }
    auto source = find_source(job, shot, media);
    if (!source) {
      job.warn(fmt::format("shot {}: {}; skipped", n, source.error().message()));
      continue;
    }
    PreparedShot p;
    p.source = std::move(*source);
    // Skipped shots leave gaps, so the position in the result may differ from the position in the
    // edit list; later messages need the latter.
    p.index = k;
    const bool is_photo = std::holds_alternative<PhotoSource>(p.source);
    double length = shot.seconds.value_or(is_photo ? 3.0 : 2.5);
    // The finite test must come first, because NaN would pass both range checks. Infinity is
    // therefore also shown for 0.5 s and not for 60 s.
    if (!std::isfinite(length) || length < 0.5) {
      job.warn(fmt::format("shot {}: {} s is too short; shown for 0.5 s", n, number_text(length)));
      length = 0.5;
    } else if (length > 60) {
      job.warn(fmt::format("shot {}: {} s is long for one shot; shown for 60 s", n,
                           number_text(length)));
      length = 60;
    }
    // Checked only when the clip's duration is known. A 10 s clip with a start at 8 s and a length
    // of 2.5 s needs 10.5 s, more than 10.05, so the warning reports 2.0 s available.
    if (auto* clip = std::get_if<ClipSource>(&p.source);
        clip && clip->duration && length + clip->from > *clip->duration + 0.05)
      job.warn(fmt::format(
          "shot {}: the clip has {:.1f} s after `from` and the shot asks for {:.1f} s; its last frame is held",
          n, std::max(0.0, *clip->duration - clip->from), length));
    const std::string motion(unicode::trim_white_space(shot.motion.value_or("")));
    if (motion.empty() || motion == "push") p.motion = Motion::Push;
    else if (motion == "pull") p.motion = Motion::Pull;
    else if (motion == "pan-left") p.motion = Motion::PanLeft;
    else if (motion == "pan-right") p.motion = Motion::PanRight;
    else if (motion == "none") p.motion = Motion::None;
    else
      job.warn(fmt::format(
          "shot {}: motion `{}` is not push, pull, pan-left, pan-right or none; pushed", n, motion));
    const std::string transition(unicode::trim_white_space(shot.transition.value_or("")));
    // Only a wish at this point: the last loop may take the dissolve back once the lengths of both
    // neighbours are known.
    if (transition == "dissolve") p.dissolve = true;
    else if (!transition.empty() && transition != "cut")
      job.warn(fmt::format("shot {}: transition `{}` is not cut or dissolve; cut", n, transition));
    if (shot.focus)
      p.focus = {std::clamp((*shot.focus)[0], 0.0, 1.0), std::clamp((*shot.focus)[1], 0.0, 1.0)};
    p.caption = unicode::trimmed_or_none(shot.caption);
    p.tag = unicode::trimmed_or_none(shot.tag);
    std::vector<std::pair<std::string_view, std::string>> texts;
    if (p.caption) texts.emplace_back("caption", *p.caption);
    if (p.tag) texts.emplace_back("tag", *p.tag);
    // Title and lines are read together, so they count as one text. The joining spaces do no harm,
    // as words are split at white space.
    if (auto* card = std::get_if<CardSource>(&p.source)) {
      std::string all = card->title.value_or("");
      for (const auto& line : card->lines) all += " " + line;
      texts.emplace_back("card", all);
    }
    for (const auto& [what, text] : texts) {
      // Reading time is 0.3 s a word plus 0.5 s, so ten words need 3.5 s and draw a warning on a
      // photo with the default 3 s. The tiny margin absorbs rounding in the product. The length is
      // left as it is.
      const std::size_t words = word_count(text);
      const double needed = static_cast<double>(words) * 0.3 + 0.5;
      if (needed > length + 0.000001)
        job.warn(fmt::format(
            "shot {}: the {} has {} word{} and needs {:.1f} s on screen; the shot is {:.1f} s", n,
            what, words, plural(words), needed, length));
    }
    // Rounded to whole frames and never below one: 2.5 s at 30 frames a second gives 75.
    p.frames = static_cast<std::uint32_t>(std::max(1.0, std::round(job.fps * length)));
    prepared.push_back(std::move(p));
  }
  // The warnings are the only trace of why the shots were dropped, so the error carries them all.
  if (prepared.empty()) {
    std::string all;
    for (const auto& w : job.warnings) all += (all.empty() ? "" : "; ") + w;
    return fail("no usable shot in the edit list ({})", all);
  }
  // The fewest frames a shot needs on either side of a dissolve: the 0.7 s of the dissolve plus
  // two. At 30 frames a second that is 21 + 2 = 23, so a 0.5 s shot of 15 frames gets a cut.
  const auto m = static_cast<std::uint32_t>(std::lround(0.7 * job.fps) + 2);
  // The first usable shot has nothing before it to dissolve from, even if it was not the first in
  // the edit list. It loses the dissolve without a warning.
  prepared.front().dissolve = false;
  for (std::size_t i = 1; i < prepared.size(); ++i) {
    auto& p = prepared[i];
    if (!p.dissolve) continue;
    // The shot before is the previous usable one, so this has to run after the skipping is
    // finished.
    if (p.frames < m || prepared[i - 1].frames < m) {
      p.dissolve = false;
      job.warn(fmt::format("shot {}: too short for a {} s dissolve; cut instead", p.index + 1, 0.7));
    }
  }
  return prepared;
}

}  // namespace qm::film_render
