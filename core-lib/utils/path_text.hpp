#pragma once
// Paths as text for messages, keys and stored values.

#include <filesystem>
#include <string>

namespace qm::path_text {

/// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string lossy(const std::filesystem::path& path);

}  // namespace qm::path_text
