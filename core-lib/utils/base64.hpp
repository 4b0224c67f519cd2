#pragma once
// Base64 in the standard alphabet with padding, for images handed to local
// models and to agents.

#include <string>
#include <string_view>

namespace qm::base64 {

std::string encode(std::string_view bytes);

}  // namespace qm::base64
