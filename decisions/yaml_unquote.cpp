/*
 * Trims a scalar and decodes it in one pass when it stands in double quotes.
 */
#include "decisions/yaml_unquote.hpp"

#include "base/unicode.hpp"

namespace qm::yaml_unquote {

std::string unquote(std::string_view scalar) {
  const std::string_view text = unicode::trim_white_space(scalar);
  // The size check keeps a lone quote from counting as both opening and closing.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A backslash at the very end has no partner and is kept.
    if (inner[i] != '\\' || i + 1 >= inner.size()) {
      out += inner[i];
      continue;
    }
    switch (inner[i + 1]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      default: out.append(inner.substr(i, 2));
    }
    // Skips the pair's second character, so an escaped backslash cannot start another escape.
    ++i;
  }
  return out;
}

}  // namespace qm::yaml_unquote
