/*
 * Turns captured terminal output into plain text in one pass from left to right. strip_ansi copies
 * ordinary bytes and, at each escape byte, looks at the next byte to find how far the sequence
 * runs and what, if anything, stands in for it. Only cursor moves leave a trace, so words that
 * were apart on the screen do not run together.
 */
#include "decisions/pane_text.hpp"

#include <algorithm>

namespace qm::pane_text {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';
constexpr int kMostSpaces = 200;

// The count of a cursor-forward sequence: its decimal parameter (an optional
// "+"), 1 when empty, zero or anything else, at most 200.
int forward_count(std::string_view parameter) {
  if (parameter.starts_with('+')) parameter.remove_prefix(1);
  if (parameter.empty()) return 1;
  long value = 0;
  for (const char c : parameter) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + (c - '0');
    // Holding the value at 201 keeps a long run of digits from overflowing, while the later digits
    // are still checked.
    if (value > kMostSpaces) value = kMostSpaces + 1;
  }
  if (value == 0) return 1;
  return static_cast<int>(std::min<long>(value, kMostSpaces));
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEscape) {
      out += text[i++];
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char kind = text[i + 1];
    if (kind == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= '@' && text[end] <= '~')) ++end;
      // A sequence cut off by the end of the capture is dropped with everything after its escape
      // byte.
      if (end >= text.size()) break;
      const std::string_view parameter = text.substr(i + 2, end - i - 2);
      switch (text[end]) {
        case 'A': case 'B': case 'E': case 'F': case 'H': case 'd': case 'f':
          out += '\n';
          break;
        case 'C':
          out.append(static_cast<std::size_t>(forward_count(parameter)), ' ');
          break;
        case 'G':
          out += ' ';
          break;
        default:
          break;
      }
      i = end + 1;
    } else if (kind == ']') {
      std::size_t end = i + 2;
      while (end < text.size()) {
        if (text[end] == kBell) {
          ++end;
          break;
        }
        // An operating system command ends at a bell or at escape plus backslash; with neither,
        // the rest of the text is swallowed.
        if (text[end] == kEscape && end + 1 < text.size() && text[end + 1] == '\\') {
          end += 2;
          break;
        }
        ++end;
      }
      i = end;
    } else {
      i += 2;
    }
  }
  return out;
}

}  // namespace qm::pane_text
