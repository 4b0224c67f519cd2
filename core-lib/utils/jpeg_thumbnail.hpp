#pragma once
// Small JPEG copies of JPEG pictures, made in this process with the JPEG
// library: the picture is decoded at 1/2, 1/4 or 1/8 of its size where that
// still leaves enough pixels, resampled, turned upright by its EXIF
// orientation and encoded again. Sizes are ffmpeg's for
// "scale=N:N:force_original_aspect_ratio=decrease" after the same reduced
// decoding, so a copy made here and one made by ffmpeg have the same
// dimensions. Blocking: callers run it as blocking work.

#include <filesystem>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace qm::jpeg_thumbnail {

/// How many halvings (0 to 3) a decoder may take of a picture whose longer
/// side is `longer` and still leave at least `max_side` pixels.
int halvings(int longer, int max_side);

/// The size (width, height) a picture of `width` x `height` is scaled to:
/// the longer side becomes `max_side` (smaller pictures grow too), the other
/// keeps the aspect, rounded to the nearest pixel.
std::pair<int, int> fit_size(int width, int height, int max_side);

/// The JPEG bytes of the picture at `path`, upright and fit to `max_side`.
/// Whatever the decoder cannot read (not a JPEG, a CMYK JPEG, corrupt data)
/// is an error naming the file; a truncated picture gives what it holds.
Result<std::string> make(const std::filesystem::path& path, int max_side);

}  // namespace qm::jpeg_thumbnail
