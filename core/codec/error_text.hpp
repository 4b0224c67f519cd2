#pragma once
// The codec's error texts, formatted here and nowhere else: every reader
// (JSON text, value trees, YAML, query strings, the asset front matter) words
// a failure the same way.
//
//   invalid type: integer `5`, expected a string
//   invalid value: integer `-1`, expected u32
//   invalid length 2, expected struct QueuedNote with 12 elements
//   missing field `status` / duplicate field `x`
//   unknown field `x`, expected `a` or `b`
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   ... at line 3 column 7

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qm::codec {

struct Number;

// ---- whole messages ---------------------------------------------------------

/// " at line L column C" (1-based), appended to a message.
std::string position_text(std::size_t line, std::size_t column);
/// "invalid type: {found}, expected {expected}".
std::string invalid_type_text(std::string_view found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value_text(std::string_view found, std::string_view expected);
/// "invalid length {length}, expected {expected}".
std::string invalid_length_text(std::size_t length, std::string_view expected);
/// "missing field `key`".
std::string missing_field_text(std::string_view key);
/// "duplicate field `key`".
std::string duplicate_field_text(std::string_view key);
/// "unknown field `key`, expected ..." naming the record's keys.
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys);
/// "unknown variant `value`, expected ..." naming the value set's texts.
std::string unknown_variant_text(std::string_view value, std::span<const std::string_view> names);
/// "data did not match any variant of untagged enum {name}".
std::string no_matching_variant_text(std::string_view variant_name);

// ---- what was expected --------------------------------------------------------

/// "struct X".
std::string expecting_struct(std::string_view name);
/// "struct X with N elements" ("with 1 element").
std::string expecting_struct_elements(std::string_view name, std::size_t count);
/// "struct variant V::A with N elements" ("with 1 element").
std::string expecting_variant_elements(std::string_view variant_name,
                                       std::string_view alternative_name, std::size_t count);
/// "internally tagged enum X".
std::string expecting_tagged_variant(std::string_view name);
/// "enum X".
std::string expecting_enum(std::string_view name);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; no names gives `none_text`.
std::string one_of(std::span<const std::string_view> names, std::string_view none_text);

// ---- what was found ---------------------------------------------------------

/// "integer `5`", "integer `-3`", "floating point `3.0`".
std::string describe_number(const Number& n);
/// "integer `{decimal}`".
std::string describe_integer(std::string_view decimal);
/// "floating point `{shown}`".
std::string describe_float(std::string_view shown);
/// "string \"x\"" with the text's escapes.
std::string describe_string(std::string_view s);
/// "boolean `true`", "boolean `false`".
std::string describe_bool(bool b);
/// A float as these texts show it: shortest digits, never an exponent, ".0"
/// on whole numbers, "NaN", "inf", "-inf".
std::string display_float(double v);

}  // namespace qm::codec
