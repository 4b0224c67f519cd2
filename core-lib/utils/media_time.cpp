/*
 * Hands the question to the ffmpeg module and returns its answer unchanged.
 */
#include "utils/media_time.hpp"

#include "utils/ffmpeg.hpp"

namespace qm::media_time {

std::optional<std::string> container_creation_time(const std::filesystem::path& media) {
  return ffmpeg::media_creation_time(media);
}

}  // namespace qm::media_time
