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

std::string slugify(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : unicode::utf8_sequence_length(text, i);
    if (length == 0) length = 1;
    char mapped = '-';
    if (c >= 'A' && c <= 'Z')
      mapped = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      mapped = static_cast<char>(c);
    if (mapped != '-' || (!out.empty() && out.back() != '-')) out += mapped;
    i += length;
  }
  while (!out.empty() && out.back() == '-')
    out.pop_back();
  return out;
}

}  // namespace qm::slug
