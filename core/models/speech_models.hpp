#pragma once
// Where the speech model files live and whether one is fully installed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::speech_models {

/// The expected size in bytes of a known speech model's file (exact name).
std::optional<std::uint64_t> expected_model_size(std::string_view model);

/// The models folder below the local application data folder, moving a
/// folder left at the earlier product location into place first. The folder
/// exists on success; error "Failed to create models directory: {}".
Result<std::filesystem::path> speech_models_dir(const std::filesystem::path& local_data_dir);

/// The file name of a model: "ggml-" + name + ".bin".
std::string model_file_name(std::string_view model);

/// Whether the model's file in `models_dir` is installed and complete: false
/// when missing, still downloading (a ".downloading" marker beside it) or
/// smaller than 95% of the expected size. Error "Failed to get file
/// metadata: {}".
Result<bool> model_ready(std::string_view model, const std::filesystem::path& models_dir);

}  // namespace qm::speech_models
