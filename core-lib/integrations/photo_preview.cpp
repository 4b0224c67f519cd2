/*
 * Makes JPEG preview bytes for a photo or video by one of three routes, chosen in
 * `thumbnail_jpeg`. A HEIC is decoded and shrunk by `heic_to_ppm`, and the raw PPM goes through
 * ffmpeg's standard input to be encoded. Other files are first tried with the in-process JPEG
 * maker, and whatever it turns down goes to ffmpeg as a file. The process-wide semaphore is the
 * only shared state; `thumbnail_jpeg` holds one slot for its whole run, while a direct call of
 * `heic_to_ppm` takes none.
 */
#include "integrations/photo_preview.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/photo_facts.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/jpeg_thumbnail.hpp"
#include "utils/process.hpp"

namespace qm::photo_preview {
namespace fs = std::filesystem;

namespace {

// Previews made at once: each holds a decoded picture (a JPEG or a HEIC in
// this process, anything else in its ffmpeg), so a grid of fifty asked
// together must not hold fifty. More than the processor count would not finish sooner anyway.
std::counting_semaphore<>& preview_slots() {
  // `hardware_concurrency` may answer 0 when the count is unknown; the lower bound of 2 keeps the
  // semaphore from starting empty, which would block the first caller for good. A 64-thread
  // machine gets 16 slots.
  static std::counting_semaphore<> slots(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u)));
  return slots;
}

// Ties a slot to a scope, so early returns through `QM_TRY` give it back too. Copying is deleted
// because a copy would release a slot it had not acquired.
struct Slot {
  Slot() { preview_slots().acquire(); }
  ~Slot() { preview_slots().release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("photo_preview");
  return l;
}

// How many halvings ffmpeg's JPEG decoder may take and still leave the
// preview's size: a camera's 4032 pixels decode at a quarter.
int jpeg_lowres(const fs::path& path) {
  // When the pixel size cannot be read the answer is 0 halvings, a decode at full size.
  auto size = photo_facts::pixel_size(path);
  return size ? jpeg_thumbnail::halvings(std::max(size->first, size->second), kMaxSide) : 0;
}

// The release function is a template argument, so each libheif pointer type below carries its own
// way of being freed and needs no function pointer at run time.
template <class T, auto Free>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using Context = std::unique_ptr<heif_context, Deleter<heif_context, heif_context_free>>;
using Handle =
    std::unique_ptr<heif_image_handle, Deleter<heif_image_handle, heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Deleter<heif_image, heif_image_release>>;

// Turns libheif's error struct into a `Status`, so that `QM_TRY` can leave `heic_to_ppm` at the
// first failing step.
Status heif_ok(heif_error err, const fs::path& path) {
  if (err.code == heif_error_Ok) return {};
  return fail("could not read the HEIC image {}: {}", unicode::path_to_utf8_lossy(path),
              err.message ? err.message : "unknown error");
}

}  // namespace

// Only the extension counts: HEIC content named ".jpg" takes the JPEG route and then ffmpeg.
bool is_heic(const fs::path& path) {
  std::string ext = ascii::to_lower(path.extension().string());
  return ext == ".heic" || ext == ".heif";
}

Result<std::string> heic_to_ppm(const fs::path& path, int max_side) {
  Context ctx(heif_context_alloc());
  QM_TRY(heif_ok(heif_context_read_from_file(ctx.get(), path.c_str(), nullptr), path));
  heif_image_handle* raw_handle = nullptr;
  QM_TRY(heif_ok(heif_context_get_primary_image_handle(ctx.get(), &raw_handle), path));
  // The raw pointer gets its owner only after the call is known to have succeeded; the decoded
  // image below follows the same order.
  Handle handle(raw_handle);
  // Decoding applies the container's rotation and mirroring, so the image
  // comes out upright.
  heif_image* raw_image = nullptr;
  QM_TRY(heif_ok(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                   heif_chroma_interleaved_RGB, nullptr),
                 path));
  Image image(raw_image);
  int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (width > max_side || height > max_side) {
    // The longer side sets the scale for both: 4800x3600 with a limit of 600 gives 0.125, so
    // 600x450. The floor of 1 matters for very thin pictures: 6000x5 would otherwise come out with
    // height 0.
    const double scale = static_cast<double>(max_side) / std::max(width, height);
    const int w = std::max(1, static_cast<int>(width * scale));
    const int h = std::max(1, static_cast<int>(height * scale));
    heif_image* scaled = nullptr;
    QM_TRY(heif_ok(heif_image_scale_image(image.get(), &scaled, w, h, nullptr), path));
    // Frees the full-size picture at once; from here on only the scaled one is held.
    image.reset(scaled);
    width = w;
    height = h;
  }
  int stride = 0;
  const uint8_t* pixels =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (pixels == nullptr) return fail("could not read the HEIC image {}: no pixels", path.string());
  std::string ppm = fmt::format("P6\n{} {}\n255\n", width, height);
  ppm.reserve(ppm.size() + static_cast<std::size_t>(width) * height * 3);
  // A decoded row may be padded to `stride` bytes, while a PPM has no padding, so rows are copied
  // one by one at exactly three bytes per pixel. Copying the plane as one block would skew the
  // picture.
  for (int y = 0; y < height; ++y)
    ppm.append(reinterpret_cast<const char*>(pixels + static_cast<std::ptrdiff_t>(y) * stride),
               static_cast<std::size_t>(width) * 3);
  return ppm;
}

Result<std::string> thumbnail_jpeg(const fs::path& path) {
  // Taken before any decoding and held until the return, so the ffmpeg run counts against the
  // limit as well.
  Slot slot;
  if (!is_heic(path)) {
    // JPEGs are made here; ffmpeg reads the rest (videos, PNGs, CMYK or
    // damaged JPEGs) as before.
    auto jpeg = jpeg_thumbnail::make(path, kMaxSide);
    if (jpeg) return jpeg;
    logger()->debug("{}; ffmpeg makes the preview", jpeg.error().display());
    return ffmpeg::thumbnail(path, jpeg_lowres(path));
  }
  const std::string ppm = QM_TRY(heic_to_ppm(path, kMaxSide));
  const std::string program = QM_TRY(ffmpeg::find_ffmpeg());
  process::RunOptions options;
  options.stdin_data = ppm;
  options.time_limit = std::chrono::seconds(60);
  // The picture arrives at its final size, so ffmpeg only encodes: one PPM frame in from standard
  // input, one JPEG out to standard output, with no temporary file.
  auto run =
      process::run(program,
                   {"-v", "error", "-f", "image2pipe", "-vcodec", "ppm", "-i", "-", "-frames:v",
                    "1", "-q:v", "4", "-f", "image2pipe", "-vcodec", "mjpeg", "-"},
                   options);
  if (!run) return fail("could not run ffmpeg: {}", run.error().display());
  // A clean exit with no output is a failure too; otherwise the caller would get an empty preview
  // as a success.
  if (!run->status.success() || run->stdout_text.empty())
    return fail("ffmpeg could not encode the preview of {}: {}", unicode::path_to_utf8_lossy(path),
                unicode::trim_white_space(unicode::to_utf8_lossy(run->stderr_text)));
  return std::move(run->stdout_text);
}

}  // namespace qm::photo_preview
