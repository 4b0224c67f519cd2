// YAML 1.2 core-schema resolution of scalars, value comparison, and the
// shortest float text.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/ascii.hpp"
#include "codec/error_text.hpp"
#include "codec/json_text.hpp"
#include "codec/yaml.hpp"
#include "codec/yaml_tape.hpp"

namespace qm::codec::yaml {

namespace {

// Scalars stay as text and get a type on demand: resolve tries the parsers below, and same_value
// and describe_unexpected then run the matching parser again for the value. They dereference that
// second result unchecked, so resolve may answer Bool, Int or Float only for text the matching
// parser accepts. Node and TapeNode go through the same two helpers, which keeps their types and
// error texts alike.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Letters count as 10 to 15 whatever the base; the last comparison drops digits too large for it,
// so '8' in base 8 and 'a' in base 10 both give -1.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Strips one leading sign; tells whether it was a minus.
std::string_view take_sign(std::string_view s, bool& negative) {
  negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  return s;
}

std::size_t count_digits(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && ascii::is_digit(s[i]))
    ++i;
  return i - from;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool matches_decimal_float(std::string_view s) {
  bool neg = false;
  s = take_sign(s, neg);
  std::size_t i = 0;
  const std::size_t int_digits = count_digits(s, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac_digits = count_digits(s, i);
    i += frac_digits;
  }
  // At least one digit is needed on either side of the point: "1." and ".5" pass, "." and ".e5" do
  // not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exp_digits = count_digits(s, i);
    if (exp_digits == 0) return false;
    i += exp_digits;
  }
  return i == s.size();
}

// Empty for a tag outside the core prefix, which matches no name in resolve_scalar and so leaves
// the scalar a string.
std::string_view core_tag_name(std::string_view t) {
  if (t.substr(0, kCoreTag.size()) != kCoreTag) return {};
  return t.substr(kCoreTag.size());
}

// The order matters: parse_float also accepts integer text, so Int must be tried first. A decimal
// integer too large for parse_int, such as 18446744073709551616, falls through to Float; an
// oversized hex one ends as String.
ScalarType resolve_plain(std::string_view s) {
  if (is_null_text(s)) return ScalarType::Null;
  if (parse_bool(s)) return ScalarType::Bool;
  if (parse_int(s)) return ScalarType::Int;
  if (parse_float(s)) return ScalarType::Float;
  return ScalarType::String;
}

}  // namespace

bool is_null_text(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

std::optional<std::int64_t> Int::to_i64() const {
  constexpr std::uint64_t kMaxPos = 9223372036854775807ULL;
  if (!negative) {
    if (magnitude > kMaxPos) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPos + 1) return std::nullopt;
  // The magnitude 2^63 has no positive int64 counterpart to negate, so it is answered directly.
  if (magnitude == kMaxPos + 1) return INT64_MIN;
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> Int::to_u64() const {
  if (negative && magnitude != 0) return std::nullopt;
  return magnitude;
}

std::string Int::to_string() const {
  return (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
}

// The sign comes before the base prefix, so "-0x1F" is negative with magnitude 31. A leading zero
// alone does not mean octal: "010" is ten.
std::optional<Int> parse_int(std::string_view s) {
  Int out;
  s = take_sign(s, out.negative);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // Tests for overflow before multiplying. In base 10 with a last digit of 5 the limit is
    // 1844674407370955161, so 18446744073709551615 fits; with a last digit of 6 the limit is one
    // lower and the number is refused.
    if (out.magnitude > (UINT64_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
      return std::nullopt;
    }
    out.magnitude = out.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  return out;
}

std::optional<double> parse_float(std::string_view s) {
  bool neg = false;
  const std::string_view body = take_sign(s, neg);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return neg ? -HUGE_VAL : HUGE_VAL;
  }
  // Compares the text with its sign still on, so "-.nan" is not a float, while "-.inf" is.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  // Covers hex and octal, which the decimal pattern below refuses.
  if (auto i = parse_int(s)) {
    const double m = static_cast<double>(i->magnitude);
    return i->negative ? -m : m;
  }
  // The pattern must come first: from_chars would also take words such as "inf" and "nan".
  if (!matches_decimal_float(s)) return std::nullopt;
  double v = 0;
  // Reads the text without its sign, because from_chars refuses a leading '+'; the minus is put
  // back at the end.
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond double's range: infinity or zero, as strtod rounds it.
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

namespace {

// Without a tag only plain scalars are resolved, so a quoted "true" is a string. With a core tag
// the style is ignored, and text that does not fit the tag falls back to String.
ScalarType resolve_scalar(NodeKind kind, ScalarStyle style, std::string_view tag,
                          std::string_view text) {
  if (kind != NodeKind::Scalar) return ScalarType::String;
  if (tag.empty()) {
    return style == ScalarStyle::Plain ? resolve_plain(text) : ScalarType::String;
  }
  const std::string_view name = core_tag_name(tag);
  if (name == "null" && is_null_text(text)) return ScalarType::Null;
  if (name == "bool" && parse_bool(text)) return ScalarType::Bool;
  if (name == "int" && parse_int(text)) return ScalarType::Int;
  if (name == "float" && parse_float(text)) return ScalarType::Float;
  return ScalarType::String;
}

// The kind is tested first because sequences and maps also resolve to String. Integers are shown
// by value, so "0x1F" is described as 31.
std::string describe(NodeKind kind, ScalarType type, std::string_view text) {
  if (kind == NodeKind::Sequence) return "sequence";
  if (kind == NodeKind::Mapping) return "map";
  switch (type) {
    case ScalarType::Null:
      return "unit value";
    case ScalarType::Bool:
      return describe_bool(*parse_bool(text));
    case ScalarType::Int:
      return describe_integer(parse_int(text)->to_string());
    case ScalarType::Float:
      return describe_float(format_float(*parse_float(text)));
    case ScalarType::String:
      break;
  }
  return describe_string(text);
}

}  // namespace

ScalarType resolve(const Node& n) {
  return resolve_scalar(n.kind, n.style, n.tag, n.text);
}

ScalarType resolve(const TapeNode& n) {
  return resolve_scalar(n.kind, n.style, n.tag, n.text);
}

// Tags must match as written, so a tagged 5 differs from a plain 5, and so do 1 and 1.0, whose
// types differ. Marks are not compared, and style counts only through the resolved type.
bool same_value(const Node& a, const Node& b) {
  if (a.kind != b.kind || a.tag != b.tag) return false;
  switch (a.kind) {
    case NodeKind::Scalar: {
      const ScalarType t = resolve(a);
      if (t != resolve(b)) return false;
      switch (t) {
        case ScalarType::Null:
          return true;
        case ScalarType::Bool:
          return parse_bool(a.text) == parse_bool(b.text);
        case ScalarType::Int: {
          const Int x = *parse_int(a.text);
          const Int y = *parse_int(b.text);
          // Compares values, not spelling: "0x10" equals "16", and "-0" equals "0".
          return x.magnitude == y.magnitude && (x.negative == y.negative || x.magnitude == 0);
        }
        case ScalarType::Float: {
          const double x = *parse_float(a.text);
          const double y = *parse_float(b.text);
          // NaN is unequal to itself, so two NaNs are matched explicitly.
          return x == y || (std::isnan(x) && std::isnan(y));
        }
        case ScalarType::String:
          return a.text == b.text;
      }
      return false;
    }
    case NodeKind::Sequence:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same_value(a.items[i], b.items[i])) return false;
      }
      return true;
    case NodeKind::Mapping:
      if (a.entries.size() != b.entries.size()) return false;
      // Entries are compared by position, so the same keys in another order make the maps differ.
      for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (!same_value(a.entries[i].key, b.entries[i].key) ||
            !same_value(a.entries[i].value, b.entries[i].value)) {
          return false;
        }
      }
      return true;
  }
  return false;
}

std::string describe_unexpected(const Node& n) {
  return describe(n.kind, resolve(n), n.text);
}

std::string describe_unexpected(const TapeNode& n) {
  return describe(n.kind, resolve(n), n.text);
}

// The special values are spelled as parse_float reads them back.
std::string format_float(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  std::string out;
  append_shortest_float(out, v);  // the same text as JSON's: 12.0, 1e16, 1.5e-7
  return out;
}

}  // namespace qm::codec::yaml
