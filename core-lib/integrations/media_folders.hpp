#pragma once
// The folders on this computer that the daemon reads photos and recordings
// from: the configuration's "media_folders" when the person chose, else the
// defaults found under their Pictures and Documents folders.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"

namespace qm::media_folders {

/// The Pictures and Documents folders: XDG user-dirs, else home / "Pictures"
/// and home / "Documents".
std::optional<std::filesystem::path> pictures_dir();
std::optional<std::filesystem::path> documents_dir();

/// The default candidates among the folders below `pictures` and `documents`
/// that `is_dir` says exist.
std::vector<std::filesystem::path> candidates_in(
    const std::optional<std::filesystem::path>& pictures,
    const std::optional<std::filesystem::path>& documents,
    const std::function<bool(const std::filesystem::path&)>& is_dir);
std::vector<std::filesystem::path> default_candidates();

/// The configured list (or the defaults when absent), sorted, without
/// repeats and without folders inside another listed folder.
std::vector<std::filesystem::path> normalized_list(
    const std::optional<std::vector<std::string>>& configured);
std::vector<std::filesystem::path> normalized_list(const AppConfig& config);

/// Why a folder may not be a media folder ("/", the system's own folders, a
/// path holding a NUL); none when it may.
std::optional<std::string> refusal_reason(const std::filesystem::path& folder);

/// Turns on what reading photo folders needs: photo capture, captioning and
/// the photo model's first download; saves only when something changed.
Status correct_photo_reading();

}  // namespace qm::media_folders
