#pragma once
// The record codec's entry points. Every record of the system is read and
// written through these; nothing else parses or prints JSON or YAML.
//
// Error texts follow one family: "missing field `status`", "duplicate field
// `x`", "invalid type: integer `5`, expected a string", "unknown variant `x`,
// expected one of `a`, `b`", "invalid length 2, expected struct X with 5
// elements". Readers of text add " at line L column C".

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/json_text.hpp"
#include "codec/json_value.hpp"
#include "codec/query.hpp"
#include "codec/record_io.hpp"

namespace qm::codec {

enum class JsonStyle { Compact, Pretty };

// ---- generic values -------------------------------------------------------

/// Strict JSON text to a value tree (object keys end up in byte order).
Result<nlohmann::json> parse_json_value(std::string_view text);
/// A value tree to JSON text; pretty is two-space indented, no final newline.
std::string write_json_value(const nlohmann::json& value, JsonStyle style = JsonStyle::Compact);

/// Strict JSON text to a tree that keeps the keys in the order of the text:
/// a file of another program (agent settings, plug-in lists) edited in
/// place keeps the person's own order.
Result<nlohmann::ordered_json> parse_json_document(std::string_view text);
/// Such a tree to JSON text, keys in their kept order.
std::string write_json_document(const nlohmann::ordered_json& document,
                                JsonStyle style = JsonStyle::Pretty);

// ---- records ----------------------------------------------------------------

/// JSON text to a record; errors end with " at line L column C"; text after
/// the value is refused ("trailing characters").
template <class T>
Result<T> from_json(std::string_view text);
/// What a JSON text reader does with text after the value.
enum class AfterValue { Refuse, Ignore };
/// JSON text to a record with the error kept whole (its path and category),
/// for readers that answer syntax and data errors apart (request bodies).
template <class T>
std::expected<T, CodecError> read_json_text(std::string_view text, AfterValue after);
/// A value tree to a record; no position in errors.
template <class T>
Result<T> from_value(const nlohmann::json& value);
/// A form-encoded query string to a record (no position in errors).
template <class T>
Result<T> from_query(std::string_view query);
/// The record as JSON text, keys in declaration order, or in ascending byte
/// order at every level (the order a value tree prints, without building one).
template <class T>
std::string to_json(const T& record, JsonStyle style = JsonStyle::Compact,
                    KeyOrder order = KeyOrder::Declared);
/// The record as a value tree (keys sorted when printed).
template <class T>
nlohmann::json to_value(const T& record);

// from_yaml<T> and to_yaml<T> are in codec/record_yaml.hpp.

template <class T>
std::expected<T, CodecError> read_json_text(std::string_view text, AfterValue after) {
  JsonTextSource s(text);
  T out{};
  if (!read_value(s, out) || (after == AfterValue::Refuse && !s.finish())) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

template <class T>
Result<T> from_json(std::string_view text) {
  auto r = read_json_text<T>(text, AfterValue::Refuse);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  JsonValueSource s(value);
  T out{};
  if (!read_value(s, out)) return fail(s.error().text());
  return out;
}

template <class T>
Result<T> from_query(std::string_view query) {
  QuerySource s(query);
  T out{};
  if (!read_value(s, out)) return fail(s.error().text());
  return out;
}

template <class T>
std::string to_json(const T& record, JsonStyle style, KeyOrder order) {
  std::string out;
  out.reserve(128);
  JsonTextSink sink(out, style == JsonStyle::Pretty, order);
  write_value(sink, record);
  return out;
}

template <class T>
nlohmann::json to_value(const T& record) {
  nlohmann::json out;
  JsonValueSink sink(out);
  write_value(sink, record);
  return out;
}

}  // namespace qm::codec
