#pragma once
// How long a recording plays. The common containers say it in their own
// header (WAV's format and data chunks, FLAC's stream info, the movie header
// of MP4, M4A and QuickTime files), read here in-process from a few hundred
// bytes; any other file, or a header that does not say, is asked of ffmpeg.

#include <filesystem>
#include <optional>

namespace qm::media_duration {

/// The duration in seconds that the file's own header states; none for a
/// file of another kind, a header that does not state it, or a file that
/// cannot be read.
std::optional<double> header_duration(const std::filesystem::path& media);

/// The header's duration, else ffmpeg's; both rounded to hundredths of a
/// second, as ffmpeg reports it. None when neither can tell.
std::optional<double> duration_secs(const std::filesystem::path& media);

}  // namespace qm::media_duration
