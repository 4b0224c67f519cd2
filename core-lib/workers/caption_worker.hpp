#pragma once
// The caption worker: describes one photo or video note with the local vision
// model and writes the caption, its bookkeeping and a fresh body into the
// note. Every way of failing leaves the note in a defined state and answers
// an error whose text the GPU dispatch loop classifies. Every write goes
// through the note's lock and is applied to the note as it is on disk then,
// so a caption never undoes another worker's change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm {
class EventEmitter;
}
namespace qm::vision_model_client {
struct VisionModelClient;
}

namespace qm::caption_worker {

inline constexpr std::string_view kPhotoPrompt =
    "Describe this photo in one detailed sentence. Include what you see, the setting, and any notable details.";
inline constexpr std::string_view kVideoPrompt =
    "Describe this video in one detailed sentence. Include what you see, the setting, and any notable details.";
/// The port of photo links when no daemon port file names one.
inline constexpr std::uint16_t kFallbackPhotoLinkPort = 21435;

/// Describes the note at `note` with `model` through `client`. Answers the
/// asset's new status record ("file_path", "status", "audio_status",
/// "visual_status", "media_type"). `photo_link_port` is the daemon's port
/// for the body's photo link.
Result<nlohmann::json> caption_asset(const std::filesystem::path& note, const std::string& model,
                                     const vision_model_client::VisionModelClient& client,
                                     EventEmitter& events, std::uint16_t photo_link_port);

/// The note body written after a caption.
std::string caption_body(bool is_video, std::string_view link, std::string_view caption);

}  // namespace qm::caption_worker
