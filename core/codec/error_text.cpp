/*
 * Builds the codec's error messages from small pieces of text. Some functions word what was found,
 * others what was expected, and the message functions join the two into one sentence; the position
 * is a separate tail that the caller appends. For example, invalid_length_text(2,
 * expecting_struct_elements("X", 5)) gives "invalid length 2, expected struct X with 5 elements".
 * The functions keep no state, and each result is a string of its own, so the pieces can be made
 * in whatever order suits the caller.
 */
#include "codec/error_text.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "codec/value_io.hpp"

namespace qm::codec {

// The text begins with a space, so it can be appended directly to a finished message.
std::string position_text(std::size_t line, std::size_t column) {
  return fmt::format(" at line {} column {}", line, column);
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_text(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field_text(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys) {
  return fmt::format("unknown field `{}`, expected {}", key, one_of(keys, "there are no fields"));
}

std::string unknown_variant_text(std::string_view value, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", value,
                     one_of(names, "there are no variants"));
}

std::string no_matching_variant_text(std::string_view variant_name) {
  return fmt::format("data did not match any variant of untagged enum {}", variant_name);
}

std::string expecting_struct(std::string_view name) {
  return fmt::format("struct {}", name);
}

namespace {

// Only a count of one takes the singular; zero reads "0 elements".
std::string_view elements_word(std::size_t count) {
  return count == 1 ? "element" : "elements";
}

}  // namespace

std::string expecting_struct_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} {}", name, count, elements_word(count));
}

std::string expecting_variant_elements(std::string_view variant_name,
                                       std::string_view alternative_name, std::size_t count) {
  return fmt::format("struct variant {}::{} with {} {}", variant_name, alternative_name, count,
                     elements_word(count));
}

std::string expecting_tagged_variant(std::string_view name) {
  return fmt::format("internally tagged enum {}", name);
}

std::string expecting_enum(std::string_view name) {
  return fmt::format("enum {}", name);
}

// Words a list by its length: one name stands alone, two are joined by "or", and three or more
// follow "one of" with commas. An empty list returns none_text as given, without backquotes.
std::string one_of(std::span<const std::string_view> names, std::string_view none_text) {
  switch (names.size()) {
    case 0:
      return std::string(none_text);
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The comma goes before each name but the first, so none trails at the end.
    if (k) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

// The type tag decides which member is read: u, i or f. Floats pass through display_float first,
// so 3.0 is shown as "floating point `3.0`" and cannot be mistaken for an integer.
std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned:
      return fmt::format("integer `{}`", n.u);
    case Number::Type::Signed:
      return fmt::format("integer `{}`", n.i);
    case Number::Type::Float:
      return describe_float(display_float(n.f));
  }
  return {};
}

// Takes the digits as text and quotes them unchanged, so the number's size does not matter here.
std::string describe_integer(std::string_view decimal) {
  return fmt::format("integer `{}`", decimal);
}

std::string describe_float(std::string_view shown) {
  return fmt::format("floating point `{}`", shown);
}

std::string describe_string(std::string_view s) {
  return "string " + debug_text::quoted(s);
}

std::string describe_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}

std::string display_float(double v) {
  // NaN and the infinities must leave before the formatting below: to_chars writes them as words
  // without a point, and the last step would then make "inf" into "inf.0".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation writes out every zero. The largest double has 309 digits before the point, and
  // the tiniest ones need under 330 characters with sign and point, so 400 always suffices and the
  // conversion's error code need not be checked.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // The shortest fixed form of a whole number has no point: 3.0 comes out as "3" and becomes
  // "3.0", while 0.5 is left as it is.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace qm::codec
