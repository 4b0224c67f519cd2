#pragma once
// Small pieces the caption worker leans on: its changes to a note's front
// matter (one writer at a time, through note_edit), the retry schedule of
// pictures that did not come, the file URL of a source file, whether a
// SwiftLM model is on disk, and the rules of a caption request (is the model
// installed, which media type a note without one has, how a failed picture
// read is reported).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::caption_note {

/// Picture fetches are tried this many times before the note is failed.
inline constexpr std::uint32_t kFetchTries = 6;

/// Applies `change` to the note's front matter as it is on disk now, under
/// the note's lock, and writes it atomically with the body kept byte for
/// byte. A note changed by someone else meanwhile is read again and the
/// change applied to the new text, so no other writer's keys are undone.
Status change_frontmatter(const std::filesystem::path& note,
                          const std::function<void(AssetFrontmatter&)>& change);

/// Seconds until the next try after the n-th failed fetch (n counted from 1).
std::int64_t fetch_retry_delay_secs(std::uint32_t attempt);

/// Counts one more failed picture fetch in the record: pending with a retry
/// time after tries 1 to 5, failed after the sixth; the lock is removed.
/// `note` names the note in the log line. Answers the attempt number.
std::uint32_t count_fetch_failure(AssetFrontmatter& fm, std::string_view error_text,
                                  std::string_view note);

/// Counts the failure in the note on disk and answers the error to hand
/// back: "Failed to fetch image: {}", or the write's error when the note
/// could not be written.
Error record_fetch_failure(const std::filesystem::path& note, std::string_view error_text);

/// "file://" URL of a source path: '\' made '/', every byte outside
/// [A-Za-z0-9-./:_] written as "%XX".
std::string file_url(std::string_view path);

/// Whether the SwiftLM model's folder below the home folder holds
/// "config.json"; false when the home folder is unknown.
bool mlx_model_present(std::string_view model);

/// Whether a listed model, every ":latest" removed, equals the configured
/// name or the configured name without ":latest".
bool model_is_listed(const std::vector<std::string>& listed, std::string_view model,
                     std::string_view model_without_latest);

/// The text with every ":latest" removed.
std::string without_latest(std::string_view model);

/// The note's media type, or "photo" when it has none.
std::string media_type_or_photo(const std::optional<std::string>& media_type);

/// Which picture could not be read.
enum class PictureRead { SourceImage, ConvertedHeic, ExtractedFrame };

/// "Failed to read source image: {}", "Failed to read converted HEIC: {}" or
/// "Failed to read extracted frame: {}" with the file system's error.
std::string read_error_message(PictureRead kind, const std::error_code& error);

}  // namespace qm::caption_note
