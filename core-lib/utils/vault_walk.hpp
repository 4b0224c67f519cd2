#pragma once
// How the index, the migrations and the timeline find vault notes: folders
// named "photos", "voice" or "media" a few levels below a root, every
// Markdown note below them, and a note's item type from its path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::vault_walk {

/// "photo", "video" or "voice_memo" from the path and the note's media type.
std::string_view item_type_for_path(std::string_view path,
                                    const std::optional<std::string>& media_type);

/// Appends folders named `name` below `dir` (at most six levels down; never
/// inside a match or an "_unmapped" folder). Never fails.
void find_named_dirs(const std::filesystem::path& dir, std::string_view name,
                     std::vector<std::filesystem::path>& out, int depth = 0);

std::vector<std::filesystem::path> media_dirs(const std::filesystem::path& root);
std::vector<std::filesystem::path> photos_dirs(const std::filesystem::path& root);
std::vector<std::filesystem::path> voice_dirs(const std::filesystem::path& root);

/// Appends every "md" file below `dir` (symbolic links followed; a link that
/// leads back to a folder being walked is not entered twice). The first
/// listing error ends the walk.
Status collect_md_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

/// The identity folder a note lies in: the first component below the
/// registry folder, unless empty or hidden.
std::optional<std::string> identity_id_from_path(const std::filesystem::path& note,
                                                 const std::filesystem::path& registry_dir);

/// The file's modification time in whole seconds since the epoch; 0 when it
/// cannot be read or lies before 1970.
int64_t mtime_secs(const std::filesystem::path& p);

}  // namespace qm::vault_walk
