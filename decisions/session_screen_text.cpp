/*
 * Reduces terminal output to plain text in one forward pass, dropping escape sequences. Cursor
 * moves that separate pieces of text leave a newline or spaces behind, so words drawn at different
 * places do not run together. A sequence cut off by the end of the input is dropped with it.
 */
#include "decisions/session_screen_text.hpp"

#include <cstddef>

namespace qm::session_screen_text {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kMaxSpaces = 200;

// The parameter of a forward move: a plain decimal number, else 1.
std::size_t move_count(std::string_view parameter) {
  if (parameter.empty()) return 1;
  std::size_t value = 0;
  for (char c : parameter) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Capping at every digit keeps a long number from overflowing and bounds the padding: "999"
    // gives 200.
    if (value > kMaxSpaces) value = kMaxSpaces;
  }
  return value == 0 ? 1 : value;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != kEsc) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    if (kind == '[') {
      // Starts after the '[', which itself lies in the range of final bytes and would end the
      // search at once.
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= '\x40' && text[j] <= '\x7e')) ++j;
      if (j >= text.size()) break;  // unterminated: runs to the end
      const std::string_view parameter = text.substr(i + 2, j - (i + 2));
      switch (text[j]) {
        case 'A': case 'B': case 'E': case 'F': case 'H': case 'd': case 'f':
          out.push_back('\n');
          break;
        case 'C':
          // ESC[3C yields three spaces; an empty, zero or compound parameter yields one.
          out.append(move_count(parameter), ' ');
          break;
        case 'G':
          out.push_back(' ');
          break;
        default:
          break;
      }
      i = j + 1;
    } else if (kind == ']') {
      std::size_t j = i + 2;
      while (j < text.size()) {
        if (text[j] == '\x07') {
          ++j;
          break;
        }
        if (text[j] == kEsc && j + 1 < text.size() && text[j + 1] == '\\') {
          j += 2;
          break;
        }
        ++j;
      }
      i = j;
    } else {
      i += 2;
    }
  }
  return out;
}

}  // namespace qm::session_screen_text
