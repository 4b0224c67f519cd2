/*
 * Looks for a path in a command by plain text search and accepts an occurrence only when the
 * characters around it end a token. mentions_path tries the occurrences in turn; the helpers
 * decode the neighbouring character as UTF-8, so Unicode spaces count as boundaries.
 */
#include "decisions/revenue_map_home_guard.hpp"

#include <unicode/uchar.h>

#include "base/unicode.hpp"

namespace qm::revenue_map_home_guard {
namespace {

bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The character that ends just before `end`, decoded; U+FFFD when the bytes
// there are no UTF-8.
char32_t char_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  // The length must reach exactly to `end`; a cut or stray sequence yields U+FFFD, which is no
  // boundary.
  const std::size_t length = unicode::utf8_sequence_length(text, start);
  return length == end - start ? unicode::decode_utf8(text, start, length) : U'\uFFFD';
}

char32_t char_at(std::string_view text, std::size_t pos) {
  const std::size_t length = unicode::utf8_sequence_length(text, pos);
  return length ? unicode::decode_utf8(text, pos, length) : U'\uFFFD';
}

bool passes_before(std::string_view command, std::size_t at) {
  if (at == 0) return true;
  const char32_t c = char_before(command, at);
  return is_space(c) || std::u32string_view(U"'\"=(<>|;&`").find(c) != std::u32string_view::npos;
}

bool passes_after(std::string_view command, std::size_t end) {
  if (end == command.size()) return true;
  const char32_t c = char_at(command, end);
  // A slash also ends the path, so "/a/b" is found in "ls /a/b/x" but not in "ls /a/bc".
  return c == '/' || is_space(c) || std::u32string_view(U"'\");|&>`*").find(c) != std::u32string_view::npos;
}

}  // namespace

bool mentions_path(std::string_view command, std::string_view path) {
  if (path.empty()) return false;
  const bool own_boundary = path.starts_with('$') || path.starts_with('/') || path.starts_with('~');
  // A rejected occurrence does not end the search; it resumes behind that occurrence.
  for (std::size_t at = command.find(path); at != std::string_view::npos; at = command.find(path, at + path.size())) {
    if ((own_boundary || passes_before(command, at)) && passes_after(command, at + path.size())) return true;
  }
  return false;
}

}  // namespace qm::revenue_map_home_guard
