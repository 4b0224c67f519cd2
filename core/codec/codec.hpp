#pragma once
// The record codec's entry points. Every record of the system is read and
// written through these; nothing else parses or prints JSON or YAML.
//
// Error texts follow one family: "missing field `status`", "duplicate field
// `x`", "invalid type: integer `5`, expected a string", "unknown variant `x`,
// expected one of `a`, `b`", "invalid length 2, expected struct X with 5
// elements". Readers of text add " at line L column C".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm::codec {

enum class JsonStyle { Compact, Pretty };

// ---- generic values -------------------------------------------------------

/// Strict JSON text to a value tree (object keys end up in byte order).
Result<nlohmann::json> parse_json_value(std::string_view text);
/// A value tree to JSON text; pretty is two-space indented, no final newline.
std::string write_json_value(const nlohmann::json& value, JsonStyle style = JsonStyle::Compact);

// ---- records (declared here, defined in codec/record_io.hpp) ---------------
//
// template <class T> Result<T> from_json(std::string_view text);
//     JSON text to a record; errors end with " at line L column C"; text after
//     the value is refused ("trailing characters").
// template <class T> Result<T> from_json_prefix(std::string_view text);
//     Same, but text after the value is not examined (request bodies).
// template <class T> Result<T> from_value(const nlohmann::json& value);
//     A value tree to a record; no position in errors.
// template <class T> Result<T> from_yaml(std::string_view text);
//     YAML text (one document, a mapping) to a record.
// template <class T> Result<T> from_query(std::string_view query);
//     A form-encoded query string to a record.
// template <class T> std::string to_json(const T& record, JsonStyle = Compact);
//     Keys in declaration order.
// template <class T> nlohmann::json to_value(const T& record);
//     A value tree (keys sorted when printed).
// template <class T> std::string to_yaml(const T& record);
//     A YAML mapping in declaration order, scalar styles chosen per value.

}  // namespace qm::codec
