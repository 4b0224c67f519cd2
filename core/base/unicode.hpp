#pragma once
// Small Unicode text helpers on UTF-8 strings.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::unicode {

/// The text without the Unicode White_Space characters at either end. Bytes
/// that are not valid UTF-8 count as text, never as space.
std::string_view trim_white_space(std::string_view text);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, no
/// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

/// The path as UTF-8 text for messages, keys and stored values, each
/// ill-formed sequence replaced by U+FFFD.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

}  // namespace qm::unicode
