/*
 * Judges a request's content type and size and words the refusals for input that cannot be used.
 * is_json_content_type scans the type and subtype itself and leaves the rest to valid_parameters;
 * check_json_request asks it first and looks at the size afterwards.
 */
#include "http/body.hpp"

#include <algorithm>
#include <cctype>

#include "base/ascii.hpp"

namespace qm::http {

namespace {

bool is_token_char(char c) {
  // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Parameters after the subtype: *( OWS ";" OWS name "=" ( token / quoted-string ) ).
bool valid_parameters(std::string_view rest) {
  while (true) {
    rest = ascii::trim(rest, ascii::kBlanks);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
    rest = ascii::trim(rest, ascii::kBlanks);
    // A semicolon with nothing after it is accepted, as in "application/json;".
    if (rest.empty()) return true;
    std::size_t n = 0;
    while (n < rest.size() && is_token_char(rest[n]))
      ++n;
    // No blank may stand before the equals sign: "charset =utf-8" stops at the blank and is
    // refused.
    if (n == 0 || n >= rest.size() || rest[n] != '=') return false;
    rest.remove_prefix(n + 1);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t k = 1;
      // A backslash skips the next character too, so an escaped quote does not end the string; a
      // backslash at the very end runs past it and is refused.
      while (k < rest.size() && rest[k] != '"')
        k += rest[k] == '\\' ? 2 : 1;
      if (k >= rest.size()) return false;
      rest.remove_prefix(k + 1);
    } else {
      std::size_t v = 0;
      while (v < rest.size() && is_token_char(rest[v]))
        ++v;
      if (v == 0) return false;
      rest.remove_prefix(v);
    }
  }
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u >= 0x7F) return false;
  }
  std::string_view s = ascii::trim(value, ascii::kBlanks);
  std::size_t t = 0;
  while (t < s.size() && is_token_char(s[t]))
    ++t;
  if (t == 0 || t >= s.size() || s[t] != '/') return false;
  std::string type = ascii::to_lower(s.substr(0, t));
  std::size_t st = t + 1;
  std::size_t e = st;
  while (e < s.size() && is_token_char(s[e]))
    ++e;
  if (e == st) return false;
  std::string subtype = ascii::to_lower(s.substr(st, e - st));
  if (!valid_parameters(s.substr(e))) return false;
  if (type != "application") return false;
  if (subtype == "json") return true;
  // Only the last suffix counts: "a+b+json" passes, "a+json+xml" does not.
  std::size_t plus = subtype.rfind('+');
  return plus != std::string::npos && subtype.substr(plus + 1) == "json";
}

std::optional<Refusal> check_json_request(std::optional<std::string_view> content_type,
                                          std::size_t body_size, std::size_t limit) {
  // A missing header is refused like a wrong one, and before the size check, so an oversized body
  // of the wrong type gets 415.
  if (!content_type || !is_json_content_type(*content_type)) {
    return Refusal{415, "Expected request with `Content-Type: application/json`"};
  }
  // A body of exactly limit bytes still passes.
  if (body_size > limit) {
    return Refusal{413, "Failed to buffer the request body: length limit exceeded"};
  }
  return std::nullopt;
}

Refusal json_body_refusal(const codec::CodecError& e) {
  if (e.category == codec::ErrorCategory::Syntax) {
    return Refusal{400, "Failed to parse the request body as JSON: " + e.text()};
  }
  return Refusal{422,
                 "Failed to deserialize the JSON body into the target type: " + e.text_with_path()};
}

Refusal query_refusal(const codec::CodecError& e) {
  return Refusal{400, "Failed to deserialize query string: " + e.message};
}

}  // namespace qm::http
