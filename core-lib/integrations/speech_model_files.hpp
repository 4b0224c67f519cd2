#pragma once
// The speech model files: where they live, where they come from, and the
// download of a missing one, one download at a time in the whole process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "integrations/downloader.hpp"
#include "models/app_config.hpp"

namespace qm::speech_model_files {

/// The public whisper.cpp model repository; the configuration's
/// "whisper_model_base_url" replaces it.
inline constexpr std::string_view kDefaultBaseUrl =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

/// The speech models folder, "Corvanta/models" in the per-user local data
/// folder; error "Could not find local data directory" without one.
Result<std::filesystem::path> models_dir();
/// The model's file in that folder.
Result<std::filesystem::path> model_path(std::string_view model);
/// The base address followed by the model's file name.
std::string model_download_url(const AppConfig& config, std::string_view model);

/// The downloader of speech models: a server that cannot be reached is given
/// up within about a minute (four attempts of at most ten seconds to
/// connect, with the pauses between them), while a download cut short
/// resumes as usual.
downloader::Downloader model_downloader();

/// The model's file, downloaded first when it is not installed. Waits for a
/// download of any model that runs meanwhile, then looks again.
Result<std::filesystem::path> ensure_model_downloaded(std::string_view model);
/// The same with the downloader's settings given (tests shorten its waits).
Result<std::filesystem::path> ensure_model_downloaded(std::string_view model,
                                                      const downloader::Downloader& settings);

/// The last download of a model in this process that failed, unless one
/// succeeded after it.
struct DownloadFailure {
  std::chrono::steady_clock::time_point at;
  std::string reason;
};
std::optional<DownloadFailure> last_download_failure(std::string_view model);

/// How much of a model's file is on disk and how large it should be.
struct ModelBytes {
  std::uint64_t present = 0;  // 0 when missing or unreadable
  std::optional<std::uint64_t> expected;
};
ModelBytes model_bytes(std::string_view model);

/// The progress callback of a speech model download: logs every 10 MiB and
/// at the end, and reports "model-download-progress" events.
downloader::ProgressCallback model_download_progress_callback(std::string model);

}  // namespace qm::speech_model_files
