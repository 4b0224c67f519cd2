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

/// The text with its control characters escaped as quoted() escapes them
/// (a line break becomes \n), everything else kept, and no quotes around it:
/// outside text that cannot break a line of a log or of the console.
std::string escape_controls(std::string_view s);

/// Whether the text holds a character that escape_controls changes.
bool has_controls(std::string_view s);

}  // namespace qm::debug_text
