#pragma once
// Paths as text for messages, keys and stored values.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::path_text {

/// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string lossy(const std::filesystem::path& path);

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qm::path_text
