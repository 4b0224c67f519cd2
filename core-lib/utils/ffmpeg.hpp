#pragma once
// The ffmpeg program: found beside the daemon first, then on PATH, and run
// with argument lists for the few things the daemon needs from audio, video
// and images. Every operation blocks until ffmpeg ends or its time limit
// passes (then ffmpeg is stopped): an input that never ends, a named pipe
// say, holds no caller for ever. Callers run them as blocking work.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::ffmpeg {

/// The ffmpeg program's path: beside the daemon, else on PATH. Error
/// "Bundled ffmpeg not found beside the executable in {}" (nor on PATH).
Result<std::string> find_ffmpeg();

/// How long a video's sound track may take to extract.
inline constexpr std::chrono::seconds kSoundTrackLimit{120};
/// How long the other operations may take: a frame, a picture, a probe.
inline constexpr std::chrono::seconds kFrameLimit{60};
inline constexpr std::chrono::seconds kProbeLimit{30};

/// Writes the sound track as 16 kHz mono 16-bit PCM (the output's extension
/// picks the container). When `limit` passes, ffmpeg is stopped and the
/// error "ffmpeg audio extraction exceeded {}s for {}" (seconds, video) has
/// the cause std::errc::timed_out.
Status extract_audio(const std::filesystem::path& video, const std::filesystem::path& output,
                     std::chrono::milliseconds limit = kSoundTrackLimit);
/// Writes one JPEG frame.
Status extract_frame(const std::filesystem::path& video, const std::filesystem::path& output);

/// The media's "creation_time" as RFC 3339 text, from ffmpeg's report.
std::optional<std::string> media_creation_time(const std::filesystem::path& media);
/// The media's duration in seconds, from ffmpeg's report.
std::optional<double> probe_duration(const std::filesystem::path& media);
/// Whether ffmpeg reads a sound track in the file (a stream line with
/// "Audio:"); none when ffmpeg cannot be run.
std::optional<bool> has_audio_stream(const std::filesystem::path& media);
/// Whether an ffmpeg report names a sound track.
bool report_has_audio(std::string_view report);

/// A JPEG of at most 600 by 600 pixels of an image or a video's first frame.
/// A JPEG may be decoded at a 2^`jpeg_lowres` smaller size first (0 to 3):
/// much less work and memory for a camera picture.
Result<std::string> thumbnail(const std::filesystem::path& path, int jpeg_lowres = 0);
/// The JPEG bytes of the input's first frame, through an optional filter;
/// `input_options` go before the input.
Result<std::string> frame_jpeg(const std::filesystem::path& input,
                               const std::optional<std::string>& video_filter,
                               const std::vector<std::string>& input_options = {});

/// The overall RMS levels that ffmpeg's astats filter printed, one per line
/// that carries one, in order (a value that is no number is an error).
std::vector<Result<double>> rms_levels(std::string_view output);

/// The readers of ffmpeg's report behind the two probes.
std::optional<std::string> creation_time_in_report(std::string_view report);
std::optional<double> duration_in_report(std::string_view report);
/// Whether the text is an RFC 3339 date and time.
bool is_rfc3339(std::string_view text);

}  // namespace qm::ffmpeg
