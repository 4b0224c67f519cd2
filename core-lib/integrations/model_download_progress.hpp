#pragma once
// "model-download-progress" events while a model is downloaded: a reporter
// per download builds the payload and holds back events that come less than
// `step` bytes after the last one sent.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::model_download_progress {

inline constexpr std::uint64_t kSpeechModelStep = 2 * 1024 * 1024;

struct ModelDownloadProgress {
  std::string model;
  std::string kind;        // "whisper" for speech models, "vlm" for the vision model
  std::uint64_t step = 0;  // 0: every call sends
  std::uint64_t last_completed = 0;
};

/// The payload of a progress event.
nlohmann::json progress_payload(const ModelDownloadProgress& reporter, std::uint64_t completed,
                                std::uint64_t total, const std::optional<std::string>& status);

/// Sends a progress event unless fewer than `step` bytes arrived since the
/// last one and the download is not complete.
void report_progress(ModelDownloadProgress& reporter, std::uint64_t completed, std::uint64_t total,
                     const std::optional<std::string>& status = std::nullopt);

/// Sends the completion event ("status": "complete", "percentage": 100.0).
void report_status(const ModelDownloadProgress& reporter);

}  // namespace qm::model_download_progress
