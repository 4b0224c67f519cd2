/*
 * Tests texts by form alone, without changing them or touching the file system.
 */
#include "records/record_checks.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::record_checks {

bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  // The empty text was turned away above, which front() and back() rely on.
  if (text.front() == '-' || text.back() == '-') return false;
  if (text.find("--") != std::string_view::npos) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || ascii::is_digit(c) || c == '-')) return false;
  }
  return true;
}

bool is_period_slug(std::string_view text) {
  // The length test comes first so that the first four characters exist. Only texts of 4 or 7
  // characters can pass, such as "2024" or "2024-Q3".
  if (text.size() < 4 || !ascii::all_digits(text.substr(0, 4))) return false;
  if (text.size() == 4) return true;
  if (text[4] != '-') return false;
  const std::string_view rest = text.substr(5);
  if (rest.size() == 2) {
    if (ascii::all_digits(rest)) return true;
    return (rest[0] == 'Q' || rest[0] == 'q') && ascii::is_digit(rest[1]);
  }
  return false;
}

bool is_plain_file_name(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
  return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_blank(std::string_view text) {
  return unicode::trim_white_space(text).empty();
}

}  // namespace qm::record_checks
