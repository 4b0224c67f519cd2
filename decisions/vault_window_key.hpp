#pragma once
// One window per vault folder: the key that names a vault's window whatever
// way its folder is written, where the list of windows to reopen is kept,
// and the folders of that list to reopen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::vault_window_key {

/// Lower-case ASCII letters, digits and "_"; the same for every way of
/// writing one folder (case, slashes, "." and "..", trailing separators).
std::string key_for_vault(const std::filesystem::path& folder);
/// "restore.list" in the "windows" folder of the per-user cache folder; none
/// when that folder is unknown.
std::optional<std::filesystem::path> restore_list_path(const std::optional<std::filesystem::path>& cache_folder);
/// Whether the folder is a vault of this system: it holds a ".quillmere" or a
/// "Registry" folder (each a folder, not a link).
bool is_vault_folder(const std::filesystem::path& folder);
/// The folders of the list to reopen, in order: existing vault folders, each
/// vault once.
std::vector<std::string> restore_candidates(std::string_view list);

}  // namespace qm::vault_window_key
