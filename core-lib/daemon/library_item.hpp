#pragma once
// The library item (asset note) of an audio or video file that the person
// opens from the desktop application.

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::library_item {

/// The note that belongs to `file`: by the index's source file inside the
/// Media folder (else the file itself), by its content hash outside it; none
/// when nothing matches. Errors: "{} does not exist" (the path as given),
/// "Failed to load config", "Failed to read {}" (the real path).
Result<std::optional<std::filesystem::path>> find_library_item_for_file(
    const std::filesystem::path& file, const RegistryIndex* index);

}  // namespace qm::library_item
