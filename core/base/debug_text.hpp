#pragma once
// The debug form of a text as log lines and error messages show it: in double
// quotes, with quotes, backslashes and control characters escaped.

#include <optional>
#include <string>
#include <string_view>

namespace qm::debug_text {

/// "a\"b\n" for a"b and a line break; other bytes are kept as they are.
std::string quoted(std::string_view s);

/// An optional text as Some("text") or None.
std::string optional_quoted(const std::optional<std::string>& value);

}  // namespace qm::debug_text
