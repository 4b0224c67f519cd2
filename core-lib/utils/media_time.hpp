#pragma once
// The creation time a media container records, for the voice-memo capture
// time chain. The one place that asks the ffmpeg module for it.

#include <filesystem>
#include <optional>
#include <string>

namespace qm::media_time {

/// The container's "creation_time" as RFC 3339 text in UTC; none when it has
/// none or it cannot be read.
std::optional<std::string> container_creation_time(const std::filesystem::path& media);

}  // namespace qm::media_time
