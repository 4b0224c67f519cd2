#pragma once
// The desktop application's own documents in the vault's Notes folder
// ("synced docs"): a guarded write of one document by its path relative to
// the Notes folder.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qm::synced_docs {

/// Writes the document, whole and atomically, at `rel_path` under `notes`.
/// The path is checked before any folder is made: not empty ("Path must not
/// be empty"), relative ("Path must be relative to the Notes folder, got
/// absolute path: {}"), plain names only ("Path must not contain '..' or
/// other special components: {}"). Walking down from the Notes folder no
/// link is followed, the document itself included ("Path escapes the Notes
/// folder: {}"); missing folders are made on the way.
Status write_doc(const std::filesystem::path& notes, std::string_view rel_path, std::string_view content);

/// write_doc into the configured Notes folder.
Status write_synced_doc(std::string_view rel_path, std::string_view content);

}  // namespace qm::synced_docs
