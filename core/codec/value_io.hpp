#pragma once
// The two seams of the codec: a ValueSource is a pull reader of one value
// at a time (JSON text, a value tree, YAML, a query string), a ValueSink
// receives one value at a time (JSON text, a value tree, YAML text). The
// record descriptors drive both; no tree is built between text and record.
//
// Reading calls return false on failure; the source then holds the error
// (message, path, position) and every later call may be ignored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm::codec {

enum class ErrorCategory : std::uint8_t {
  Syntax,  // not well-formed text, or nested too deep
  Data,    // well-formed, but not the record's shape
};

/// A reading failure. The path names the value inside the input ("a.b[2]").
struct CodecError {
  std::string message;
  std::string path;
  ErrorCategory category = ErrorCategory::Data;
  bool has_position = false;
  std::size_t line = 0;
  std::size_t column = 0;

  /// Prepends a key ("key" then "key.rest" or "key[2]...").
  void push_key(std::string_view key);
  /// Prepends an element index ("[i]").
  void push_index(std::size_t index);

  /// The message with " at line L column C" when there is a position.
  std::string text() const;
  /// "path: " (when there is one) followed by text().
  std::string text_with_path() const;
};

enum class ValueKind : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Invalid };

/// A number as read: an integer that fits 64 bits keeps its sign class.
struct Number {
  enum class Type : std::uint8_t { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

/// The range and short name ("u32") of an integer member type.
struct IntSpec {
  bool is_signed;
  std::int64_t min;
  std::uint64_t max;
  std::string_view name;
};

/// A point in the input to read again from (untagged and tagged variants).
struct ReadPoint {
  std::size_t pos = 0;
  const void* node = nullptr;
  int depth = 0;
};

class ValueSource {
 public:
  virtual ~ValueSource() = default;

  /// The kind of the next value, without consuming it. Invalid and End leave
  /// the error to the next read.
  virtual ValueKind peek_kind() = 0;
  /// 1: the next value is null and was consumed; 0: it is not null; -1: error.
  virtual int take_null() = 0;
  virtual bool read_bool(bool& out) = 0;
  /// Any number; `expected` names the member type for a value of another kind.
  virtual bool read_number(Number& out, std::string_view expected) = 0;
  /// An integer inside spec's range ("invalid value: integer `-1`, expected u32").
  virtual bool read_integer(const IntSpec& spec, std::int64_t& si, std::uint64_t& ui);
  virtual bool read_float(double& out);
  virtual bool read_string(std::string& out, std::string_view expected) = 0;
  /// A string, valid until the next call on this source.
  virtual bool read_str(std::string_view& out, std::string_view expected) = 0;

  virtual bool begin_array(std::string_view expected) = 0;
  /// 1: an element follows; 0: the array ends (end_array consumes it); -1: error.
  virtual int next_element() = 0;
  /// Consumes the end of the array; more elements are "trailing characters".
  virtual bool end_array() = 0;
  virtual bool begin_object(std::string_view expected) = 0;
  /// 1: a key follows (valid until the next call), then its value; 0: end; -1: error.
  virtual int next_key(std::string_view& key) = 0;
  virtual bool end_object() = 0;
  virtual bool skip_value() = 0;

  /// Any value as a tree.
  virtual bool read_any(nlohmann::json& out);

  /// The name of a value that may come as a string or as a map of one key
  /// whose value is null ({"name": null}). 1: a string; 2: the key of such a
  /// map, whose rest end_name_map() reads once the name is checked; 0: error.
  /// Sources without that form read a string only.
  virtual int begin_name_or_map(std::string_view& name);
  /// The rest of a map begun by begin_name_or_map: a null value, then the end.
  virtual bool end_name_map();

  /// Fails with "invalid type: <what comes next>, expected <expected>"
  /// (or the syntax error met while looking). Always returns false.
  virtual bool invalid_type(std::string_view expected) = 0;
  /// Fails with a data error at the current place. Always returns false.
  virtual bool fail(std::string message) = 0;
  /// Fails with "invalid value: <unexpected>, expected <expected>".
  bool invalid_value(std::string_view unexpected, std::string_view expected);

  /// Where the next value starts, and a new source that reads from there.
  virtual bool mark(ReadPoint& out) = 0;
  virtual std::unique_ptr<ValueSource> fork(const ReadPoint& at) const = 0;

  /// Whether a record may come as an array of its values (JSON does; YAML
  /// records are mappings only).
  virtual bool record_arrays() const { return true; }

  CodecError& error() { return error_; }
  const CodecError& error() const { return error_; }

 protected:
  CodecError error_;
};

/// The order in which a sink wants the keys of records: as declared, or in
/// ascending byte order at every level (as a value tree would print them).
enum class KeyOrder : std::uint8_t { Declared, Sorted };

class ValueSink {
 public:
  virtual ~ValueSink() = default;
  /// Records consult this to write their fields in the wanted order.
  virtual KeyOrder key_order() const { return KeyOrder::Declared; }
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(std::int64_t v) = 0;
  virtual void uinteger(std::uint64_t v) = 0;
  /// Non-finite values are written as null (JSON) or .nan/.inf (YAML).
  virtual void floating(double v) = 0;
  virtual void string(std::string_view s) = 0;
  /// A value-set name; YAML writes it plain.
  virtual void name(std::string_view s) { string(s); }
  /// The next array holds `count` elements: a hint for sizing the output.
  virtual void expect_elements(std::size_t count) { (void)count; }
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  /// Any value tree.
  virtual void any(const nlohmann::json& v);
};

/// Any value as a tree that keeps object keys in the order of the input, for
/// editing files that belong to other programs without reordering them; a
/// repeated key keeps its first place and its last value.
bool read_document(ValueSource& s, nlohmann::ordered_json& out);
/// Writes such a tree, its keys in their kept order.
void write_document(ValueSink& w, const nlohmann::ordered_json& v);

}  // namespace qm::codec
