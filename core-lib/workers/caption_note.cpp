/*
 * Supplies the caption worker with front matter changes and small rules. Failures to get a picture
 * run through record_fetch_failure, which has count_fetch_failure update the record inside
 * change_frontmatter's locked edit and then answers the error for the caller. The other functions
 * keep no state and work only from their arguments, the environment or the disk.
 */
#include "workers/caption_note.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/note_edit.hpp"

namespace qm::caption_note {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("caption_note");
  return l;
}

}  // namespace

Status change_frontmatter(const fs::path& note,
                          const std::function<void(AssetFrontmatter&)>& change) {
  auto written = note_edit::edit_asset_note(
      note, [&](AssetFrontmatter& fm, std::string_view) -> Result<note_edit::Decision> {
        // The callback can run again on a newer text, so `change` must work from the record it is
        // given and not add up state of its own.
        change(fm);
        return note_edit::Decision::Write;
      });
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::int64_t fetch_retry_delay_secs(std::uint32_t attempt) {
  // The waits are 30 min, 2 h and 8 h, then 24 h for every other number.
  switch (attempt) {
    case 1:
      return 1800;
    case 2:
      return 7200;
    case 3:
      return 28800;
    default:
      return 86400;
  }
}

std::uint32_t count_fetch_failure(AssetFrontmatter& fm, std::string_view error_text,
                                  std::string_view note) {
  // Counting from the stored value makes a repeated edit harmless: a record without a count gets n
  // = 1, a wait of 1800 s and stays pending.
  const std::uint32_t n = fm.caption_fetch_attempts.value_or(0) + 1;
  fm.caption_fetch_attempts = n;
  // Without this the next try would find the note still locked.
  fm.lock.reset();
  const auto now = std::chrono::system_clock::now();
  const std::int64_t delay = fetch_retry_delay_secs(n);
  // The cast drops the clock's finer digits to fit the stored time's unit.
  fm.caption_retry_after =
      std::chrono::time_point_cast<UtcTime::duration>(now) + std::chrono::seconds(delay);
  if (n >= kFetchTries) {
    logger()->error("Failed to fetch high-res image for {} after {} tries: {}", note, n,
                    error_text);
    fm.visual_status = VisualStatus::Failed;
    fm.caption_error = fmt::format("Failed to fetch image: {}", error_text);
    return n;
  }
  logger()->warn("Picture for {} did not come (try {} of {}): {} — trying again in {} min", note, n,
                 kFetchTries, error_text, delay / 60);
  fm.visual_status = VisualStatus::Pending;
  fm.caption_error = fmt::format("Failed to fetch image (try {} of {}, tried again later): {}", n,
                                 kFetchTries, error_text);
  return n;
}

Error record_fetch_failure(const fs::path& note, std::string_view error_text) {
  auto written = change_frontmatter(
      note, [&](AssetFrontmatter& fm) { count_fetch_failure(fm, error_text, note.string()); });
  if (!written) return std::move(written.error());
  // The prefix "Failed to fetch image" is one that caption_dispatch's classify_error turns into a
  // skipped job.
  return Error(fmt::format("Failed to fetch image: {}", error_text));
}

std::string file_url(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char raw : path) {
    const char c = raw == '\\' ? '/' : raw;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    if (keep)
      out += c;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return (out.starts_with('/') ? "file://" : "file:///") + out;
}

bool mlx_model_present(std::string_view model) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  // A model name with a slash, such as "org/name", leads to nested folders.
  auto config = fs::path(home) / "Library" / "Application Support" / "MLX" / "HuggingFace" /
                "models" / fs::path(std::string(model)) / "config.json";
  std::error_code ec;
  return fs::exists(config, ec);
}

std::string without_latest(std::string_view model) {
  std::string out(model);
  // Searching from the start again also catches a ":latest" that forms when a removal joins its
  // two sides.
  for (auto at = out.find(":latest"); at != std::string::npos; at = out.find(":latest"))
    out.erase(at, 7);
  return out;
}

bool model_is_listed(const std::vector<std::string>& listed, std::string_view model,
                     std::string_view model_without_latest) {
  // A listed "llava:latest" matches a configured "llava" or "llava:latest", but not "llava:7b".
  for (const auto& name : listed) {
    auto bare = without_latest(name);
    if (bare == model_without_latest || bare == model) return true;
  }
  return false;
}

std::string media_type_or_photo(const std::optional<std::string>& media_type) {
  return media_type.value_or("photo");
}

std::string read_error_message(PictureRead kind, const std::error_code& error) {
  switch (kind) {
    case PictureRead::ConvertedHeic:
      return "Failed to read converted HEIC: " + error.message();
    case PictureRead::ExtractedFrame:
      return "Failed to read extracted frame: " + error.message();
    case PictureRead::SourceImage:
      break;
  }
  return "Failed to read source image: " + error.message();
}

}  // namespace qm::caption_note
