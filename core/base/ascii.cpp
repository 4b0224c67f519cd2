/*
 * Byte-wise text helpers that never consult the locale. The trim functions and split answer views
 * into the caller's text, which must outlive them, while to_lower and trimmed_or_none answer
 * strings of their own.
 */
#include "base/ascii.hpp"

#include <algorithm>

namespace qm::ascii {

bool all_digits(std::string_view text, Empty empty) {
  if (text.empty()) return empty == Empty::Passes;
  return std::ranges::all_of(text, [](char c) { return is_digit(c); });
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = to_lower(c);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

std::string_view trim(std::string_view text, std::string_view chars) {
  return trim_end(trim_start(text, chars), chars);
}

std::string_view trim_start(std::string_view text, std::string_view chars) {
  auto first = text.find_first_not_of(chars);
  // Nothing but `chars` (or no text at all) finds no position and gives an empty view.
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_end(std::string_view text, std::string_view chars) {
  auto last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// No text and text that trims to nothing both become none, so a value, when present, is never
// empty.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text, std::string_view chars) {
  if (!text) return std::nullopt;
  const std::string_view kept = trim(*text, chars);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const auto found = text.find(separator, pos);
    out.push_back(text.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    if (found == std::string_view::npos) return out;
    // After a trailing separator `pos` equals the size, which substr still accepts: "a," gives "a"
    // and "".
    pos = found + 1;
  }
}

}  // namespace qm::ascii
