/*
 * Reads JSON text by pulling values from a byte cursor, and writes JSON text from pushed values.
 * On the reading side a value read first settles the colon owed by the last key, skips white
 * space, and picks a parser from the byte it then sees. A container is read by its begin call,
 * then next_element() or next_key() until 0, then its end call, with one value read or skipped
 * after each 1. Reader errors all end in fail_at(), which stores message, category and position
 * and returns false. On the writing side a flag per nesting level decides where commas and line
 * breaks go.
 */
#include "codec/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/ascii.hpp"
#include "codec/error_text.hpp"

#include "base/unicode.hpp"

namespace qm::codec {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";

// Returns -1 for a non-digit, so the result must be tested before it goes into an unsigned sum.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- reader ---------------------------------------------------------------

JsonTextSource::JsonTextSource(std::string_view text, std::size_t pos, int depth)
    : in_(text), i_(pos), depth_(depth) {}

bool JsonTextSource::fail_at(std::size_t index, std::string message, ErrorCategory cat) {
  // Callers may pass an index one past the end, so it is clamped before it is used in pointer
  // arithmetic.
  std::size_t idx = std::min(index, in_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  // No search of an empty text: its data may be a null pointer, which
  // memchr may not be given even for no bytes.
  const char* end = in_.data() + idx;
  for (const char* p = in_.data();
       p != end && (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
    ++line;
    line_start = static_cast<std::size_t>(p - in_.data()) + 1;
  }
  error_.message = std::move(message);
  error_.category = cat;
  error_.has_position = true;
  error_.line = line;
  error_.column = idx - line_start;
  return false;
}

// For errors at a byte that was peeked but not consumed: the position counts that byte as read,
// hence the + 1. Code that has already stepped over the bad byte calls fail_at(i_) instead, which
// gives the same column.
bool JsonTextSource::syntax_peek(std::string message) {
  return fail_at(std::min(i_ + 1, in_.size()), std::move(message), ErrorCategory::Syntax);
}

// Rejects text that may be sound JSON but does not suit the caller, hence category Data rather
// than Syntax.
bool JsonTextSource::fail(std::string message) {
  return fail_at(i_, std::move(message), ErrorCategory::Data);
}

// Skips white space and returns the next byte without consuming it, or -1 at the end. The cast to
// unsigned char keeps byte 0xFF from turning into -1 and passing for the end of the text.
int JsonTextSource::ws() {
  while (i_ < in_.size()) {
    char c = in_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return -1;
}

// next_key() leaves the colon unread and sets colon_pending_; the next value operation consumes it
// here. Once the flag is cleared further calls do nothing, so a method may call this even if its
// caller already has.
bool JsonTextSource::prelude() {
  if (!colon_pending_) return true;
  int c = ws();
  if (c == ':') {
    ++i_;
    colon_pending_ = false;
    return true;
  }
  return syntax_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool JsonTextSource::finish() {
  if (ws() >= 0) return syntax_peek("trailing characters");
  return true;
}

// Looks at the first byte only, so a kind is a guess at what follows, not proof that the value is
// well formed. The colon and white space are consumed, the value is not. A missing colon gives
// Invalid with the error already stored.
ValueKind JsonTextSource::peek_kind() {
  if (!prelude()) return ValueKind::Invalid;
  int c = ws();
  switch (c) {
    case -1:
      return ValueKind::End;
    case 'n':
      return ValueKind::Null;
    case 't':
    case 'f':
      return ValueKind::Bool;
    case '"':
      return ValueKind::String;
    case '[':
      return ValueKind::Array;
    case '{':
      return ValueKind::Object;
    default:
      return (c == '-' || ascii::is_digit(static_cast<char>(c))) ? ValueKind::Number : ValueKind::Invalid;
  }
}

// The caller has matched the first letter, so it is skipped and comparison starts at 1. What
// follows the word is not looked at: in "nullx" the x is left for the next structural call or
// finish() to reject.
bool JsonTextSource::parse_ident(std::string_view word) {
  ++i_;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (i_ >= in_.size()) return fail_at(i_, kEofValue, ErrorCategory::Syntax);
    char c = in_[i_++];
    if (c != word[k]) return fail_at(i_, "expected ident", ErrorCategory::Syntax);
  }
  return true;
}

// Gives 1 for a null, now consumed, 0 for anything else with the cursor left on it, and -1 on
// error. The end of the text also gives 0, so the read that follows reports it.
int JsonTextSource::take_null() {
  if (!prelude()) return -1;
  if (ws() != 'n') return 0;
  return parse_ident("null") ? 1 : -1;
}

bool JsonTextSource::read_bool(bool& out) {
  if (!prelude()) return false;
  int c = ws();
  if (c == 't') {
    // Set before the rest of the word is checked, so out has meaning only if the call returns
    // true.
    out = true;
    return parse_ident("true");
  }
  if (c == 'f') {
    out = false;
    return parse_ident("false");
  }
  if (c < 0) return syntax_peek(kEofValue);
  return invalid_type("a boolean");
}

// The cursor must be on a '-' or a digit, since in_[i_] is read without a bounds check. The text
// is first scanned against the JSON grammar and only then converted: to Unsigned or Signed if it
// is a plain integer that fits 64 bits, otherwise to Float.
bool JsonTextSource::parse_number(Number& out) {
  const std::size_t n = in_.size();
  const std::size_t start = i_;
  bool neg = false;
  if (in_[i_] == '-') {
    neg = true;
    if (++i_ >= n) return fail_at(i_, kEofValue, ErrorCategory::Syntax);
  }
  char c = in_[i_];
  if (c == '0') {
    ++i_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails here.
    if (i_ < n && ascii::is_digit(in_[i_])) return syntax_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    ++i_;
    while (i_ < n && ascii::is_digit(in_[i_]))
      ++i_;
  } else {
    ++i_;
    return fail_at(i_, "invalid number", ErrorCategory::Syntax);
  }
  const std::size_t int_end = i_;
  bool is_float = false;
  // At least one digit must follow a point or an exponent sign, so "1." and "1e+" fail.
  auto digits = [&]() -> bool {
    std::size_t d = i_;
    while (i_ < n && ascii::is_digit(in_[i_]))
      ++i_;
    if (i_ != d) return true;
    return syntax_peek(i_ >= n ? kEofValue : "invalid number");
  };
  if (i_ < n && in_[i_] == '.') {
    ++i_;
    is_float = true;
    if (!digits()) return false;
  }
  if (i_ < n && (in_[i_] == 'e' || in_[i_] == 'E')) {
    ++i_;
    is_float = true;
    if (i_ < n && (in_[i_] == '+' || in_[i_] == '-')) ++i_;
    if (!digits()) return false;
  }
  if (!is_float) {
    std::uint64_t v = 0;
    bool overflow = false;
    for (std::size_t k = start + (neg ? 1 : 0); k < int_end; ++k) {
      unsigned d = static_cast<unsigned>(in_[k] - '0');
      // Tests v * 10 + d against the limit without computing it, as the product itself could wrap.
      // With v = 1844674407370955161, d = 5 gives exactly UINT64_MAX and passes, while d = 6
      // lowers the quotient to 1844674407370955160 and counts as overflow.
      if (v > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    if (!overflow) {
      if (!neg) {
        out.type = Number::Type::Unsigned;
        out.u = v;
        return true;
      }
      // "-0" reads as a float, as serde_json does.
      if (v != 0 && v <= (std::uint64_t{1} << 63)) {
        out.type = Number::Type::Signed;
        // Negating in unsigned arithmetic avoids signed overflow at the lower bound: a magnitude
        // of 2^63 becomes INT64_MIN, which has no positive counterpart.
        out.i = static_cast<std::int64_t>(0 - v);
        return true;
      }
    }
  }
  // Fractions, exponents, "-0" and integers beyond 64 bits arrive here; the last lose precision
  // but are not refused.
  double d = 0;
  auto res = std::from_chars(in_.data() + start, in_.data() + i_, d);
  // from_chars gives the same error for too large and too small, and strtod tells them apart:
  // 1e400 becomes infinity and is refused, 1e-400 becomes 0 and is accepted. The copy supplies the
  // terminating null that strtod needs.
  if (res.ec == std::errc::result_out_of_range) {
    d = std::strtod(std::string(in_.substr(start, i_ - start)).c_str(), nullptr);
    if (std::isinf(d)) return fail_at(i_, "number out of range", ErrorCategory::Syntax);
  } else if (res.ec != std::errc()) {
    return fail_at(i_, "invalid number", ErrorCategory::Syntax);
  }
  out.type = Number::Type::Float;
  out.f = d;
  return true;
}

bool JsonTextSource::read_number(Number& out, std::string_view expected) {
  if (!prelude()) return false;
  int c = ws();
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
  if (c < 0) return syntax_peek(kEofValue);
  return invalid_type(expected);
}

// Reads exactly four hex digits: "00e9" gives 0xE9. The cursor never passes the end, so the
// subtraction cannot wrap. On failure it is moved to the end or to the bad digit, which is the
// position reported.
bool JsonTextSource::parse_hex4(std::uint32_t& out) {
  if (in_.size() - i_ < 4) {
    i_ = in_.size();
    return fail_at(i_, "EOF while parsing a string", ErrorCategory::Syntax);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(in_[i_ + k]);
    if (h < 0) {
      i_ += k;
      return fail_at(i_, "invalid escape", ErrorCategory::Syntax);
    }
    out = out * 16 + static_cast<std::uint32_t>(h);
  }
  i_ += 4;
  return true;
}

// Starts just after the backslash and appends the decoded character to buf as UTF-8.
bool JsonTextSource::parse_escape(std::string& buf) {
  if (i_ >= in_.size()) return fail_at(i_, "EOF while parsing a string", ErrorCategory::Syntax);
  char c = in_[i_++];
  switch (c) {
    case '"':
      buf += '"';
      return true;
    case '\\':
      buf += '\\';
      return true;
    case '/':
      buf += '/';
      return true;
    case 'b':
      buf += '\b';
      return true;
    case 'f':
      buf += '\f';
      return true;
    case 'n':
      buf += '\n';
      return true;
    case 'r':
      buf += '\r';
      return true;
    case 't':
      buf += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_at(i_, "invalid escape", ErrorCategory::Syntax);
  }
  std::uint32_t cp = 0;
  if (!parse_hex4(cp)) return false;
  // A low surrogate is valid only as the second half of a pair and has no UTF-8 form of its own.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return fail_at(i_, "lone leading surrogate in hex escape", ErrorCategory::Syntax);
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (i_ >= in_.size()) return fail_at(i_, "EOF while parsing a string", ErrorCategory::Syntax);
    if (in_[i_] != '\\')
      return fail_at(i_ + 1, "unexpected end of hex escape", ErrorCategory::Syntax);
    ++i_;
    if (i_ >= in_.size()) return fail_at(i_, "EOF while parsing a string", ErrorCategory::Syntax);
    if (in_[i_] != 'u')
      return fail_at(i_ + 1, "unexpected end of hex escape", ErrorCategory::Syntax);
    ++i_;
    std::uint32_t lo = 0;
    if (!parse_hex4(lo)) return false;
    if (lo < 0xDC00 || lo > 0xDFFF) {
      return fail_at(i_, "lone leading surrogate in hex escape", ErrorCategory::Syntax);
    }
    // Each half carries ten bits above the base 0x10000: D83D and DE00 give 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  unicode::append_utf8(buf, cp);
  return true;
}

// Without escapes out is a view into the input and nothing is copied. With an escape the text is
// decoded into scratch_ and out views that, so it holds only until the next string with an escape
// is parsed, even one that is being skipped. Callers that need the text longer must copy it.
bool JsonTextSource::parse_string(std::string_view& out) {
  const std::size_t n = in_.size();
  ++i_;  // the opening quote
  std::size_t start = i_;
  bool escaped = false;
  for (;;) {
    while (i_ < n) {
      unsigned char c = static_cast<unsigned char>(in_[i_]);
      // Runs over plain ASCII and stops at the bytes that need a decision: a quote, a backslash, a
      // control character or the start of a multi-byte sequence.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i_;
    }
    if (i_ >= n) return fail_at(n, "EOF while parsing a string", ErrorCategory::Syntax);
    unsigned char c = static_cast<unsigned char>(in_[i_]);
    if (c == '"') {
      if (escaped) {
        scratch_.append(in_.data() + start, i_ - start);
        out = scratch_;
      } else {
        out = in_.substr(start, i_ - start);
      }
      ++i_;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        // Cleared at the first escape of this string, not on entry, so plain strings leave an
        // earlier decoded view intact.
        scratch_.clear();
        escaped = true;
      }
      // Copies the run since start, then the decoded escape, then starts a new run: for a\nb that
      // is "a", a newline, and "b" at the closing quote.
      scratch_.append(in_.data() + start, i_ - start);
      ++i_;
      if (!parse_escape(scratch_)) return false;
      start = i_;
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return fail_at(i_, "control character (\\u0000-\\u001F) found while parsing a string",
                     ErrorCategory::Syntax);
    }
    // Multi-byte sequences are checked and stay in the current run unchanged; a length of 0 means
    // invalid UTF-8.
    std::size_t len = unicode::utf8_sequence_length(in_, i_);
    if (len == 0) return fail_at(i_ + 1, "invalid unicode code point", ErrorCategory::Syntax);
    i_ += len;
  }
}

bool JsonTextSource::read_str(std::string_view& out, std::string_view expected) {
  if (!prelude()) return false;
  int c = ws();
  if (c == '"') return parse_string(out);
  if (c < 0) return syntax_peek(kEofValue);
  return invalid_type(expected);
}

// Copies the text, so unlike the view from read_str() the result outlives later reads.
bool JsonTextSource::read_string(std::string& out, std::string_view expected) {
  std::string_view v;
  if (!read_str(v, expected)) return false;
  out.assign(v);
  return true;
}

// The limit is tested before depth_ grows, which keeps the index into first_ within its bounds and
// bounds the recursion of skip_value(). At depth 127 one more level is accepted, at 128 it is
// refused.
bool JsonTextSource::enter(char) {
  if (depth_ + 1 > kJsonDepthLimit) return syntax_peek("recursion limit exceeded");
  ++depth_;
  first_[depth_] = true;
  ++i_;
  return true;
}

bool JsonTextSource::begin_array(std::string_view expected) {
  if (!prelude()) return false;
  int c = ws();
  if (c == '[') return enter('[');
  if (c < 0) return syntax_peek(kEofValue);
  return invalid_type(expected);
}

// Returns 1 with the cursor at the next element, 0 with it still on the ']' that end_array() will
// consume, and -1 on error. A comma before the first element, as in "[,1]", also yields 1; the
// value read that follows then fails on it.
int JsonTextSource::next_element() {
  int c = ws();
  if (c == ']') return 0;
  if (c == ',' && !first_[depth_]) {
    ++i_;
    c = ws();
    // syntax_peek() stores the error and the comma operator supplies the -1.
    if (c == ']') return syntax_peek("trailing comma"), -1;
    if (c < 0) return syntax_peek(kEofValue), -1;
    return 1;
  }
  if (c < 0) return syntax_peek("EOF while parsing a list"), -1;
  if (first_[depth_]) {
    first_[depth_] = false;
    return 1;
  }
  return syntax_peek("expected `,` or `]`"), -1;
}

// May be called before the elements are used up, as when a caller wants a fixed number of them;
// whatever remains is then an error.
bool JsonTextSource::end_array() {
  int c = ws();
  if (c == ']') {
    ++i_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++i_;
    // ws() moves the cursor past the comma and white space before syntax_peek() reads it, so the
    // error points at what follows the comma.
    return syntax_peek(ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return syntax_peek("EOF while parsing a list");
  return syntax_peek("trailing characters");
}

bool JsonTextSource::begin_object(std::string_view expected) {
  if (!prelude()) return false;
  int c = ws();
  if (c == '{') return enter('{');
  if (c < 0) return syntax_peek(kEofValue);
  return invalid_type(expected);
}

// Same results as next_element(), but 1 also means that the key has been read. The key may be a
// view into scratch_, so it must be used or copied before the value is read.
int JsonTextSource::next_key(std::string_view& key) {
  int c = ws();
  if (c == '}') return 0;
  if (c == ',' && !first_[depth_]) {
    ++i_;
    c = ws();
  } else if (c < 0) {
    return syntax_peek("EOF while parsing an object"), -1;
  } else if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    return syntax_peek("expected `,` or `}`"), -1;
  }
  if (c == '"') {
    if (!parse_string(key)) return -1;
    // The colon is left for prelude(), so a missing one is reported by the value read, not here.
    colon_pending_ = true;
    return 1;
  }
  if (c == '}') return syntax_peek("trailing comma"), -1;
  if (c < 0) return syntax_peek(kEofValue), -1;
  return syntax_peek("key must be a string"), -1;
}

bool JsonTextSource::end_object() {
  int c = ws();
  if (c == '}') {
    ++i_;
    --depth_;
    return true;
  }
  if (c == ',') return syntax_peek("trailing comma");
  if (c < 0) return syntax_peek("EOF while parsing an object");
  return syntax_peek("trailing characters");
}

// Discards a value but still parses it in full, so bad escapes, bad UTF-8 or numbers out of range
// fail here too.
bool JsonTextSource::skip_value() {
  if (!prelude()) return false;
  int c = ws();
  switch (c) {
    case 'n':
      return parse_ident("null");
    case 't':
      return parse_ident("true");
    case 'f':
      return parse_ident("false");
    case '"': {
      std::string_view v;
      return parse_string(v);
    }
    case '[': {
      if (!enter('[')) return false;
      for (;;) {
        int r = next_element();
        if (r < 0) return false;
        if (r == 0) break;
        if (!skip_value()) return false;
      }
      return end_array();
    }
    case '{': {
      if (!enter('{')) return false;
      for (;;) {
        std::string_view k;
        int r = next_key(k);
        if (r < 0) return false;
        if (r == 0) break;
        // The prelude() of this nested call consumes the colon after the key.
        if (!skip_value()) return false;
      }
      return end_object();
    }
    case -1:
      return syntax_peek(kEofValue);
    default:
      if (c == '-' || ascii::is_digit(static_cast<char>(c))) {
        Number n;
        return parse_number(n);
      }
      return syntax_peek("expected value");
  }
}

bool JsonTextSource::invalid_type_found(std::string found, std::string_view expected) {
  return fail_at(i_, invalid_type_text(found, expected), ErrorCategory::Data);
}

// Never returns true. A scalar is parsed first, so that the message can describe it and the
// position falls behind it; if it is malformed, its syntax error is reported instead. Arrays and
// objects are not entered, and the position is that of the opening bracket.
bool JsonTextSource::invalid_type(std::string_view expected) {
  if (!prelude()) return false;
  int c = ws();
  switch (c) {
    case 'n':
      if (!parse_ident("null")) return false;
      return invalid_type_found("null", expected);
    case 't':
      if (!parse_ident("true")) return false;
      return invalid_type_found(describe_bool(true), expected);
    case 'f':
      if (!parse_ident("false")) return false;
      return invalid_type_found(describe_bool(false), expected);
    case '"': {
      std::string_view v;
      if (!parse_string(v)) return false;
      return invalid_type_found(describe_string(v), expected);
    }
    case '[':
      return invalid_type_found("sequence", expected);
    case '{':
      return invalid_type_found("map", expected);
    case -1:
      return syntax_peek(kEofValue);
    default:
      if (c == '-' || ascii::is_digit(static_cast<char>(c))) {
        Number n;
        if (!parse_number(n)) return false;
        return invalid_type_found(describe_number(n), expected);
      }
      return syntax_peek("expected value");
  }
}

// Anything but a string or an object fails before it is read, as a JSON
// enum does; a second key fails where it stands.
int JsonTextSource::begin_name_or_map(std::string_view& name) {
  if (!prelude()) return 0;
  const int c = ws();
  if (c == '"') return parse_string(name) ? 1 : 0;
  // The key is read with read_str(), not next_key(), so no colon is marked as pending yet;
  // end_name_map() does that.
  if (c == '{') return enter('{') && read_str(name, "variant identifier") ? 2 : 0;
  syntax_peek(c < 0 ? kEofValue : "expected value");
  return 0;
}

// Finishes a map opened by begin_name_or_map() with result 2: for {"a":null} it takes the colon,
// the null and the brace. A comma in place of the brace is an error, so a second key cannot
// follow.
bool JsonTextSource::end_name_map() {
  colon_pending_ = true;
  const int r = take_null();
  if (r < 0) return false;
  if (r == 0) return invalid_type("unit");
  const int c = ws();
  if (c == '}') {
    ++i_;
    --depth_;
    return true;
  }
  return fail_at(i_, c < 0 ? "EOF while parsing an object" : "expected value",
                 ErrorCategory::Syntax);
}

// Consumes a pending colon and white space first, so the point lies on the value itself and a fork
// can start there with no colon owed.
bool JsonTextSource::mark(ReadPoint& out) {
  if (!prelude()) return false;
  ws();
  out.pos = i_;
  out.depth = depth_;
  return true;
}

// The fork has its own cursor and scratch buffer over the same text, so its reads do not move this
// one. Passing the depth on makes outer levels count towards the nesting limit.
std::unique_ptr<ValueSource> JsonTextSource::fork(const ReadPoint& at) const {
  return std::make_unique<JsonTextSource>(in_, at.pos, at.depth);
}

// ---- writer ---------------------------------------------------------------

namespace {

// Whether any of the eight bytes of w is a control character, a quote or a
// backslash (the bytes a JSON string must escape).
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Subtracting 1 sets the high bit of a zero byte (0x00 becomes 0xFF), and ~v drops bytes that
  // had it set before. XOR with a repeated character turns matches into zero bytes.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // The same trick with 0x20: 0x1F becomes 0xFF and is caught, 0x41 becomes 0x21 and is not, and
  // ~w leaves out bytes from 0x80 up. A borrow can mark a wrong byte only above a real match, so
  // the answer for the whole word stays right.
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

// run is the start of the bytes not yet copied; they go out in one piece when an escape or the end
// is reached. Bytes from 0x80 up pass unchanged, without a UTF-8 check.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Most texts need no escape: pass over them eight bytes at a time.
    while (k + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy allows the load from an unaligned address.
      std::memcpy(&w, s.data() + k, 8);
      if (word_needs_escape(w)) break;
      k += 8;
    }
    // The skip by eights can land exactly on the end, where s[k] must not be read.
    if (k >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, k - run);
    run = k + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// to_chars without a precision yields the shortest digits that read back as v; the code then only
// moves the point. For 123.45 it gives "1.2345e+02": digits 12345, exp10 2, k = -2, kk = 3, so the
// point goes after three digits.
void append_shortest_float(std::string& out, double v) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // v = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= v < 10^kk
  if (k >= 0 && kk <= 16) {
    // Whole numbers up to 16 digits: 1e15 has k = 15 and kk = 16 and is padded with zeros. The
    // ".0" keeps the text readable as a float, and zero comes out as "0.0".
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00001 has kk = -4, so four zeros go before its digit. At 1e-6 kk is -5
    // and the exponent form takes over.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void JsonTextSink::newline() {
  if (!pretty_) return;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(2 * depth_), ' ');
}

// Must run before a value is written. After a key it does nothing more, as key() has already
// placed the comma and line break.
void JsonTextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[static_cast<std::size_t>(depth_)]) {
    if (depth_ == sizing_depth_) {
      // The second element begins: size the rest after the first. A first
      // element far larger than the others cannot reserve without bound.
      constexpr std::size_t kMaxReserve = std::size_t{64} << 20;
      // out_ still ends with the first element here, and the 1 stands for the comma to come, which
      // also keeps the divisor below from being zero.
      const std::size_t per_element = out_.size() - sizing_start_ + 1;
      // With 1000 elements expected and per_element at 100, rest is 99900, and the reserve adds a
      // sixteenth for longer elements.
      const std::size_t rest =
          std::min(kMaxReserve / per_element, expected_elements_ - 1) * per_element;
      out_.reserve(out_.size() + rest + rest / 16);
      sizing_depth_ = kSized;
    }
    out_ += ',';
  }
  has_items_[static_cast<std::size_t>(depth_)] = 1;
  newline();
}

// Must come just before the begin_array() it describes, because the next array opened takes the
// flag. A count of 1 leaves nothing to size.
void JsonTextSink::expect_elements(std::size_t count) {
  // Only the first long array sizes the output, once.
  sizing_next_array_ = count > 1 && sizing_depth_ == kNotSizing;
  expected_elements_ = count;
}

void JsonTextSink::null() {
  before_value();
  out_ += "null";
}
void JsonTextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void JsonTextSink::integer(std::int64_t v) {
  before_value();
  // The longest 64-bit integer takes 20 characters, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void JsonTextSink::uinteger(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void JsonTextSink::floating(double v) {
  before_value();
  // JSON has no text for NaN or the infinities, so null takes their place and the number does not
  // survive a round trip.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_shortest_float(out_, v);
}
void JsonTextSink::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}
void JsonTextSink::begin_array() {
  // Runs while depth_ is still that of the parent, whose comma and flag it handles.
  before_value();
  out_ += '[';
  ++depth_;
  has_items_.resize(static_cast<std::size_t>(depth_) + 1);
  // Levels are reused by sibling containers, so the flag left by the last one must be reset.
  has_items_[static_cast<std::size_t>(depth_)] = 0;
  if (sizing_next_array_) {
    sizing_next_array_ = false;
    sizing_depth_ = depth_;
    sizing_start_ = out_.size();
  }
}
void JsonTextSink::end_array() {
  // An array that ends before its second element gives up the sizing; otherwise a later array at
  // this depth would be measured from an old start.
  if (depth_ == sizing_depth_) sizing_depth_ = kSized;
  bool had = has_items_[static_cast<std::size_t>(depth_)] != 0;
  --depth_;
  // The depth has already dropped, so the bracket lines up with the line that opened the array; an
  // empty one stays "[]".
  if (had) newline();
  out_ += ']';
}
void JsonTextSink::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  has_items_.resize(static_cast<std::size_t>(depth_) + 1);
  has_items_[static_cast<std::size_t>(depth_)] = 0;
}
void JsonTextSink::key(std::string_view k) {
  if (has_items_[static_cast<std::size_t>(depth_)]) out_ += ',';
  has_items_[static_cast<std::size_t>(depth_)] = 1;
  newline();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  // Tells before_value() that the next value belongs on this line, without a comma.
  after_key_ = true;
}
void JsonTextSink::end_object() {
  bool had = has_items_[static_cast<std::size_t>(depth_)] != 0;
  --depth_;
  if (had) newline();
  out_ += '}';
}

}  // namespace qm::codec
