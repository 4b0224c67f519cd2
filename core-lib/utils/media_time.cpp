#include "utils/media_time.hpp"

namespace qm::media_time {

std::optional<std::string> container_creation_time(const std::filesystem::path& media) {
  // The ffmpeg module (ffmpeg::media_creation_time) is not built yet: until
  // it is wired here, no container reports a creation time and the chain
  // goes on to its next source.
  (void)media;
  return std::nullopt;
}

}  // namespace qm::media_time
