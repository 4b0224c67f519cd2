#pragma once
// Query strings: application/x-www-form-urlencoded pairs read as a record.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/value_io.hpp"

namespace qm::codec {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

/// The value of a hexadecimal digit of either case, or -1 (the digits of a
/// percent escape).
int hex_digit(char c);

/// Splits and decodes a form-encoded text: pairs at "&" (empty ones
/// skipped), key and value at the first "=", "+" as a blank, percent escapes
/// decoded, invalid UTF-8 replaced by U+FFFD.
FormPairs parse_form_urlencoded(std::string_view text);

/// The pairs form-encoded, the reverse of parse_form_urlencoded: letters,
/// digits and "-._~" as they are, a blank as "+", every other byte as a
/// percent escape.
std::string form_urlencode(const FormPairs& pairs);

/// A query string as an object whose values are all texts. Integers,
/// booleans and floats are parsed from the text with their own messages
/// ("invalid digit found in string").
class QuerySource final : public ValueSource {
 public:
  explicit QuerySource(std::string_view query) : pairs_(parse_form_urlencoded(query)) {}

  ValueKind peek_kind() override;
  int take_null() override;
  bool read_bool(bool& out) override;
  bool read_number(Number& out, std::string_view expected) override;
  bool read_integer(const IntSpec& spec, std::int64_t& si, std::uint64_t& ui) override;
  bool read_float(double& out) override;
  bool read_string(std::string& out, std::string_view expected) override;
  bool read_str(std::string_view& out, std::string_view expected) override;
  bool begin_array(std::string_view expected) override;
  int next_element() override { return 0; }
  bool end_array() override { return true; }
  bool begin_object(std::string_view expected) override;
  int next_key(std::string_view& key) override;
  bool end_object() override { return true; }
  bool skip_value() override;
  bool read_any(nlohmann::json& out) override;
  bool invalid_type(std::string_view expected) override;
  bool fail(std::string message) override;
  bool mark(ReadPoint& out) override;
  std::unique_ptr<ValueSource> fork(const ReadPoint& at) const override;

 private:
  const std::string* take_value();

  FormPairs pairs_;
  std::size_t next_ = 0;
  bool top_ = true;                     // the next value is the whole query
  const std::string* value_ = nullptr;  // the value of the current key
};

}  // namespace qm::codec
