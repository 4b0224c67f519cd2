#pragma once
// One YAML scalar as the small note readers take it: trimmed, and a value in
// double quotes with its quotes removed and its common escapes decoded.

#include <string>
#include <string_view>

namespace qm::yaml_unquote {

/// The scalar trimmed; between double quotes, the inner text with \", \\,
/// \n and \t decoded (any other backslash pair kept). Single quotes stay.
std::string unquote(std::string_view scalar);

}  // namespace qm::yaml_unquote
