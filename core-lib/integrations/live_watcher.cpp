#include "integrations/live_watcher.hpp"

#include <array>
#include <cstdlib>
#include <fstream>

#include "base/ascii.hpp"
#include "base/log.hpp"

namespace qm::live_watcher {
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("live_watcher");
  return instance;
}

}  // namespace

fs::path default_capture_dir() {
  const char* home = std::getenv("HOME");
  return fs::path(std::string(home ? home : "") +
                  "/Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings/Capture");
}

bool capture_accessible(const fs::path& capture_dir) {
  std::error_code ec;
  (void)fs::status(capture_dir, ec);
  if (ec) return false;
  fs::directory_iterator it(capture_dir, ec);
  return !ec;
}

bool is_audio_extension(std::string_view extension) {
  while (extension.starts_with('.'))
    extension.remove_prefix(1);
  const std::string ext = ascii::to_lower(extension);
  for (std::string_view known : {"m4a", "qta", "wav", "mp3", "ogg", "webm"})
    if (ext == known) return true;
  return false;
}

bool is_audio_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return false;
  std::array<char, 12> head{};
  std::ifstream in(path, std::ios::binary);
  if (in.read(head.data(), head.size()) && std::string_view(head.data() + 4, 4) == "ftyp")
    return true;
  return is_audio_extension(path.extension().string());
}

std::optional<fs::path> find_active_recording(const fs::path& capture_dir) {
  std::error_code ec;
  (void)fs::status(capture_dir, ec);
  if (ec || !fs::exists(capture_dir)) {
    logger()->debug("Voice Memos Capture directory does not exist: {}", capture_dir.string());
    return std::nullopt;
  }
  fs::directory_iterator it(capture_dir, ec), end;
  if (ec) {
    logger()->error("Failed to read Capture directory: {}", ec.message());
    return std::nullopt;
  }
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    fs::directory_iterator inner(it->path(), type_ec);
    if (type_ec) {
      logger()->warn("Failed to read UUID folder {}: {}", it->path().string(), type_ec.message());
      continue;
    }
    for (; !type_ec && inner != end; inner.increment(type_ec))
      if (is_audio_file(inner->path())) {
        logger()->info("Found active recording: {}", inner->path().string());
        return inner->path();
      }
  }
  logger()->debug("No active recording found in Capture directory");
  return std::nullopt;
}

}  // namespace qm::live_watcher
