#pragma once
// JSON text: the strict pull reader and the writer (compact and pretty).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/value_io.hpp"

namespace qm::codec {

/// Objects and arrays may nest this deep; one more level is a syntax error.
inline constexpr int kJsonDepthLimit = 128;

/// A strict RFC 8259 reader over UTF-8 text. Positions are those of the
/// place where reading stopped: line from 1, column counted in bytes.
class JsonTextSource final : public ValueSource {
 public:
  explicit JsonTextSource(std::string_view text, std::size_t pos = 0, int depth = 0);

  /// After the top value: only white space may follow ("trailing characters").
  bool finish();

  ValueKind peek_kind() override;
  int take_null() override;
  bool read_bool(bool& out) override;
  bool read_number(Number& out, std::string_view expected) override;
  bool read_string(std::string& out, std::string_view expected) override;
  bool read_str(std::string_view& out, std::string_view expected) override;
  bool begin_array(std::string_view expected) override;
  int next_element() override;
  bool end_array() override;
  bool begin_object(std::string_view expected) override;
  int next_key(std::string_view& key) override;
  bool end_object() override;
  bool skip_value() override;
  bool invalid_type(std::string_view expected) override;
  int begin_name_or_map(std::string_view& name) override;
  bool end_name_map() override;
  bool fail(std::string message) override;
  bool mark(ReadPoint& out) override;
  std::unique_ptr<ValueSource> fork(const ReadPoint& at) const override;

 private:
  int ws();
  bool prelude();
  bool fail_at(std::size_t index, std::string message, ErrorCategory cat);
  bool syntax_peek(std::string message);
  bool parse_ident(std::string_view rest);
  bool parse_number(Number& out);
  bool parse_string(std::string_view& out);
  bool parse_escape(std::string& buf);
  bool parse_hex4(std::uint32_t& out);
  bool enter(char open);
  bool invalid_type_found(std::string found, std::string_view expected);

  std::string_view in_;
  std::size_t i_;
  int depth_;
  bool colon_pending_ = false;
  bool first_[kJsonDepthLimit + 2] = {};
  std::string scratch_;
};

/// Writes JSON text into a string: compact, or pretty (two spaces per level,
/// empty containers as [] and {}, no final newline). With KeyOrder::Sorted
/// records write their keys in ascending byte order, as a value tree would,
/// without building one.
class JsonTextSink final : public ValueSink {
 public:
  JsonTextSink(std::string& out, bool pretty, KeyOrder order = KeyOrder::Declared)
      : out_(out), pretty_(pretty), order_(order) {}

  KeyOrder key_order() const override { return order_; }

  void null() override;
  void boolean(bool b) override;
  void integer(std::int64_t v) override;
  void uinteger(std::uint64_t v) override;
  void floating(double v) override;
  void string(std::string_view s) override;
  /// Once the first element of a long array is written, the output is
  /// reserved for the others at its size: one allocation instead of a chain
  /// of doublings and copies.
  void expect_elements(std::size_t count) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

 private:
  void before_value();
  void newline();

  std::string& out_;
  bool pretty_;
  KeyOrder order_;
  // The depth of the array whose first element sizes the output.
  static constexpr int kNotSizing = -1;
  static constexpr int kSized = -2;
  std::size_t expected_elements_ = 0;
  int sizing_depth_ = kNotSizing;
  std::size_t sizing_start_ = 0;
  bool sizing_next_array_ = false;
  bool after_key_ = false;
  int depth_ = 0;
  // One bit per level: the container has an element already.
  std::string has_items_;
};

/// Appends s as a JSON string (quotes included) with the standard escapes.
void append_json_string(std::string& out, std::string_view s);
/// Appends the shortest decimal text that reads back as v: "1.0", "0.1",
/// "1e16", "1.5e-7". v must be finite.
void append_shortest_float(std::string& out, double v);

}  // namespace qm::codec
