#pragma once
// Small Unicode text helpers on UTF-8 strings.

#include <string_view>

namespace qm::unicode {

/// The text without the Unicode White_Space characters at either end. Bytes
/// that are not valid UTF-8 count as text, never as space.
std::string_view trim_white_space(std::string_view text);

}  // namespace qm::unicode
