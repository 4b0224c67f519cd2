#include "utils/slug.hpp"

#include "base/unicode.hpp"

namespace qm::slug {

std::optional<std::string> validate(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.empty() || text.size() > kMaxSlugLength) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  if (text.front() == '-' || text.back() == '-' || text.find("--") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace qm::slug
