#pragma once
// JPEG previews of photos and videos, 600 pixels on the longer side (a
// smaller HEIC keeps its size) and upright. JPEGs are decoded at a reduced size in this process and
// turned by their EXIF orientation; ffmpeg reads the other kinds; HEIC, which Debian's ffmpeg
// cannot read, is decoded with libheif first. Blocking: callers run it as blocking work.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace qm::photo_preview {

inline constexpr int kMaxSide = 600;

/// Whether the file's extension names a HEIC or HEIF image, in any case.
bool is_heic(const std::filesystem::path& path);

/// The preview's JPEG bytes.
Result<std::string> thumbnail_jpeg(const std::filesystem::path& path);

/// The image of a HEIC file, upright and scaled to fit `max_side`, as a
/// binary PPM (P6).
Result<std::string> heic_to_ppm(const std::filesystem::path& path, int max_side);

}  // namespace qm::photo_preview
