/*
 * Finds the speech model folder, moving an earlier one into place, and judges by file presence, a
 * marker and size whether a model can be used. The folder step returns the path that the readiness
 * check takes as models_dir; the check itself creates nothing.
 */
#include "models/speech_models.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "models/app_config.hpp"

namespace qm::speech_models {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("config");
  return l;
}

// A symbolic link counts as present even when its target is gone, since symlink_status looks at
// the link itself.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(fs::status(p, ec));
}

}  // namespace

std::optional<std::uint64_t> expected_model_size(std::string_view model) {
  static constexpr std::pair<std::string_view, std::uint64_t> kSizes[] = {
      {"tiny", 75'000'000},        {"base", 147'000'000},
      {"small", 488'000'000},      {"medium", 1'533'000'000},
      {"large", 3'100'000'000},    {"large-v2", 3'100'000'000},
      {"large-v3", 3'100'000'000}, {"large-v3-turbo", 1'620'000'000},
  };
  for (const auto& [name, size] : kSizes) {
    if (name == model) return size;
  }
  return std::nullopt;
}

Result<fs::path> speech_models_dir(const fs::path& local_data_dir) {
  const fs::path target = local_data_dir / "Corvanta" / "models";
  const fs::path earlier = local_data_dir / app_config::kProductName / "models";
  std::error_code ec;
  // This test must come before the target is created below; otherwise the target would always
  // exist and the earlier folder would never move.
  if (path_exists(earlier) && !path_exists(target)) {
    fs::create_directories(target.parent_path(), ec);  // a failure shows in the rename
    fs::rename(earlier, target, ec);
    if (ec) {
      logger()->warn(
          "Could not move speech model directory {} -> {}: {} (it will be re-downloaded)",
          earlier.string(), target.string(), ec.message());
    } else {
      logger()->info("Moved speech model directory {} -> {}", earlier.string(), target.string());
    }
  }
  // A failed move is only logged, and an empty folder then takes its place.
  ec.clear();
  fs::create_directories(target, ec);
  if (ec) return fail("Failed to create models directory: {}", ec.message());
  return target;
}

std::string model_file_name(std::string_view model) {
  return "ggml-" + std::string(model) + ".bin";
}

Result<bool> whisper_model_ready(std::string_view model, const fs::path& models_dir) {
  const fs::path file = models_dir / model_file_name(model);
  if (!path_exists(file)) return false;
  fs::path marker = file;
  // Appends to the whole name, as in "ggml-tiny.bin.downloading".
  marker += ".downloading";
  if (path_exists(marker)) {
    logger()->info("Model {} has .downloading marker - still downloading", model);
    return false;
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return fail("Failed to get file metadata: {}", ec.message());
  const auto expected = expected_model_size(model);
  // A model outside the size table passes on presence alone.
  if (!expected) return true;
  // For "tiny", 75,000,000 gives a minimum of 71,250,000 bytes; a file of exactly that size
  // passes.
  const double product = static_cast<double>(*expected) * 0.95;
  std::uint64_t minimum = 0;
  // Converting a double too large for the integer type is undefined, and the maximum rounds up to
  // 2^64 as a double, hence the inclusive test.
  if (product >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    minimum = std::numeric_limits<std::uint64_t>::max();
  } else if (product > 0) {
    minimum = static_cast<std::uint64_t>(product);
  }
  if (size < minimum) {
    logger()->warn(
        "Model {} file size {} is less than expected {} (min: {}) - incomplete download?", model,
        size, *expected, minimum);
    return false;
  }
  return true;
}

}  // namespace qm::speech_models
