#pragma once
// The ffmpeg program: found beside the daemon first, then on PATH, and run
// with argument lists for the few things the daemon needs from video and
// images. Every operation blocks until ffmpeg ends; callers run them as
// blocking work.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::ffmpeg {

/// The ffmpeg program's path: beside the daemon, else on PATH.
Result<std::string> find_ffmpeg();

/// The media's "creation_time" as RFC 3339 text, from ffmpeg's report.
std::optional<std::string> media_creation_time(const std::filesystem::path& media);
/// The first "creation_time" of an ffmpeg report that reads as a date.
std::optional<std::string> creation_time_in_report(std::string_view report);

/// The JPEG bytes of the input's first frame, through an optional filter.
Result<std::string> frame_jpeg(const std::filesystem::path& input,
                               const std::optional<std::string>& video_filter);

}  // namespace qm::ffmpeg
