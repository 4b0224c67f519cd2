#pragma once
// Case, digits and white space of ASCII text, as the protocols, formats and
// settings the system reads define them, whatever the locale. Bytes outside
// ASCII (UTF-8 sequences included) are kept as they are; for the Unicode
// rules see unicode.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ascii {

/// The white space of the C locale: space, tab, line feed, carriage return,
/// form feed and vertical tab.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
/// Spaces and tabs only (a header's or a setting's padding).
inline constexpr std::string_view kBlanks = " \t";

/// The character in lower case when it is a capital A to Z.
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether the character is a digit 0 to 9.
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

/// What a check of every character says of the empty text.
enum class Empty : std::uint8_t {
  Fails,   // the empty text is not a number
  Passes,  // the empty text holds nothing that is not a digit
};

/// Whether the text is digits 0 to 9 only, and not empty unless `empty`
/// lets it be.
bool all_digits(std::string_view text, Empty empty = Empty::Fails);

/// The text with its capitals A to Z in lower case.
std::string to_lower(std::string_view text);

/// Whether two texts are equal once their capitals A to Z are in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

/// The text without the characters of `chars` at either end.
std::string_view trim(std::string_view text, std::string_view chars = kWhiteSpace);
/// The text without the characters of `chars` at its start.
std::string_view trim_start(std::string_view text, std::string_view chars = kWhiteSpace);
/// The text without the characters of `chars` at its end.
std::string_view trim_end(std::string_view text, std::string_view chars = kWhiteSpace);

/// The text without the characters of `chars` at either end, or none when
/// there is no text or nothing is left of it.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text,
                                           std::string_view chars = kWhiteSpace);

/// The pieces of the text between the separators, empty pieces included:
/// "a||b" gives "a", "", "b"; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace qm::ascii
