/*
 * Decodes and encodes form-urlencoded pairs and presents a decoded query to the codec as one flat
 * object of texts. QuerySource starts with top_ set, meaning the whole query is the next value;
 * begin_object() clears it, and next_key() then hands out a key and points value_ at its text. The
 * read calls take that text through take_value(), which clears value_, so a value can be taken
 * once per key. Conversion to numbers and booleans happens at that moment, driven by the type the
 * caller asks for.
 */
#include "codec/query.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "codec/error_text.hpp"

namespace qm::codec {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Works in one pass, so a decoded character is not decoded again: "%2B" gives "+", not a blank. A
// percent sign without two hexadecimal digits after it stays as it is. UTF-8 is checked on the
// finished bytes, because one character may be spread over several escapes, as in "%C3%A9".
std::string decode_component(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter J.
      bytes += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Invalid UTF-8 becomes U+FFFD.
  return unicode::to_utf8_lossy(bytes);
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](std::string_view text) {
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; 0xE9 gives 14 and 9, so
    // "%E9".
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least its "=", so out is empty just before the first pair, even when keys
    // and values are empty.
    if (!out.empty()) out += '&';
    encode(key);
    out += '=';
    encode(value);
  }
  return out;
}

FormPairs parse_form_urlencoded(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // Without the npos test, amp + 1 would wrap to 0 and the loop would see the same text forever.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    // "a=b=c" gives the value "b=c"; a bare "flag" gives an empty value.
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    pairs.emplace_back(decode_component(k), decode_component(v));
  }
  return pairs;
}

ValueKind QuerySource::peek_kind() {
  return top_ ? ValueKind::Object : ValueKind::String;
}

// A query has no null: "a=" is an empty text, so an optional string reads as present and empty,
// and an optional integer fails to parse.
int QuerySource::take_null() {
  return 0;
}

// Returns null when no value is current. The readers that dereference the result rely on
// next_key() having run since the last value was taken.
const std::string* QuerySource::take_value() {
  const std::string* v = value_;
  value_ = nullptr;
  return v;
}

// Returns false so that callers can store the error and leave in one statement.
bool QuerySource::fail(std::string message) {
  error_.message = std::move(message);
  error_.category = ErrorCategory::Data;
  error_.has_position = false;
  return false;
}

bool QuerySource::invalid_type(std::string_view expected) {
  if (top_) return fail(invalid_type_text("map", expected));
  const std::string* v = take_value();
  return fail(invalid_type_text(describe_string(v ? *v : ""), expected));
}

bool QuerySource::read_bool(bool& out) {
  if (top_) return invalid_type("a boolean");
  const std::string* v = take_value();
  // The match is exact; "True" and "1" are refused.
  if (*v == "true") {
    out = true;
  } else if (*v == "false") {
    out = false;
  } else {
    return fail("provided string was not `true` or `false`");
  }
  return true;
}

bool QuerySource::read_integer(const IntSpec& spec, std::int64_t& si, std::uint64_t& ui) {
  if (top_) return invalid_type(spec.name);
  std::string_view v = *take_value();
  if (v.empty()) return fail("cannot parse integer from empty string");
  bool neg = false;
  // A minus sign is accepted just for signed types; for unsigned ones it falls through to the loop
  // and is reported as an invalid digit.
  if (v[0] == '+' || (v[0] == '-' && spec.is_signed)) {
    neg = v[0] == '-';
    v.remove_prefix(1);
    if (v.empty()) return fail("invalid digit found in string");
  }
  std::uint64_t mag = 0;
  bool overflow = false;
  for (char c : v) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    unsigned d = static_cast<unsigned>(c - '0');
    // True when mag * 10 + d would pass UINT64_MAX. The scan goes on after an overflow, so a bad
    // character later in the text is still reported as an invalid digit.
    if (mag > (UINT64_MAX - d) / 10) {
      overflow = true;
    } else {
      mag = mag * 10 + d;
    }
  }
  if (neg) {
    // Computes the magnitude of spec.min without negating it, which would overflow for the
    // smallest 64-bit value. For -128 this is 127 + 1 = 128, so "-128" takes spec.min directly and
    // "-129" is too small.
    const auto limit = static_cast<std::uint64_t>(-(spec.min + 1)) + 1;
    if (overflow || mag > limit) return fail("number too small to fit in target type");
    si = mag == limit ? spec.min : -static_cast<std::int64_t>(mag);
    ui = static_cast<std::uint64_t>(si);
    return true;
  }
  if (overflow || mag > spec.max) return fail("number too large to fit in target type");
  ui = mag;
  si = static_cast<std::int64_t>(mag);
  return true;
}

bool QuerySource::read_float(double& out) {
  if (top_) return invalid_type("f64");
  std::string_view v = *take_value();
  // from_chars does not accept a leading plus sign.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || r.ec == std::errc::invalid_argument || r.ptr != v.data() + v.size()) {
    return fail("invalid float literal");
  }
  return true;
}

// The text carries no number type, so an untyped read gives a float: "42" becomes 42.0.
bool QuerySource::read_number(Number& out, std::string_view expected) {
  double d = 0;
  (void)expected;
  if (!read_float(d)) return false;
  out.type = Number::Type::Float;
  out.f = d;
  return true;
}

bool QuerySource::read_string(std::string& out, std::string_view expected) {
  if (top_) return invalid_type(expected);
  out = *take_value();
  return true;
}

// The view points into pairs_, which no method changes, so it outlives the move to the next key.
bool QuerySource::read_str(std::string_view& out, std::string_view expected) {
  if (top_) return invalid_type(expected);
  out = *take_value();
  return true;
}

bool QuerySource::read_any(nlohmann::json& out) {
  if (top_) return invalid_type("any valid JSON value");
  out = *take_value();
  return true;
}

bool QuerySource::begin_array(std::string_view expected) {
  return invalid_type(expected);
}

bool QuerySource::begin_object(std::string_view expected) {
  // Succeeds once, for the query itself; a nested object is refused as a wrong type.
  if (!top_) return invalid_type(expected);
  top_ = false;
  return true;
}

// Repeated keys come out as separate pairs in text order; refusing or merging them is up to the
// caller.
int QuerySource::next_key(std::string_view& key) {
  if (next_ >= pairs_.size()) return 0;
  key = pairs_[next_].first;
  value_ = &pairs_[next_].second;
  ++next_;
  return 1;
}

bool QuerySource::skip_value() {
  value_ = nullptr;
  return true;
}

bool QuerySource::mark(ReadPoint& out) {
  out.pos = next_;
  out.depth = top_ ? 0 : 1;
  return true;
}

std::unique_ptr<ValueSource> QuerySource::fork(const ReadPoint& at) const {
  auto copy = std::make_unique<QuerySource>(*this);
  copy->top_ = at.depth == 0;
  if (!copy->top_ && at.pos > 0) copy->value_ = &copy->pairs_[at.pos - 1].second;
  return copy;
}

}  // namespace qm::codec
